// The block path gives exactly what the character driver gives: every converter at each block
// level the CPU runs (forced on the converters linked in, tests/support/block_levels.h), and as
// the module built for hosts chooses, against the same converter at level none, on the same
// descriptor and input. Compared: the result, every output byte, the bytes
// consumed, err_no, err_len, char_len and subst_count. Inputs: plain text with every kind of
// other character at every lane, random mixes with tables that are not the identity, lists and
// user tables whose leads sit in the text, tiny output room, calls cut at every offset, every
// lead with every valid trail, kana-heavy text on the settings that bear on kana, and class
// tables of the host's own, any class at any byte, with text of what they start.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "drivers/block_path.h"
#include "frame/ext_map_builder.h"
#if defined(VUK_HAVE_HOST)
#include "host/default_tables.h"
#include "host/pair_table.h"
#endif
#include "tests/support/block_levels.h"
#include "tests/support/module.h"
#include "tests/support/vuk_test.h"
#include "usertable/table_builder.h"

namespace {

using namespace vuk::test;
using vuk::frame::ext_entry;
using vuk::frame::ext_list_entries;
using vuk::frame::ext_pair;

// Whether this CPU runs the level of that name, asked as the driver asks.
bool machine_runs(const std::string& level) {
  using vuk::drivers::block_level;
  const std::pair<const char*, block_level> levels[] = {{"none", block_level::none},
                                                        {"sse2", block_level::sse2},
                                                        {"avx2", block_level::avx2},
                                                        {"avx512", block_level::avx512},
                                                        // its operations done by SIMDe, on AVX2
                                                        {"avx512_emulated", block_level::avx2}};
  for (const auto& [name, l] : levels)
    if (level == name) return vuk::drivers::machine_runs(l);
  return false;
}

// The widest level's block: the tests that put a character at every lane go through two of them.
constexpr std::size_t widest_block = 64;
// Short inputs put every kind of byte at every lane only where blocks may start from a call's
// first byte.
static_assert(vuk::drivers::basic_warmup_bytes == 0 && vuk::drivers::extended_warmup_bytes == 0);

bool is_ext_reader(const std::string& name, ext_pair& pair) {
  const std::string dir = name.substr(4);
  const std::pair<const char*, ext_pair> readers[] = {
#define VUK_BLOCK(from, to, block, ...) {#from #to, ext_pair::block},
#include "vuk_blocks.inc"
#undef VUK_BLOCK
  };
  for (const auto& [d, p] : readers)
    if (dir == d) {
      pair = p;
      return true;
    }
  return false;
}

// Everything a case sets on the descriptor; applied alike to the descriptors of both builds.
struct settings {
  std::uint8_t first_lead = 0xFF, last_lead = 0x00;
  std::int32_t euc_base = 0, sjis_base = 0;
  std::uint32_t udc_mode = 0;
  std::uint32_t policy = SP_SUB_CHAR;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> sb_changes;
  std::vector<std::pair<std::uint8_t, std::uint16_t>> class_changes;
  std::vector<std::pair<std::uint8_t, std::uint16_t>> target_class_changes;  // dst_class
  std::vector<bytes_t> listed;                     // characters the lists hold
  std::vector<vuk::usertable::table_entry> table;  // for the extended converters
  bool table_as_default = false;                   // bound to the pair (table_mode 1)
  bool diverted = false;                           // udc_flag 1, table_mode 2
};

struct setup {
  test_desc d;
  std::unique_ptr<vuk::usertable::built_table> table;

  setup(const std::string& name, const settings& st) : d{source_of(name)} {
    d.set_udc_area(st.first_lead, st.last_lead);
    d.set_bases(st.euc_base, st.sjis_base);
    d.udc.udc_mode = st.udc_mode;
    d.option.subst_policy = st.policy;
    d.option.subst_byte = '*';
    d.option.subst_string[0] = 0xA2;
    d.option.subst_string[1] = 0xAE;
    for (const auto& [b, v] : st.sb_changes) d.sb_table[b] = v;
    for (const auto& [b, c] : st.class_changes) d.src_class[b] = c;
    for (const auto& [b, c] : st.target_class_changes) d.dst_class[b] = c;
    ext_pair pair{};
    if (!st.listed.empty() && is_ext_reader(name, pair)) {
      // Each list holds some of the characters, keyed as the list reads them.
      const auto lists = vuk::frame::ext_pair_lists(pair);
      std::vector<std::vector<ext_entry>> entries(lists.size());
      for (std::size_t i = 0; i < st.listed.size(); ++i) {
        const bytes_t& c = st.listed[i];
        entries[i % lists.size()].push_back({c[0], c[1], 0xB0, 0xA1});
      }
      std::vector<ext_list_entries> given;
      for (std::size_t l = 0; l < lists.size(); ++l) given.push_back({lists[l], entries[l]});
      auto built = vuk::frame::build_ext_block(pair, given);
      EXPECT_EQ(built.error, "");
      d.set_ext_table(built.block);
    }
    if (!st.table.empty() && name[3] == 'e') {
      const auto family = source_of(name) == source::euc ? vuk::usertable::source_family::euc
                                                         : vuk::usertable::source_family::shift_jis;
      auto result = vuk::usertable::build_user_table(family, st.table);
      EXPECT_EQ(result.error, "");
      table = std::move(result.table);
      if (st.table_as_default) {
        d.cs.default_table = table->get();
        d.cs.table_mode = 1;
      } else {
        d.option.user_table = table->get();
        d.option.user_table_sel = 1;
      }
    }
    if (st.diverted) {
      d.cs.udc_flag = 1;
      d.cs.table_mode = 2;
    }
  }
};

std::string describe(const call_result& r) {
  std::ostringstream o;
  o << "result " << r.result << " consumed " << r.consumed << " err_no " << r.err_no << " err_len "
    << r.err_len << " char_len " << r.char_len << " subst_count " << r.subst_count << " out "
    << to_hex(r.out);
  return o.str();
}

bool same(const call_result& a, const call_result& b) {
  return a.result == b.result && a.out == b.out && a.consumed == b.consumed &&
         a.err_len == b.err_len && a.char_len == b.char_len && a.subst_count == b.subst_count &&
         (!a.failed() || a.err_no == b.err_no);
}

// One converter at one level against the reference, on one setting; each call is made on a
// fresh pair of descriptors carrying the same char_len and err_no into it.
class comparison {
public:
  comparison(const std::string& name, vuk_converter reference, vuk_converter tested,
             const settings& st)
      : name_(name), reference_(reference), tested_(tested), ref_(name, st), test_(name, st) {}

  // True when both builds left the same; otherwise a failure names the input.
  bool call(std::span<const std::uint8_t> input, std::uint32_t room) {
    const call_result a = run(reference_, ref_.d, input, room);
    const call_result b = run(tested_, test_.d, input, room);
    if (same(a, b)) return true;
    ADD_FAILURE() << name_ << " room " << room << " input " << to_hex(input)
                  << "\n  character driver: " << describe(a)
                  << "\n  block path:       " << describe(b);
    return false;
  }

  // The input call after call, each from where the one before stopped past the character that
  // stopped it (err_len bytes), as a host that goes on after a refusal does.
  bool call_through(std::span<const std::uint8_t> input, std::uint32_t room) {
    while (!input.empty()) {
      const call_result a = run(reference_, ref_.d, input, room);
      if (!call(input, room)) return false;
      const std::size_t skip = a.consumed + (a.failed() ? a.err_len : 0);
      if (!a.failed() || skip == 0) return true;
      input = input.subspan(std::min(skip, input.size()));
    }
    return true;
  }

  // The input in two calls, the second from where the first stopped.
  bool split(std::span<const std::uint8_t> input, std::size_t cut, std::uint32_t room) {
    const split_result a = run_split(reference_, ref_.d, input, cut, room);
    const split_result b = run_split(tested_, test_.d, input, cut, room);
    if (same(a.first, b.first) && same(a.second, b.second)) return true;
    ADD_FAILURE() << name_ << " cut at " << cut << " room " << room << " input " << to_hex(input)
                  << "\n  character driver: " << describe(a.first) << " | " << describe(a.second)
                  << "\n  block path:       " << describe(b.first) << " | " << describe(b.second);
    return false;
  }

private:
  std::string name_;
  vuk_converter reference_, tested_;
  setup ref_, test_;
};

// Characters of each kind, by the source family.
struct alphabet {
  std::vector<bytes_t> plain;  // double-byte characters in common rows
  std::vector<bytes_t> other;  // everything else a text may hold
};

bytes_t b(std::initializer_list<int> v) {
  bytes_t out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

alphabet make_alphabet(source src, std::mt19937& rng, int plain_count = 24) {
  alphabet a;
  const auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
  for (int i = 0; i < plain_count; ++i) {
    if (src == source::shift_jis) {
      const int lead = pick(3) == 0 ? 0xE0 + pick(11) : 0x81 + pick(31);
      int trail = 0x40 + pick(189);
      if (trail == 0x7F) trail = 0x80;
      a.plain.push_back(b({lead, trail}));
    } else {
      a.plain.push_back(b({0xA1 + pick(94), 0xA1 + pick(94)}));
    }
  }
  if (src == source::shift_jis) {
    a.other = {b({0xB1}),       b({0xDF}),       b({0xA1}),       b({0xF0, 0x40}), b({0xF9, 0xFC}),
               b({0xEB, 0x9F}), b({0xEF, 0xFC}), b({0xFC, 0x40}), b({0xFC, 0xFC}), b({0x87, 0x40}),
               b({0x84, 0xA0}), b({0x98, 0xC1}), b({0xEA, 0xA4}), b({0x88, 0x9E}), b({0x81, 0x7F}),
               b({0x81, 0xFD}), b({0x81, 0x3F}), b({0x80}),       b({0xA0}),       b({0xFD}),
               b({0xFF}),       b({0x00}),       b({0x7F}),       b({0x5C})};
  } else {
    a.other = {b({0x8E, 0xB1}),
               b({0x8E, 0xDF}),
               b({0x8E, 0x41}),
               b({0x8F, 0xA1, 0xA1}),
               b({0x8F, 0xF5, 0xA1}),
               b({0x8F, 0xFE, 0xFE}),
               b({0xA9, 0xA1}),
               b({0xAD, 0xA1}),
               b({0xF5, 0xA1}),
               b({0xF6, 0xFE}),
               b({0xFE, 0xFE}),
               b({0xA1, 0xFF}),
               b({0xA1, 0x41}),
               b({0xA1, 0xA0}),
               b({0x80}),
               b({0xA0}),
               b({0xFF}),
               b({0x00}),
               b({0x7F}),
               b({0x5C}),
               b({0x8F, 0xA1, 0x41})};
  }
  return a;
}

// A text of `size` bytes or a little more: mostly plain characters and ASCII, with other
// characters sprinkled at the given rate per hundred.
bytes_t make_text(const alphabet& a, std::mt19937& rng, std::size_t size, unsigned others) {
  bytes_t t;
  while (t.size() < size) {
    const unsigned k = static_cast<unsigned>(rng() % 100);
    if (k < others) {
      const bytes_t& c = a.other[rng() % a.other.size()];
      t.insert(t.end(), c.begin(), c.end());
    } else if (k < others + 20) {
      for (unsigned n = 1 + static_cast<unsigned>(rng() % 6); n > 0; --n)
        t.push_back(static_cast<std::uint8_t>(0x20 + rng() % 0x5F));
    } else {
      const bytes_t& c = a.plain[rng() % a.plain.size()];
      t.insert(t.end(), c.begin(), c.end());
    }
  }
  return t;
}

settings random_settings(const std::string& name, const alphabet& a, std::mt19937& rng) {
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const bool euc = source_of(name) == source::euc;
  settings st;
  if (pick(2) == 0) {
    // An area that reaches into the leads of the text now and then.
    st.first_lead = static_cast<std::uint8_t>(euc ? 0xB0 + pick(79) : 0x88 + pick(110));
    st.last_lead = static_cast<std::uint8_t>(st.first_lead + pick(6));
  }
  st.euc_base = static_cast<std::int32_t>(pick(40)) - 10;
  st.sjis_base = static_cast<std::int32_t>(pick(40)) - 10;
  st.udc_mode = pick(2);
  const std::uint32_t policies[] = {SP_SUB_CHAR, SP_SUB_BYTE, SP_SKIP, SP_SUB_STRING, SP_REFUSE};
  st.policy = policies[pick(5)];
  if (pick(3) == 0)
    for (unsigned n = 1 + pick(3); n > 0; --n)
      st.sb_changes.push_back(
          {static_cast<std::uint8_t>(0x20 + pick(0x5F)), pick(2) ? 0xFF : std::uint8_t(pick(256))});
  if (pick(4) == 0) {
    // A byte of the text made invalid, single or double.
    const std::uint16_t classes[] = {BC_INVALID, BC_SINGLE, BC_SINGLE_X, BC_DOUBLE};
    for (unsigned n = 1 + pick(3); n > 0; --n) {
      const bytes_t& c = a.plain[pick(static_cast<unsigned>(a.plain.size()))];
      st.class_changes.push_back(
          {pick(2) ? c[0] : std::uint8_t(0x20 + pick(0x5F)), classes[pick(4)]});
    }
  }
  if (pick(2) == 0)
    for (unsigned n = 1 + pick(4); n > 0; --n) {
      const bytes_t& c = a.plain[pick(static_cast<unsigned>(a.plain.size()))];
      if (std::find(st.listed.begin(), st.listed.end(), c) == st.listed.end())
        st.listed.push_back(c);
    }
  if (pick(2) == 0) {
    std::vector<bytes_t> keys;
    for (unsigned n = 1 + pick(4); n > 0; --n) {
      bytes_t c = a.plain[pick(static_cast<unsigned>(a.plain.size()))];
      if (pick(3) == 0) c[1] = c[1] == 0xA1 || c[1] == 0x40 ? c[1] + 1 : c[1] - 1;  // a neighbour
      if (std::find(keys.begin(), keys.end(), c) == keys.end()) keys.push_back(c);
    }
    for (const bytes_t& k : keys)
      st.table.push_back(
          {k, static_cast<std::uint8_t>(pick(3) == 0 ? UT_DROP : UT_DOUBLE), {0x41, 0x42}});
    if (pick(2) == 0) st.table.push_back({{0x41}, UT_SINGLE, {0x61}});
    st.table_as_default = pick(2) == 0;
  }
  st.diverted = pick(4) == 0;
  return st;
}

struct level_pair {
  std::string level;
  vuk_converter reference, tested;
};

// Every level of the converter other than the reference.
std::vector<level_pair> levels_of(const std::string& name) {
  std::vector<level_pair> v;
  const auto& levels = machine_levels();
  const vuk_converter reference = converter_at(levels.front(), name);
  if (reference == nullptr) return v;
  for (const test_level& l : levels)
    if (l.name != "none") v.push_back({l.name, reference, converter_at(l, name)});
  // The module as built for hosts, with its level chosen at run time.
  if (vuk_converter f = find_converter(name)) v.push_back({"dispatched", reference, f});
  return v;
}

class BlockPath : public ::testing::TestWithParam<std::string> {};

// Each level is compared wherever the CPU runs it; a level the CPU lacks is reported as skipped,
// so that a run on such a machine says which level went untested.
class BlockPathBuilds : public ::testing::TestWithParam<std::string> {};

TEST_P(BlockPathBuilds, TheLevelIsComparedWhereTheMachineRunsIt) {
  const std::string level = GetParam();
  if (!machine_runs(level))
    GTEST_SKIP() << "this CPU lacks the instructions of the " << level
                 << " level: it is not compared";
#if !defined(VUK_EMULATED_AVX512_LEVEL)
  if (level == "avx512_emulated")
    GTEST_SKIP() << "built without SIMDe (libsimde-dev): the AVX-512 level's steps are compared "
                    "only where the CPU runs them";
#endif
  EXPECT_EQ(emulated_level_error(), "");
  const auto& levels = machine_levels();
  const auto it = std::find_if(levels.begin(), levels.end(),
                               [&](const test_level& l) { return l.name == level; });
  ASSERT_NE(it, levels.end()) << level << " is not among the levels compared";
  // A native level is the module's own record; the emulated one has the widest level's lanes.
  if (level == "avx512_emulated") {
    EXPECT_EQ(it->steps->level, vuk::drivers::block_level::avx512);
    EXPECT_EQ(it->steps->lanes, 64u);
  } else {
    EXPECT_EQ(it->steps, vuk::drivers::block_steps_named(level.c_str()));
  }
  EXPECT_NE(converter_at(*it, "vukbsjuj"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Levels, BlockPathBuilds,
                         ::testing::Values("none", "sse2", "avx2", "avx512", "avx512_emulated"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// Plain text with one other character (or byte) put at every position of the first blocks, the
// text shifted by 0 or 1 byte, with ample room and with the room ending near the inserted one.
TEST_P(BlockPath, EveryKindOfCharacterAtEveryLane) {
  const std::string name = GetParam();
  std::mt19937 rng(77);
  const alphabet a = make_alphabet(source_of(name), rng);
  for (const level_pair& lv : levels_of(name)) {
    SCOPED_TRACE(lv.level);
    comparison cmp(name, lv.reference, lv.tested, settings{});
    for (const bytes_t& other : a.other) {
      for (std::size_t at = 0; at < 2 * widest_block + 8; ++at) {
        bytes_t text;
        if (at % 2 == 1) text.push_back(0x41);
        while (text.size() < at) {
          const bytes_t& c = a.plain[text.size() % a.plain.size()];
          text.insert(text.end(), c.begin(), c.end());
        }
        text.insert(text.end(), other.begin(), other.end());
        const bytes_t tail = make_text(a, rng, 80, 0);
        text.insert(text.end(), tail.begin(), tail.end());
        const auto n = static_cast<std::uint32_t>(text.size());
        if (!cmp.call(text, 3 * n) || !cmp.call(text, static_cast<std::uint32_t>(at + 1)) ||
            !cmp.call(text, static_cast<std::uint32_t>(at + 40)) || !cmp.call(text, n))
          return;
      }
    }
  }
}

// Random mixes on random settings, whole and in two calls cut anywhere, with room from tiny to
// ample.
TEST_P(BlockPath, RandomTextOnRandomSettings) {
  const std::string name = GetParam();
  std::mt19937 rng(20261224);
  const alphabet a = make_alphabet(source_of(name), rng);
  for (const level_pair& lv : levels_of(name)) {
    SCOPED_TRACE(lv.level);
    for (int i = 0; i < 60; ++i) {
      const settings st = random_settings(name, a, rng);
      comparison cmp(name, lv.reference, lv.tested, st);
      const bytes_t text =
          make_text(a, rng, 16 + rng() % 400, 1 + static_cast<unsigned>(rng() % 8));
      const auto n = static_cast<std::uint32_t>(text.size());
      const std::uint32_t rooms[] = {0, 1, 2, 17, 33, n / 2, n - 1, n, n + 1, 2 * n + 8};
      for (std::uint32_t room : rooms)
        if (!cmp.call(text, room)) return;
      for (int k = 0; k < 8; ++k)
        if (!cmp.split(text, rng() % (n + 1), 2 * n + 8)) return;
    }
  }
}

// One text cut at every offset: characters split across calls and blocks at every lane.
TEST_P(BlockPath, CallsCutAtEveryOffset) {
  const std::string name = GetParam();
  std::mt19937 rng(5);
  const alphabet a = make_alphabet(source_of(name), rng);
  for (const level_pair& lv : levels_of(name)) {
    SCOPED_TRACE(lv.level);
    const settings st = random_settings(name, a, rng);
    comparison cmp(name, lv.reference, lv.tested, st);
    const bytes_t text = make_text(a, rng, 200, 2);
    const auto n = static_cast<std::uint32_t>(text.size());
    for (std::size_t cut = 0; cut <= text.size(); ++cut)
      if (!cmp.split(text, cut, 2 * n + 8)) return;
  }
}

// User tables holding a few trails of leads whose other trails fill the text: the blocks keep
// such a lead and leave each character the table holds to it, for one lead, a few, and more than
// the blocks keep (16).
TEST_P(BlockPath, TablesHoldingSomeTrailsOfALead) {
  const std::string name = GetParam();
  if (name[3] != 'e') return;  // only the extended converters read user tables
  std::mt19937 rng(31);
  const alphabet a = make_alphabet(source_of(name), rng, 64);
  const std::uint8_t kinds[] = {UT_REFUSE, UT_DROP, UT_DOUBLE};
  for (const level_pair& lv : levels_of(name)) {
    SCOPED_TRACE(lv.level);
    for (const unsigned lead_count : {1u, 3u, 12u, 20u}) {
      settings st;
      st.policy = SP_REFUSE;
      st.table_as_default = lead_count != 3;
      alphabet held;  // plain text, with the held characters as the others
      held.plain = a.plain;
      std::vector<std::uint8_t> leads;
      for (const bytes_t& c : a.plain) {
        if (leads.size() == lead_count) break;
        if (std::find(leads.begin(), leads.end(), c[0]) != leads.end()) continue;
        leads.push_back(c[0]);
        bytes_t neighbour = c;
        neighbour[1] =
            static_cast<std::uint8_t>(c[1] == 0xA1 || c[1] == 0x40 ? c[1] + 1 : c[1] - 1);
        if (neighbour[1] == 0x7F) neighbour[1] = 0x7E;
        for (const bytes_t& key : {neighbour, bytes_t{c[0], 0xFC}}) {
          if (std::find(held.other.begin(), held.other.end(), key) != held.other.end()) continue;
          held.other.push_back(key);
          st.table.push_back({key, kinds[held.other.size() % 3], {0x41, 0x42}});
        }
      }
      ASSERT_EQ(leads.size(), lead_count);
      comparison cmp(name, lv.reference, lv.tested, st);
      for (int i = 0; i < 20; ++i) {
        const bytes_t text =
            make_text(held, rng, 64 + rng() % 300, 1 + static_cast<unsigned>(i % 4));
        const auto n = static_cast<std::uint32_t>(text.size());
        if (!cmp.call(text, 2 * n + 8) || !cmp.call(text, n / 2) ||
            !cmp.split(text, rng() % (n + 1), 2 * n + 8))
          return;
      }
    }
  }
}

// The valid trails of a lead in the source family, all or of one half (Shift-JIS: 0x40..0x9E,
// 0x9F..0xFC).
std::vector<std::uint8_t> trails_of(bool euc, int half) {
  std::vector<std::uint8_t> v;
  for (unsigned t = 0; t <= 0xFF; ++t) {
    const bool valid = euc ? t >= 0xA1 && t <= 0xFE : t >= 0x40 && t <= 0xFC && t != 0x7F;
    const bool in_half = half == 0 || (half == 1) == (t <= 0x9E);
    if (valid && in_half) v.push_back(static_cast<std::uint8_t>(t));
  }
  return v;
}

// Tables that hold every trail of some leads, or of one half of them, beside leads of which they
// hold a few: whole leads and halves need no slot of held trails, and a held character at any
// lane of a block stops it there.
TEST_P(BlockPath, TablesHoldingWholeLeadsAndHalves) {
  const std::string name = GetParam();
  if (name[3] != 'e') return;
  const bool euc = source_of(name) == source::euc;
  std::mt19937 rng(41);
  const alphabet a = make_alphabet(source_of(name), rng);
  std::vector<std::uint8_t> leads;
  for (const bytes_t& c : a.plain)
    if (std::find(leads.begin(), leads.end(), c[0]) == leads.end()) leads.push_back(c[0]);
  ASSERT_GE(leads.size(), 6u);
  settings st;
  st.policy = SP_REFUSE;
  st.table_as_default = true;
  alphabet held;
  held.plain = a.plain;
  const auto hold = [&](std::uint8_t lead, std::uint8_t trail, std::uint8_t kind) {
    const bytes_t key{lead, trail};
    if (std::find(held.other.begin(), held.other.end(), key) != held.other.end()) return;
    held.other.push_back(key);
    st.table.push_back({key, kind, {0x41, 0x42}});
  };
  for (const std::uint8_t t : trails_of(euc, 0)) hold(leads[0], t, UT_REFUSE);  // whole
  for (const std::uint8_t t : trails_of(euc, 1)) hold(leads[1], t, UT_REFUSE);  // a half
  for (const std::uint8_t t : trails_of(euc, 2)) hold(leads[2], t, UT_DOUBLE);
  for (const std::uint8_t t : trails_of(euc, 0))  // every trail but one
    if (t != 0xA5 && t != 0x45) hold(leads[3], t, UT_REFUSE);
  hold(leads[4], euc ? 0xA1 : 0x40, UT_REFUSE);  // the first and last trail only
  hold(leads[4], euc ? 0xFE : 0xFC, UT_DROP);
  hold(leads[5], euc ? 0xC0 : 0x9F, UT_REFUSE);
  for (const level_pair& lv : levels_of(name)) {
    SCOPED_TRACE(lv.level);
    comparison cmp(name, lv.reference, lv.tested, st);
    // A lead the table holds anything of is decided when a block first stops at it, and the
    // block goes on from there: a character of each lead that stays in the blocks comes first,
    // so that the blocks after the last of them put the held character at every lane.
    bytes_t warm_up;
    for (const std::uint8_t lead : leads)
      for (const std::uint8_t t : trails_of(euc, 0))
        if (std::find(held.other.begin(), held.other.end(), bytes_t{lead, t}) == held.other.end()) {
          warm_up.insert(warm_up.end(), {lead, t});
          break;
        }
    for (std::size_t k = 0; k < held.other.size(); k += 1 + rng() % 17) {
      for (std::size_t at = 0; at < 70; ++at) {
        bytes_t text = warm_up;
        text.insert(text.end(), at, 0x41);
        text.insert(text.end(), held.other[k].begin(), held.other[k].end());
        const bytes_t tail = make_text(a, rng, 70, 0);
        text.insert(text.end(), tail.begin(), tail.end());
        const auto n = static_cast<std::uint32_t>(text.size());
        if (!cmp.call(text, 3 * n) ||
            !cmp.call(text, static_cast<std::uint32_t>(warm_up.size() + at + 1)))
          return;
      }
    }
    for (int i = 0; i < 20; ++i) {
      const bytes_t text = make_text(held, rng, 64 + rng() % 400, 1 + static_cast<unsigned>(i % 6));
      const auto n = static_cast<std::uint32_t>(text.size());
      if (!cmp.call_through(text, 2 * n + 8) || !cmp.call_through(text, 7)) return;
    }
  }
}

// Tables that cut the plain trails of many leads into runs (two, three, one with its ends held,
// a short one in the middle or at the end, and, as the Shift-JIS slots keep a range per half of
// the trails, a run across the halves' edge, two in the first quarter with nothing plain beyond),
// every lead then written with every valid trail at shifting lanes: each edge of the ranges a
// checked lead passes by, a run beyond those ranges, and more checked leads than the vector
// levels have slots for, so that leads share a slot or are left to the driver.
TEST_P(BlockPath, TablesCuttingLeadsIntoRuns) {
  const std::string name = GetParam();
  if (name[3] != 'e') return;
  const bool euc = source_of(name) == source::euc;
  const std::vector<std::uint8_t> trails = trails_of(euc, 0);
  const std::size_t n = trails.size();
  // Held trails by pattern, as positions among the valid trails.
  const auto held_positions = [&](unsigned pattern) -> std::vector<std::size_t> {
    // Six patterns, so that leads 8 or 16 apart (those the slots put together most) differ.
    switch (pattern % 6) {
    case 0:
      return {n / 2, n / 2 + 1};  // two runs
    case 1:
      return {n / 4, n / 4 + 1, n / 4 + 2, 3 * n / 4};  // three runs
    case 2:
      return {0, n - 1};  // one run, its ends held
    case 3: {
      std::vector<std::size_t> v;  // a run of three
      for (std::size_t k = 0; k < n; ++k)
        if (k < n / 3 || k > n / 3 + 2) v.push_back(k);
      return v;
    }
    case 4: {
      std::vector<std::size_t> v;  // a run of three at the end: none in common with the one above
      for (std::size_t k = 0; k + 3 < n; ++k) v.push_back(k);
      return v;
    }
    default: {
      std::vector<std::size_t> v;  // two runs in the first quarter, the rest held
      for (std::size_t k = 0; k < n; ++k)
        if (k == n / 8 || k >= n / 4) v.push_back(k);
      return v;
    }
    }
  };
  std::vector<std::uint8_t> leads;
  for (unsigned lead = euc ? 0xB0 : 0x88; leads.size() < 40; ++lead)
    if (euc || lead <= 0x9F || lead >= 0xE0) leads.push_back(static_cast<std::uint8_t>(lead));
  for (const std::size_t lead_count :
       {std::size_t{1}, std::size_t{4}, std::size_t{15}, std::size_t{16}, std::size_t{40}}) {
    SCOPED_TRACE(lead_count);
    settings st;
    st.policy = SP_REFUSE;
    st.table_as_default = true;
    bytes_t text;
    for (std::size_t i = 0; i < lead_count; ++i) {
      const std::vector<std::size_t> held = held_positions(static_cast<unsigned>(i));
      for (const std::size_t k : held)
        st.table.push_back({{leads[i], trails[k]}, UT_DOUBLE, {0x41, 0x42}});
      for (std::size_t k = 0; k < n; ++k) {
        text.insert(text.end(), {leads[i], trails[k]});
        if ((k + i) % 13 == 0) text.push_back(0x20);
      }
    }
    // Each lead is decided when a block first stops at it, so the leads that share a slot meet
    // only in the text after the last is decided: every trail once more, the leads interleaved.
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t i = 0; i < lead_count; ++i) {
        text.insert(text.end(), {leads[i], trails[(k + 7 * i) % n]});
        if ((k + i) % 11 == 0) text.push_back(0x20);
      }
    for (const level_pair& lv : levels_of(name)) {
      SCOPED_TRACE(lv.level);
      comparison cmp(name, lv.reference, lv.tested, st);
      const auto size = static_cast<std::uint32_t>(text.size());
      if (!cmp.call(text, 2 * size) || !cmp.call(text, size / 3)) return;
    }
  }
}

// Lists filled to their room with runs of many leads, a run of 1 to 17 entries each, so that
// the runs start at every entry of a step over the room and in its last entries: every lead a
// list holds is taken out of the blocks, or kept where its character is plain. The text holds
// every valid trail of each listed lead.
TEST_P(BlockPath, ListsFullOfLeads) {
  const std::string name = GetParam();
  ext_pair pair{};
  if (!is_ext_reader(name, pair)) return;
  const bool euc = source_of(name) == source::euc;
  const auto lists = vuk::frame::ext_pair_lists(pair);
  std::size_t room = SIZE_MAX;  // entries each list takes, one slot kept for the terminator
  for (const auto& l : lists) room = std::min<std::size_t>(room, l.room - 1u);
  const std::vector<std::uint8_t> trails = trails_of(euc, 0);
  std::vector<std::uint8_t> leads;
  for (unsigned lead = euc ? 0xA1 : 0x81; lead <= (euc ? 0xFEu : 0xFCu); ++lead)
    if (euc || lead <= 0x9F || lead >= 0xE0) leads.push_back(static_cast<std::uint8_t>(lead));
  for (const unsigned shift : {0u, 5u}) {
    SCOPED_TRACE(shift);
    settings st;
    // Round by round across the lists: the lead's entries go to the lists in turn, so each
    // list's runs are as long as the lead's share.
    for (std::size_t k = 0; st.listed.size() < room * lists.size() && k < leads.size(); ++k) {
      const std::size_t run = lists.size() * (1 + (k * 7 + shift) % 17);
      for (std::size_t j = 0; j < run && st.listed.size() < room * lists.size(); ++j)
        st.listed.push_back({leads[k], trails[(j * 5 + k) % trails.size()]});
    }
    bytes_t text;
    for (std::size_t k = 0; k < leads.size(); ++k)
      for (std::size_t t = 0; t < trails.size(); ++t) {
        text.insert(text.end(), {leads[k], trails[t]});
        if ((t + k) % 11 == 0) text.push_back(0x20);
      }
    for (const level_pair& lv : levels_of(name)) {
      SCOPED_TRACE(lv.level);
      comparison cmp(name, lv.reference, lv.tested, st);
      if (!cmp.call_through(text, 3 * static_cast<std::uint32_t>(text.size()))) return;
    }
  }
}

#if defined(VUK_HAVE_HOST)
// The default tables the host binds to each pair of names, with the pair's area, on every lead
// with every valid trail and on mixed text, call after call past each refusal: the tool's
// default path.
TEST_P(BlockPath, PairDefaultTables) {
  const std::string name = GetParam();
  if (name[3] != 'e') return;
  const bool euc = source_of(name) == source::euc;
  std::mt19937 rng(43);
  const alphabet a = make_alphabet(source_of(name), rng);
  for (const vuk::host::named_pair& pair : vuk::host::named_pairs()) {
    if (name != pair.conversion.extended_export) continue;
    SCOPED_TRACE(std::string(pair.from) + " -> " + pair.to);
    settings st;
    st.policy = SP_REFUSE;
    st.table_as_default = true;
    st.first_lead = pair.conversion.udc_first_lead;
    st.last_lead = pair.conversion.udc_last_lead;
    st.euc_base = pair.conversion.udc_euc_base;
    st.sjis_base = pair.conversion.udc_sjis_base;
    st.udc_mode = pair.conversion.udc_mode;
    st.table = vuk::host::default_table_entries(pair);
    if (st.table.empty()) continue;
    bytes_t every;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
      for (const std::uint8_t t : trails_of(euc, 0)) {
        every.push_back(static_cast<std::uint8_t>(lead));
        every.push_back(t);
        if (t % 11 == 0) every.push_back(0x20);
      }
    for (const level_pair& lv : levels_of(name)) {
      SCOPED_TRACE(lv.level);
      comparison cmp(name, lv.reference, lv.tested, st);
      if (!cmp.call_through(every, static_cast<std::uint32_t>(3 * every.size()))) return;
      for (int i = 0; i < 10; ++i) {
        const bytes_t text = make_text(a, rng, 64 + rng() % 600, 1 + static_cast<unsigned>(i % 5));
        const auto n = static_cast<std::uint32_t>(text.size());
        if (!cmp.call_through(text, 2 * n + 8) || !cmp.call_through(text, 5)) return;
      }
    }
  }
}
#endif

// Half-width kana as the source writes them: a byte 0xA1..0xDF, or SS2 and the byte.
std::vector<bytes_t> half_width_kana(source src) {
  std::vector<bytes_t> k;
  for (int v = 0xA1; v <= 0xDF; ++v) k.push_back(src == source::euc ? b({0x8E, v}) : b({v}));
  return k;
}

// Kana-heavy text of `size` bytes or a little more: runs of kana beside runs of plain
// double-byte characters and of ASCII, with other characters at the given rate per hundred.
bytes_t make_kana_text(const alphabet& a, const std::vector<bytes_t>& kana, std::mt19937& rng,
                       std::size_t size, unsigned others) {
  bytes_t t;
  const auto put = [&](const std::vector<bytes_t>& from, unsigned longest) {
    for (unsigned n = 1 + static_cast<unsigned>(rng() % longest); n > 0; --n) {
      const bytes_t& c = from[rng() % from.size()];
      t.insert(t.end(), c.begin(), c.end());
    }
  };
  while (t.size() < size) {
    const unsigned k = static_cast<unsigned>(rng() % 100);
    if (k < others) {
      put(a.other, 1);
    } else if (k < 50) {
      put(kana, 40);
    } else if (k < 75) {
      put(a.plain, 8);
    } else {
      for (unsigned n = 1 + static_cast<unsigned>(rng() % 6); n > 0; --n)
        t.push_back(static_cast<std::uint8_t>(0x20 + rng() % 0x5F));
    }
  }
  return t;
}

// The settings that change what a kana becomes or whether it is one, by the source family.
std::vector<std::pair<std::string, settings>> kana_settings(bool euc) {
  std::vector<std::pair<std::string, settings>> v;
  v.push_back({"as they come", {}});
  settings held;  // read by the extended converters only
  held.policy = SP_REFUSE;
  const auto entry = [&](int k, std::uint8_t kind, bytes_t to) {
    held.table.push_back({euc ? b({0x8E, k}) : b({k}), kind, std::move(to)});
  };
  entry(0xB1, UT_KANA, euc ? b({0xC1}) : b({0x8E, 0xC1}));
  entry(0xC0, UT_DROP, {});
  entry(0xD5, UT_REFUSE, {});
  entry(0xDF, UT_KANA, euc ? b({0x41}) : b({0x41, 0x42}));
  held.table.push_back({euc ? b({0xB0, 0xA1}) : b({0x88, 0x9F}), UT_DOUBLE, {0x41, 0x42}});
  v.push_back({"a user table holding kana", held});
  held.table_as_default = true;
  v.push_back({"the pair's default table holding kana", held});
  settings unmarked;  // bytes the class tables do not call kana
  if (euc) {
    unmarked.target_class_changes = {{0xB1, BC_INVALID}, {0xC0, BC_SINGLE}, {0xD5, BC_DOUBLE}};
  } else {
    unmarked.class_changes = {{0xB1, BC_INVALID}, {0xC0, BC_SINGLE}, {0xD5, BC_DOUBLE}};
  }
  v.push_back({"class tables not marking some kana", unmarked});
  settings no_ss2;
  no_ss2.class_changes = {{euc ? 0x8E : 0xA1, BC_INVALID}};
  v.push_back({"SS2 (or kana 0xA1) invalid", no_ss2});
  settings marked;  // bytes outside 0xA1..0xDF called kana
  if (euc) {
    marked.class_changes = {{0xA0, BC_KANA}, {0x30, BC_KANA}};
    marked.target_class_changes = {{0x41, BC_KANA}, {0xE0, BC_KANA}, {0x8E, BC_KANA}};
  } else {
    marked.class_changes = {{0x80, BC_KANA}, {0xFD, BC_KANA}, {0x41, BC_KANA}};
  }
  v.push_back({"class tables marking other bytes kana", marked});
  settings mapped;
  mapped.sb_changes = {{0xB1, 0x42}, {0xC0, 0xFF}, {0xDF, 0xDF}};
  v.push_back({"sb_table changing kana", mapped});
  return v;
}

// Kana other than those of the text: SS2 with a byte that is no kana of the target, and the
// bytes a changed class table calls kana.
std::vector<bytes_t> odd_kana(bool euc) {
  if (euc)
    return {b({0x8E, 0x41}), b({0x8E, 0xA0}), b({0x8E, 0xE0}), b({0x8E, 0xFF}),
            b({0x8E, 0x8E}), b({0xA0, 0xB1}), b({0x30, 0xB1}), b({0xA0, 0x41})};
  return {b({0x80}), b({0xFD}), b({0xA0}), b({0xFD, 0x41})};
}

// A run of kana of each length put at every position of the first blocks, the text shifted by 0
// or 1 byte, with ample room and with the room ending at every byte near the run: the kana step
// at every lane, SS2 split from its byte by the block's end, a double-byte character across the
// block's end after kana, and room ending inside an expansion.
TEST_P(BlockPath, KanaRunsAtEveryLane) {
  const std::string name = GetParam();
  const source src = source_of(name);
  std::mt19937 rng(14);
  const alphabet a = make_alphabet(src, rng);
  const std::vector<bytes_t> kana = half_width_kana(src);
  for (const level_pair& lv : levels_of(name)) {
    SCOPED_TRACE(lv.level);
    comparison cmp(name, lv.reference, lv.tested, settings{});
    for (const unsigned run : {1u, 2u, 5u, 40u}) {
      for (std::size_t at = 0; at < 2 * widest_block + 8; ++at) {
        bytes_t text;
        if (at % 2 == 1) text.push_back(0x41);
        while (text.size() < at) {
          const bytes_t& c = a.plain[text.size() % a.plain.size()];
          text.insert(text.end(), c.begin(), c.end());
        }
        const std::size_t run_at = text.size();
        for (unsigned k = 0; k < run; ++k) {
          const bytes_t& c = kana[(at + k) % kana.size()];
          text.insert(text.end(), c.begin(), c.end());
        }
        const bytes_t tail = make_kana_text(a, kana, rng, 80, 0);
        text.insert(text.end(), tail.begin(), tail.end());
        const auto n = static_cast<std::uint32_t>(text.size());
        if (!cmp.call(text, 3 * n) || !cmp.call(text, n)) return;
        for (std::size_t room = run_at; room < run_at + 2 * run + 4; ++room)
          if (!cmp.call(text, static_cast<std::uint32_t>(room))) return;
      }
    }
  }
}

// Kana-heavy text on each setting that bears on kana: whole with room from tiny to ample, call
// after call past each stop, and cut at every offset (SS2 at the end of a call's input).
TEST_P(BlockPath, KanaTextOnKanaSettings) {
  const std::string name = GetParam();
  const source src = source_of(name);
  const bool euc = src == source::euc;
  std::mt19937 rng(1414);
  alphabet a = make_alphabet(src, rng);
  const std::vector<bytes_t> odd = odd_kana(euc);
  a.other.insert(a.other.end(), odd.begin(), odd.end());
  const std::vector<bytes_t> kana = half_width_kana(src);
  for (const auto& [label, st] : kana_settings(euc)) {
    SCOPED_TRACE(label);
    for (const level_pair& lv : levels_of(name)) {
      SCOPED_TRACE(lv.level);
      comparison cmp(name, lv.reference, lv.tested, st);
      for (int i = 0; i < 12; ++i) {
        const bytes_t text =
            make_kana_text(a, kana, rng, 64 + rng() % 400, static_cast<unsigned>(i % 4));
        const auto n = static_cast<std::uint32_t>(text.size());
        const std::uint32_t rooms[] = {1, 33, 47, n / 2, n, n + 5, 2 * n + 8};
        for (std::uint32_t room : rooms)
          if (!cmp.call(text, room)) return;
        if (!cmp.call_through(text, 2 * n + 8) || !cmp.call_through(text, 40)) return;
      }
      const bytes_t text = make_kana_text(a, kana, rng, 200, 1);
      const auto n = static_cast<std::uint32_t>(text.size());
      for (std::size_t cut = 0; cut <= text.size(); ++cut)
        if (!cmp.split(text, cut, 2 * n + 8)) return;
    }
  }
}

// Text where blocks stop at nearly every character, in stretches of every length, between runs of
// plain text of every length: after blocks that get nowhere the character driver takes longer and
// longer stretches, which then end anywhere in the plain text (inside a character too). Whole,
// with the room ending anywhere, and in two calls cut anywhere (inside a stretch too). The dense
// characters are those each converter takes and goes on: substituted, kana, and for the extended
// converters the characters of a user table.
TEST_P(BlockPath, DenseStopsBetweenPlainRuns) {
  const std::string name = GetParam();
  std::mt19937 rng(1919);
  const alphabet a = make_alphabet(source_of(name), rng);
  settings with_table;
  std::vector<bytes_t> held;
  for (std::size_t i = 0; i < a.plain.size(); i += 2)
    if (std::find(held.begin(), held.end(), a.plain[i]) == held.end()) held.push_back(a.plain[i]);
  for (const bytes_t& c : held) with_table.table.push_back({c, UT_DOUBLE, {0x41, 0x42}});
  for (const level_pair& lv : levels_of(name)) {
    SCOPED_TRACE(lv.level);
    for (const settings& st : {settings{}, with_table}) {
      setup probe(name, st);
      std::vector<bytes_t> dense;
      for (const bytes_t& c : a.other)
        if (!run(lv.reference, probe.d, c, 16).failed()) dense.push_back(c);
      if (name[3] == 'e')
        for (const auto& e : st.table) dense.push_back(e.src);
      if (dense.empty()) continue;
      comparison cmp(name, lv.reference, lv.tested, st);
      for (int i = 0; i < 6; ++i) {
        bytes_t text;
        while (text.size() < 1500) {
          for (std::size_t k = rng() % (i < 3 ? 40 : 300); k > 0; --k) {
            const bytes_t& c = dense[rng() % dense.size()];
            text.insert(text.end(), c.begin(), c.end());
          }
          const bytes_t plain = make_text(a, rng, rng() % 200, 0);
          text.insert(text.end(), plain.begin(), plain.end());
        }
        const auto n = static_cast<std::uint32_t>(text.size());
        const std::uint32_t rooms[] = {2 * n + 8, n / 2, n / 3 + 1, n - 7};
        for (std::uint32_t room : rooms)
          if (!cmp.call(text, room)) return;
        for (int k = 0; k < 6; ++k)
          if (!cmp.split(text, rng() % (n + 1), 2 * n + 8)) return;
      }
    }
  }
}

// Every lead with every valid trail, so that each lead the converter calls plain is held to its
// rules: without settings, with udc_mode 1, with an area of two leads, and with a class table
// that makes every byte from 0x80 a lead (0x81..0xA0 too, which no EUC code set leads with, but
// whose characters the rules still convert by arithmetic).
TEST_P(BlockPath, EveryLeadWithEveryTrail) {
  const std::string name = GetParam();
  const bool euc = source_of(name) == source::euc;
  settings with_mode;
  with_mode.udc_mode = 1;
  settings with_area;
  with_area.first_lead = euc ? 0xF5 : 0xF0;
  with_area.last_lead = euc ? 0xF6 : 0xF1;
  with_area.euc_base = 3;
  settings every_lead;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
    every_lead.class_changes.push_back({static_cast<std::uint8_t>(lead), BC_DOUBLE});
  for (const level_pair& lv : levels_of(name)) {
    SCOPED_TRACE(lv.level);
    for (const settings& st : {settings{}, with_mode, with_area, every_lead}) {
      comparison cmp(name, lv.reference, lv.tested, st);
      for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        bytes_t text;
        for (const std::uint8_t t : trails_of(euc, 0)) {
          text.push_back(static_cast<std::uint8_t>(lead));
          text.push_back(t);
          if (t % 7 == 0) text.push_back(0x20);
        }
        if (!cmp.call(text, static_cast<std::uint32_t>(3 * text.size()))) return;
      }
    }
  }
}

// Class tables are the host's: any byte may have any class. A class table over all 256 bytes,
// each byte (0xFF and the bytes below 0x80 among them) of one of the classes, the source's and,
// from EUC, the target's (which says what may follow SS2).
constexpr std::uint16_t every_class[] = {BC_INVALID, BC_SINGLE, BC_KANA,
                                         BC_DOUBLE,  BC_TRIPLE, BC_SINGLE_X};

using class_table = std::array<std::uint16_t, 256>;

void set_classes(settings& st, const class_table& src, const class_table& dst) {
  st.class_changes.clear();
  st.target_class_changes.clear();
  for (unsigned v = 0; v < 256; ++v) {
    st.class_changes.push_back({static_cast<std::uint8_t>(v), src[v]});
    st.target_class_changes.push_back({static_cast<std::uint8_t>(v), dst[v]});
  }
}

// A table whose bytes take classes by weights drawn for the table (so that some tables are
// mostly one class, others an even mix), 0xFF and a few bytes below 0x80 then set to any class.
class_table random_classes(std::mt19937& rng) {
  unsigned weights[std::size(every_class)];
  unsigned total = 0;
  for (unsigned& w : weights) total += w = static_cast<unsigned>(rng() % 4 == 0 ? 0 : rng() % 8);
  if (total == 0) total = weights[1] = 1;
  class_table t{};
  for (std::uint16_t& c : t) {
    unsigned k = static_cast<unsigned>(rng() % total), i = 0;
    while (k >= weights[i]) k -= weights[i++];
    c = every_class[i];
  }
  t[0xFF] = every_class[rng() % std::size(every_class)];
  for (unsigned n = static_cast<unsigned>(rng() % 6); n > 0; --n)
    t[rng() % 0x80] = every_class[rng() % std::size(every_class)];
  return t;
}

// Text of `size` bytes or a little more, made of what the tables say starts a character: single
// bytes, kana (from EUC, an SS2 byte and a byte the target calls kana, or another byte), leads
// with valid trails (or trails of any class), SS3 bytes with two EUC bytes; now and then any byte.
// A run repeats one character: a block's worth of a kana at 0xFF, or of a single below 0x80.
bytes_t class_text(const class_table& src, const class_table& dst, bool euc, std::mt19937& rng,
                   std::size_t size) {
  std::vector<std::uint8_t> of[8], target_kana;
  for (unsigned v = 0; v < 256; ++v) {
    of[src[v] & 7].push_back(static_cast<std::uint8_t>(v));
    if (dst[v] == BC_KANA) target_kana.push_back(static_cast<std::uint8_t>(v));
  }
  const auto any_of = [&](const std::vector<std::uint8_t>& v) {
    return v.empty() ? static_cast<std::uint8_t>(rng()) : v[rng() % v.size()];
  };
  const auto trail = [&] {
    if (rng() % 8 == 0) return static_cast<std::uint8_t>(rng());
    std::uint8_t t = euc ? static_cast<std::uint8_t>(0xA1 + rng() % 94)
                         : static_cast<std::uint8_t>(0x40 + rng() % 189);
    return t == 0x7F ? std::uint8_t{0x80} : t;
  };
  bytes_t t;
  while (t.size() < size) {
    bytes_t c;
    switch (rng() % 6) {
    case 0:
      c = {any_of(rng() % 2 ? of[BC_SINGLE] : of[BC_SINGLE_X])};
      break;
    case 1:
      c = {any_of(of[BC_KANA])};
      if (euc) c.push_back(rng() % 4 == 0 ? static_cast<std::uint8_t>(rng()) : any_of(target_kana));
      break;
    case 2:
    case 3:
      c = {any_of(of[BC_DOUBLE]), trail()};
      break;
    case 4:
      c = {any_of(of[BC_TRIPLE]), trail(), trail()};
      break;
    default:
      c = {static_cast<std::uint8_t>(rng())};
      break;
    }
    for (unsigned n = rng() % 3 == 0 ? 1 + static_cast<unsigned>(rng() % 80) : 1; n > 0; --n)
      t.insert(t.end(), c.begin(), c.end());
  }
  return t;
}

// A call's last block was padded with 0xFF, which a host's class table may call kana (from EUC,
// SS2 and the kana after it): the blocks converted the padding as kana past the input's end.
// Tables with kana, single, double and triple starts below 0x80 and at 0xFF, the rest invalid,
// and text of such characters that fills blocks to the input's end, with room for all of it and
// less.
TEST_P(BlockPath, ClassTablesWithStartsBelow0x80AndAt0xFF) {
  const std::string name = GetParam();
  struct table_case {
    const char* label;
    std::initializer_list<std::pair<int, std::uint16_t>> src, dst;  // all else BC_INVALID
    bytes_t unit;                                                   // the text, repeated
  };
  const table_case cases[] = {
      {"kana 0x79 and 0xFF", {{0x79, BC_KANA}, {0xFF, BC_KANA}}, {}, b({0x79})},
      {"kana 0x79 and 0xFF, text at 0xFF too",
       {{0x79, BC_KANA}, {0xFF, BC_KANA}},
       {},
       b({0x79, 0xFF, 0x79})},
      {"single 0x41, kana 0xFF", {{0x41, BC_SINGLE}, {0xFF, BC_KANA}}, {}, b({0x41})},
      {"single 0x41, single 0xFF", {{0x41, BC_SINGLE_X}, {0xFF, BC_SINGLE}}, {}, b({0x41, 0xFF})},
      {"double 0x41 and 0xFF, single 0x42",
       {{0x41, BC_DOUBLE}, {0xFF, BC_DOUBLE}, {0x42, BC_SINGLE}},
       {},
       b({0x42, 0x41, 0xA1, 0x42})},
      {"SS2 0x8E and 0xFF, target kana 0xB1 and 0xFF",
       {{0x8E, BC_KANA}, {0xFF, BC_KANA}, {0x41, BC_SINGLE}},
       {{0xB1, BC_KANA}, {0xFF, BC_KANA}},
       b({0x8E, 0xB1, 0x41})},
      {"SS2 0x79, target kana 0x79 and 0xFF",
       {{0x79, BC_KANA}, {0x41, BC_SINGLE}},
       {{0x79, BC_KANA}, {0xFF, BC_KANA}},
       b({0x79, 0x79, 0x41})},
      {"triple 0xFF and 0x41", {{0xFF, BC_TRIPLE}, {0x41, BC_TRIPLE}}, {}, b({0x41, 0xA1, 0xA1})},
  };
  for (const table_case& tc : cases) {
    SCOPED_TRACE(tc.label);
    class_table src{}, dst{};
    for (const auto& [v, c] : tc.src) src[static_cast<std::size_t>(v)] = c;
    for (const auto& [v, c] : tc.dst) dst[static_cast<std::size_t>(v)] = c;
    settings st;
    set_classes(st, src, dst);
    for (const level_pair& lv : levels_of(name)) {
      SCOPED_TRACE(lv.level);
      comparison cmp(name, lv.reference, lv.tested, st);
      for (const std::size_t size :
           {std::size_t{48}, std::size_t{64}, std::size_t{129}, std::size_t{1000}}) {
        bytes_t text;
        while (text.size() < size) text.insert(text.end(), tc.unit.begin(), tc.unit.end());
        text.resize(size);
        const auto n = static_cast<std::uint32_t>(size);
        for (const std::uint32_t room : {2 * n, n, n + n / 2, 3 * n + 8})
          if (!cmp.call(text, room)) return;
      }
    }
  }
}

// Entries for the extended converters' user table, keyed by characters of the text as the
// class table cuts them, of every kind; those the table builder refuses for the family (a key
// that is no character of it) are left out.
std::vector<vuk::usertable::table_entry>
entries_from_text(const bytes_t& text, const class_table& src, bool euc, std::mt19937& rng) {
  using vuk::usertable::table_entry;
  const auto family =
      euc ? vuk::usertable::source_family::euc : vuk::usertable::source_family::shift_jis;
  std::vector<table_entry> v;
  for (unsigned n = 1 + static_cast<unsigned>(rng() % 8); n > 0; --n) {
    const std::size_t at = rng() % text.size();
    const std::uint16_t c = src[text[at]];
    const std::size_t len = c == BC_TRIPLE ? 3 : c == BC_DOUBLE || (c == BC_KANA && euc) ? 2 : 1;
    table_entry e{
        bytes_t(text.begin() + static_cast<std::ptrdiff_t>(at),
                text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), at + len))),
        static_cast<std::uint8_t>(UT_SINGLE + rng() % (UT_DROP - UT_SINGLE + 1)),
        {0x41, 0x42, 0x43}};
    const bool repeated =
        std::any_of(v.begin(), v.end(), [&](const table_entry& o) { return o.src == e.src; });
    if (!repeated && vuk::usertable::build_user_table(family, {&e, 1}).error.empty())
      v.push_back(std::move(e));
  }
  return v;
}

// Random class tables over all 256 bytes and every class, source and target, with text made of
// what they start, alone and with the other random settings (area, bases, policy, lists, a user
// table holding characters of the text): whole with room from tiny to ample, call after call
// past each stop, and in two calls cut anywhere.
TEST_P(BlockPath, RandomClassTablesOverEveryByte) {
  const std::string name = GetParam();
  const bool euc = source_of(name) == source::euc;
  std::mt19937 rng(256);
  const alphabet a = make_alphabet(source_of(name), rng);
  for (const level_pair& lv : levels_of(name)) {
    SCOPED_TRACE(lv.level);
    for (int i = 0; i < 100; ++i) {
      const class_table src = random_classes(rng), dst = random_classes(rng);
      const bytes_t text = class_text(src, dst, euc, rng, 40 + rng() % 1000);
      settings st = i % 2 == 0 ? settings{} : random_settings(name, a, rng);
      set_classes(st, src, dst);
      if (rng() % 3 == 0)
        for (unsigned n = 1 + static_cast<unsigned>(rng() % 4); n > 0; --n)
          st.sb_changes.push_back(
              {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())});
      if (i % 4 == 3) st.table = entries_from_text(text, src, euc, rng);
      comparison cmp(name, lv.reference, lv.tested, st);
      const auto n = static_cast<std::uint32_t>(text.size());
      const std::uint32_t rooms[] = {1, 33, n / 2, n, n + 5, 2 * n, 2 * n + 8};
      for (std::uint32_t room : rooms)
        if (!cmp.call(text, room)) return;
      if (!cmp.call_through(text, 2 * n + 8)) return;
      for (int k = 0; k < 4; ++k)
        if (!cmp.split(text, rng() % (n + 1), 2 * n + 8)) return;
    }
  }
}

std::vector<std::string> all_converters() {
  std::vector<std::string> names;
  for (const listed_export& e : listed_exports()) names.push_back(e.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(AllConverters, BlockPath, ::testing::ValuesIn(all_converters()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
