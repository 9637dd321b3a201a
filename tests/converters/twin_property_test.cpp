// Each extended converter against its basic twin: with no table, the diversion off and policy
// SP_SUB_CHAR, both give the same output, result, err_no and err_len over random input and
// random descriptor settings, except where they differ by design; each of those differences is
// pinned by a test of its own below the property.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/ext_map_builder.h"
#include "tests/converters/extended_support.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;
using vuk::frame::build_ext_block;
using vuk::frame::ext_entry;
using vuk::frame::ext_list;
using vuk::frame::ext_list_entries;
using vuk::frame::ext_pair;
using vuk::frame::ext_pair_lists;

// One row of the edge test, written out here as the converters' rows read: with D = S - E, the
// second half of the area's last lead is left out when the nearness condition holds and D has
// the excluding parity.
struct edge_limits {
  std::int64_t add, below;
  bool has_second;
  std::int64_t add2, at_most2;
  bool odd;

  bool excludes_last_half(std::int32_t s, std::int32_t e) const {
    const std::int64_t d = std::int64_t{s} - e;
    const bool small = s >= 0 && s < 20;
    const bool near = (has_second && !small) ? d + add2 <= at_most2 : d + add < below;
    return near && ((d & 1) != 0) == odd;
  }
};

struct edge_pair {
  edge_limits basic, extended;
};

// The four twin pairs whose edge rows differ.
constexpr edge_pair ms_so_edges{{10, 20, false, 0, 0, true}, {10, 20, true, 20, 2, true}};
constexpr edge_pair ms_uj_edges{{33, 20, false, 0, 0, false}, {33, 20, true, 43, 2, false}};
constexpr edge_pair sh_so_edges{{10, 8, false, 0, 0, true}, {10, 20, true, 20, 2, true}};
constexpr edge_pair sh_uj_edges{{33, 8, false, 0, 0, false}, {33, 20, true, 43, 2, false}};

struct twin {
  const char* ext_name;
  vuk_converter ext;
  const char* basic_name;
  vuk_converter basic;
  source from;
  bool has_block;
  ext_pair block;
  // The basic twin counts a double-byte substitute before its room test.
  bool basic_counts_first;
  const edge_pair* edges;  // the differing edge rows, or null
};

constexpr twin twins[] = {
    {"vukesjuj", vukesjuj, "vukbsjuj", vukbsjuj, source::shift_jis, false, {}, true, nullptr},
    {"vukesjso", vukesjso, "vukbsjso", vukbsjso, source::shift_jis, true, ext_pair::sj_so, false,
     nullptr},
    {"vukesjuh", vukesjuh, "vukbsjuh", vukbsjuh, source::shift_jis, false, {}, false, nullptr},
    {"vukemsso", vukemsso, "vukbmsso", vukbmsso, source::shift_jis, false, {}, false, &ms_so_edges},
    {"vukemsuh", vukemsuh, "vukbmsuh", vukbmsuh, source::shift_jis, true, ext_pair::ms_uh, true,
     nullptr},
    {"vukemsuj", vukemsuj, "vukbmsuj", vukbmsuj, source::shift_jis, true, ext_pair::ms_uj, true,
     &ms_uj_edges},
    {"vukeshso", vukeshso, "vukbshso", vukbshso, source::shift_jis, false, {}, false, &sh_so_edges},
    {"vukeshuj", vukeshuj, "vukbshuj", vukbshuj, source::shift_jis, false, {}, true, &sh_uj_edges},
    {"vukeujsj", vukeujsj, "vukbujsj", vukbujsj, source::euc, false, {}, false, nullptr},
    {"vukeujsh", vukeujsh, "vukbujsh", vukbujsh, source::euc, false, {}, false, nullptr},
    {"vukeujms", vukeujms, "vukbujms", vukbujms, source::euc, true, ext_pair::uj_ms, false,
     nullptr},
    {"vukeuhsj", vukeuhsj, "vukbuhsj", vukbuhsj, source::euc, false, {}, false, nullptr},
    {"vukeuhms", vukeuhms, "vukbuhms", vukbuhms, source::euc, true, ext_pair::uh_ms, false,
     nullptr},
    {"vukesosj", vukesosj, "vukbsosj", vukbsosj, source::euc, true, ext_pair::so_sj, false,
     nullptr},
    {"vukesosh", vukesosh, "vukbsosh", vukbsosh, source::euc, false, {}, false, nullptr},
    {"vukesoms", vukesoms, "vukbsoms", vukbsoms, source::euc, false, {}, false, nullptr},
};

// A fixed seed: a failure names its case, and the same case comes back on every run.
class random_source {
public:
  explicit random_source(std::uint32_t seed) : engine_(seed) {}
  // 0 .. n-1. mt19937's output is fixed by the standard; the modulo bias does not matter here.
  unsigned below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(engine_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(engine_()); }
  std::uint8_t in(unsigned lo, unsigned hi) {
    return static_cast<std::uint8_t>(lo + below(hi - lo + 1));
  }
  template <class T, std::size_t N> T one_of(const T (&values)[N]) { return values[below(N)]; }
  std::uint32_t word() { return static_cast<std::uint32_t>(engine_()); }

private:
  std::mt19937 engine_;
};

// Bytes worth meeting more often than chance would: the edges of each range, the leads of the
// fixed rows, the area's leads and the bytes that are never valid where they stand.
struct byte_pools {
  static constexpr std::uint8_t sjis_leads[] = {0x81, 0x84, 0x85, 0x87, 0x88, 0x98,
                                                0x9F, 0xE0, 0xEA, 0xEB, 0xEF, 0xF0,
                                                0xF4, 0xF5, 0xF9, 0xFA, 0xFC};
  static constexpr std::uint8_t sjis_trails[] = {0x40, 0x7E, 0x80, 0x9E, 0x9F, 0xA0, 0xC1, 0xFC};
  static constexpr std::uint8_t sjis_bad_trails[] = {0x7F, 0x3F, 0xFD, 0xFF, 0x00};
  static constexpr std::uint8_t sjis_bad_firsts[] = {0x80, 0xA0, 0xFD, 0xFE, 0xFF};
  static constexpr std::uint8_t euc_leads[] = {0xA1, 0xA8, 0xA9, 0xAF, 0xB0, 0xDE,
                                               0xDF, 0xF4, 0xF5, 0xF6, 0xF7, 0xFE};
  static constexpr std::uint8_t euc_bad_seconds[] = {0xA0, 0xFF, 0x41, 0x8E, 0x00};
  static constexpr std::uint8_t euc_bad_firsts[] = {0x80, 0x8D, 0xA0, 0xFF};
  static constexpr std::uint8_t sjis_area_leads[] = {0xF0, 0xF5, 0xFA, 0xE0,
                                                     0xEB, 0x81, 0x98, 0xFC};
  static constexpr std::uint8_t euc_area_leads[] = {0xF5, 0xF0, 0xA1, 0xB0, 0xFE, 0xE0, 0xF9};
  static constexpr std::int32_t bases[] = {0,
                                           1,
                                           2,
                                           5,
                                           10,
                                           19,
                                           20,
                                           21,
                                           26,
                                           30,
                                           31,
                                           35,
                                           43,
                                           49,
                                           60,
                                           72,
                                           0x18,
                                           0x0E,
                                           -1,
                                           -2,
                                           -5,
                                           -20,
                                           -30,
                                           0x100,
                                           0x118,
                                           std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()};
};

// One random case: the settings of the descriptor and the input.
struct case_settings {
  std::uint8_t first_lead, last_lead;
  std::int32_t euc_base, sjis_base;
  std::uint32_t udc_mode;
  std::uint8_t subst_char, subst_byte, subst_byte_kind;
  std::uint8_t subst_string[3];
  std::uint8_t udc_flag, table_mode;
  bool user_table_set;
  std::uint32_t sel, sel2;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> sb_changes;
  bytes_t block;  // empty: the fixture's all-zero block
  bytes_t input;
  std::uint32_t room;
};

std::string describe(const twin& t, std::size_t index, const case_settings& c) {
  std::ostringstream s;
  s << t.ext_name << " vs " << t.basic_name << ", case " << index << ": input \"" << to_hex(c.input)
    << "\" room " << c.room << ", area " << int{c.first_lead} << "-" << int{c.last_lead}
    << ", bases euc " << c.euc_base << " sjis " << c.sjis_base << ", udc_mode " << c.udc_mode
    << ", subst_char " << int{c.subst_char} << ", udc_flag " << int{c.udc_flag} << " table_mode "
    << int{c.table_mode} << ", user table " << c.user_table_set << " sel " << c.sel << "/" << c.sel2
    << ", sb_table changes";
  for (const auto& [b, v] : c.sb_changes) s << " " << int{b} << "=" << int{v};
  if (!c.block.empty()) s << ", built block of " << c.block.size() << " bytes";
  return s.str();
}

class case_maker {
public:
  case_maker(random_source& r, const twin& t) : r_(r), t_(t) {}

  case_settings make() {
    case_settings c{};
    listed_.clear();
    area(c);
    c.euc_base = base();
    c.sjis_base = base();
    c.udc_mode = r_.chance(10) ? r_.word() : r_.below(3);
    c.subst_char = r_.byte();
    c.subst_byte = r_.byte();
    // Any kind but 3, which makes the Shift-JIS-to-EUC members write SS2 first.
    constexpr std::uint8_t kinds[] = {0, 1, 2, 4, 5, 0xFF};
    c.subst_byte_kind = r_.one_of(kinds);
    for (std::uint8_t& b : c.subst_string) b = r_.chance(30) ? 0 : r_.byte();
    // The diversion off: any pair but udc_flag 1 with table_mode 2.
    do {
      c.udc_flag = static_cast<std::uint8_t>(r_.below(4));
      c.table_mode = static_cast<std::uint8_t>(r_.below(4));
    } while (c.udc_flag == 1 && c.table_mode == 2);
    // No table: the caller's table, when there is one, is not enabled; no default table.
    constexpr std::uint32_t disabled[] = {0, 3, 4, 0x101, 0xFFFFFFFF};
    c.user_table_set = r_.chance(40);
    c.sel = c.user_table_set || r_.chance(50) ? r_.one_of(disabled) : 1 + r_.below(2);
    c.sel2 = c.user_table_set ? r_.one_of(disabled) : r_.below(4);
    for (unsigned i = r_.below(8); i > 0; --i)
      c.sb_changes.emplace_back(r_.byte(), r_.chance(60) ? 0xFF : r_.byte());
    if (t_.has_block) c.block = block();
    c.input = input(c);
    const auto len = static_cast<unsigned>(c.input.size());
    c.room = r_.chance(35) ? 3 * len + 2 : r_.below(2 * len + 3);
    return c;
  }

private:
  void area(case_settings& c) {
    const bool sjis = t_.from == source::shift_jis;
    if (r_.chance(12)) {  // empty: first above last
      c.first_lead = r_.in(0x01, 0xFF);
      c.last_lead = r_.in(0x00, c.first_lead - 1u);
      return;
    }
    c.first_lead = r_.chance(70) ? (sjis ? r_.one_of(byte_pools::sjis_area_leads)
                                         : r_.one_of(byte_pools::euc_area_leads))
                                 : r_.byte();
    c.last_lead = static_cast<std::uint8_t>(std::min(0xFFu, c.first_lead + r_.below(12)));
  }

  std::int32_t base() {
    if (r_.chance(60)) return r_.one_of(byte_pools::bases);
    if (r_.chance(60)) return static_cast<std::int32_t>(r_.below(141)) - 60;
    return static_cast<std::int32_t>(r_.word());
  }

  std::uint8_t sjis_lead() {
    if (r_.chance(50)) return r_.one_of(byte_pools::sjis_leads);
    if (r_.chance(40)) return area_lead_;
    return r_.chance(50) ? r_.in(0x81, 0x9F) : r_.in(0xE0, 0xFC);
  }
  std::uint8_t sjis_valid_trail() {
    if (r_.chance(40)) return r_.one_of(byte_pools::sjis_trails);
    for (;;)
      if (const std::uint8_t t = r_.in(0x40, 0xFC); t != 0x7F) return t;
  }
  std::uint8_t sjis_trail() {
    return r_.chance(10) ? r_.one_of(byte_pools::sjis_bad_trails) : sjis_valid_trail();
  }
  std::uint8_t euc_lead() {
    if (r_.chance(45)) return r_.one_of(byte_pools::euc_leads);
    if (r_.chance(40)) return area_lead_;
    return r_.in(0xA1, 0xFE);
  }
  std::uint8_t euc_second() {
    if (r_.chance(10)) return r_.one_of(byte_pools::euc_bad_seconds);
    if (r_.chance(25)) return r_.chance(50) ? 0xA1 : 0xFE;
    return r_.in(0xA1, 0xFE);
  }

  // A block with a few entries in every list of the pair, keyed by characters that the input
  // will hold; uj-to-ms's first list is keyed by SS3 rows and cells.
  bytes_t block() {
    const std::span<const ext_list> lists = ext_pair_lists(t_.block);
    std::vector<std::vector<ext_entry>> entries(lists.size());
    std::vector<ext_list_entries> given;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      const bool three_byte = t_.block == ext_pair::uj_ms && lists[i].offset == 0;
      std::set<std::pair<std::uint8_t, std::uint8_t>> keys;
      for (unsigned n = r_.below(9); n > 0; --n) {
        const bool sjis = t_.from == source::shift_jis;
        const std::uint8_t k1 = sjis ? sjis_lead() : euc_lead();
        const std::uint8_t k2 = sjis ? sjis_valid_trail() : r_.in(0xA1, 0xFE);
        if (!keys.insert({k1, k2}).second) continue;
        entries[i].push_back({k1, k2, r_.byte(), r_.byte()});
        listed_.push_back(three_byte ? bytes_t{0x8F, k1, k2} : bytes_t{k1, k2});
      }
      given.push_back({lists[i], entries[i]});
    }
    auto built = build_ext_block(t_.block, given);
    if (!built.error.empty()) throw std::runtime_error("block builder refused: " + built.error);
    return std::move(built.block);
  }

  void piece(bytes_t& in) {
    const auto add = [&in](std::initializer_list<std::uint8_t> b) {
      in.insert(in.end(), b.begin(), b.end());
    };
    const unsigned roll = r_.below(100);
    if (roll < 12 && !listed_.empty()) {
      const bytes_t& l = listed_[r_.below(static_cast<unsigned>(listed_.size()))];
      in.insert(in.end(), l.begin(), l.end());
    } else if (roll < 27) {
      add({r_.in(0x00, 0x7F)});
    } else if (roll < 32) {
      add({t_.from == source::shift_jis ? r_.one_of(byte_pools::sjis_bad_firsts)
                                        : r_.one_of(byte_pools::euc_bad_firsts)});
    } else if (roll < 37) {
      add({r_.byte()});
    } else if (t_.from == source::shift_jis) {
      if (roll < 45)
        add({r_.in(0xA1, 0xDF)});
      else
        add({sjis_lead(), sjis_trail()});
    } else {
      if (roll < 45)
        add({0x8E, r_.chance(80) ? r_.in(0xA1, 0xDF) : r_.one_of(byte_pools::euc_bad_seconds)});
      else if (roll < 62)
        add({0x8F, r_.chance(30) ? area_lead_ : euc_second(), euc_second()});
      else
        add({euc_lead(), euc_second()});
    }
  }

  bytes_t input(const case_settings& c) {
    area_lead_ = c.first_lead == c.last_lead || r_.chance(50) ? c.first_lead : c.last_lead;
    bytes_t in;
    for (unsigned n = r_.below(8); n > 0; --n) piece(in);
    if (r_.chance(20) && !in.empty()) in.resize(r_.below(static_cast<unsigned>(in.size())));
    // Where the two edge rows part, the second half of the last lead converts in one twin and
    // is substituted in the other: keep that lead out of the input.
    if (t_.edges != nullptr && c.first_lead <= c.last_lead &&
        t_.edges->basic.excludes_last_half(c.sjis_base, c.euc_base) !=
            t_.edges->extended.excludes_last_half(c.sjis_base, c.euc_base)) {
      for (std::uint8_t& b : in)
        if (b == c.last_lead) b = static_cast<std::uint8_t>(b ^ 1u);
    }
    return in;
  }

  random_source& r_;
  const twin& t_;
  std::vector<bytes_t> listed_;
  std::uint8_t area_lead_ = 0;
};

void apply(const case_settings& c, test_desc& d, const user_conv_table* table) {
  d.set_udc_area(c.first_lead, c.last_lead);
  d.set_bases(c.euc_base, c.sjis_base);
  d.udc.udc_mode = c.udc_mode;
  d.desc.subst_char = c.subst_char;
  d.option.subst_policy = SP_SUB_CHAR;
  d.option.subst_byte = c.subst_byte;
  d.option.subst_byte_kind = c.subst_byte_kind;
  for (int i = 0; i < 3; ++i) d.option.subst_string[i] = c.subst_string[i];
  d.cs.udc_flag = c.udc_flag;
  d.cs.table_mode = c.table_mode;
  d.option.user_table = c.user_table_set ? table : nullptr;
  d.option.user_table_sel = c.sel;
  d.option.user_table_sel2 = c.sel2;
  for (const auto& [b, v] : c.sb_changes) d.sb_table[b] = v;
  if (!c.block.empty()) d.set_ext_table(c.block);
}

// A table that would change almost every result if a member used it: a sign of a selection
// that enables what it must not.
std::unique_ptr<built_table> unused_table(source s) {
  const auto e = [](const char* src, std::uint8_t kind, const char* dst) {
    return table_entry{hex(src), kind, hex(dst)};
  };
  if (s == source::shift_jis)
    return build_table(source_family::shift_jis,
                       {e("41", UT_REFUSE, ""), e("B1", UT_DROP, ""), e("81 40", UT_REFUSE, ""),
                        e("F0 40", UT_DROP, ""), e("88 9F", UT_SINGLE, "00")});
  return build_table(source_family::euc,
                     {e("41", UT_REFUSE, ""), e("8E B1", UT_DROP, ""), e("B0 A1", UT_REFUSE, ""),
                      e("F5 A1", UT_DROP, ""), e("8F F5 A1", UT_SINGLE, "00")});
}

constexpr std::uint32_t property_seed = 0x5EED0001;
constexpr std::size_t cases_per_twin = 2500;
constexpr int failures_shown_per_twin = 3;

TEST(twin_property, extended_without_table_or_diversion_matches_its_basic_twin) {
  random_source r(property_seed);
  const auto sjis_table = unused_table(source::shift_jis);
  const auto euc_table = unused_table(source::euc);
  for (const twin& t : twins) {
    case_maker maker(r, t);
    int shown = 0;
    std::size_t substitutes_at_e2big = 0;
    for (std::size_t i = 0; i < cases_per_twin && shown < failures_shown_per_twin; ++i) {
      const case_settings c = maker.make();
      SCOPED_TRACE(::testing::Message() << t.ext_name << " case " << i);
      test_desc d{t.from};
      apply(c, d, t.from == source::shift_jis ? sjis_table->get() : euc_table->get());
      d.desc.err_no = err_no_kept;
      const call_result b = run(t.basic, d, c.input, c.room);
      d.desc.err_no = err_no_kept;
      const call_result e = run(t.ext, d, c.input, c.room);

      // The twins that count first have counted a substitute that did not fit; the extended
      // member counts only what it writes. The basic twin on the failing character alone, with
      // room, shows whether it was one.
      std::uint64_t want_subst = b.subst_count;
      if (t.basic_counts_first && b.failed() && b.err_no == CV_E2BIG && b.err_len == 2) {
        const std::span<const std::uint8_t> ch(c.input.data() + b.consumed, 2);
        const call_result alone = run(t.basic, d, ch, 4);
        if (alone.result == 1 && alone.written == 1) {
          --want_subst;
          ++substitutes_at_e2big;
        }
      }
      const bool same = e.result == b.result && e.out == b.out && e.consumed == b.consumed &&
                        e.err_no == b.err_no && e.err_len == b.err_len &&
                        e.subst_count == want_subst;
      if (!same) {
        ++shown;
        ADD_FAILURE() << describe(t, i, c) << "\n  basic:    result " << b.result << " out \""
                      << to_hex(b.out) << "\" consumed " << b.consumed << " err_no " << b.err_no
                      << " err_len " << b.err_len << " subst_count " << b.subst_count
                      << "\n  extended: result " << e.result << " out \"" << to_hex(e.out)
                      << "\" consumed " << e.consumed << " err_no " << e.err_no << " err_len "
                      << e.err_len << " subst_count " << e.subst_count << " (expected "
                      << want_subst << ")";
      }
    }
    // The exception in the subst_count comparison was met, so it was tested.
    if (t.basic_counts_first) {
      EXPECT_GT(substitutes_at_e2big, 0u) << t.ext_name;
    }
  }
}

// (a) An E2BIG at a substituted double-byte character: the twins that count before the room test
// have counted it, the extended members have not.
TEST(twin_difference, e2big_at_a_double_byte_substitute) {
  for (const twin& t : twins) {
    if (t.from != source::shift_jis) continue;
    SCOPED_TRACE(t.ext_name);
    test_desc d{t.from};
    const std::uint64_t basic_count = t.basic_counts_first ? 1 : 0;
    check_row(t.basic, d, {"41 |F0 40", 1, "41", failed, CV_E2BIG, 2, 2, basic_count});
    check_row(t.ext, d, {"41 |F0 40", 1, "41", failed, CV_E2BIG, 2, 2, 0});
  }
}

// (b) The output room of a single byte: tested first by the basic twins, only when a byte is to be
// written by the extended members. With SP_SUB_CHAR a byte is always written, so both stop.
TEST(twin_difference, single_byte_room_only_when_a_byte_is_written) {
  for (const twin& t : twins) {
    SCOPED_TRACE(t.ext_name);
    test_desc d{t.from};
    d.sb_table[0x41] = 0xFF;
    const call_result basic = run(t.basic, d, hex("41"), 0);
    const call_result sub_char = run(t.ext, d, hex("41"), 0);
    d.option.subst_policy = SP_SKIP;
    const call_result skip = run(t.ext, d, hex("41"), 0);
    EXPECT_EQ(basic.result, failed);
    EXPECT_EQ(basic.err_no, CV_E2BIG);
    EXPECT_EQ(basic.err_len, 1u);
    EXPECT_EQ(sub_char.result, failed);
    EXPECT_EQ(sub_char.err_no, CV_E2BIG);
    EXPECT_EQ(sub_char.err_len, 1u);
    EXPECT_EQ(skip.result, 1u);
    EXPECT_EQ(skip.consumed, 1u);
  }
}

// (c) char_len: the extended members store 2 only after the table lookup, and never for an SS3
// character that goes to the policy; some Shift-JIS twins leave 1 after a substitute.
TEST(twin_difference, char_len) {
  struct row {
    const char* in;
    std::uint32_t room;
    std::int32_t basic, extended;  // char_len_kept: left as it was
  };
  for (const twin& t : twins) {
    SCOPED_TRACE(t.ext_name);
    std::vector<row> rows;
    if (t.from == source::shift_jis) {
      rows = {{"81", 2, 2, char_len_kept}, {"F0 40", 1, t.basic_counts_first ? 1 : 2, 2}};
    } else {
      rows = {{"B0", 2, 2, char_len_kept}, {"B0 A0", 2, 2, char_len_kept}};
      if (t.ext != vukesosj && t.ext != vukesosh && t.ext != vukesoms)
        rows.insert(rows.end(),
                    {{"8F A1", 2, 2, char_len_kept}, {"8F B0 A1", 1, 2, char_len_kept}});
    }
    for (const row& w : rows) {
      SCOPED_TRACE(w.in);
      test_desc d{t.from};
      d.desc.char_len = char_len_kept;
      EXPECT_EQ(run(t.basic, d, hex(w.in), w.room).char_len, w.basic);
      d.desc.char_len = char_len_kept;
      EXPECT_EQ(run(t.ext, d, hex(w.in), w.room).char_len, w.extended);
    }
  }
}

// (d) The edge rows that differ, on F9 9F, the second half of the last lead of the area F0-F9.
TEST(twin_difference, edge_rows) {
  struct row {
    const twin* t;
    std::int32_t sjis_base, euc_base;
    const char* basic;
    const char* extended;
  };
  const auto named = [](std::string_view name) -> const twin& {
    for (const twin& t : twins)
      if (name == t.ext_name) return t;
    throw std::invalid_argument(std::string(name));
  };
  const twin& ms_so = named("vukemsso");
  const twin& ms_uj = named("vukemsuj");
  const twin& sh_so = named("vukeshso");
  const twin& sh_uj = named("vukeshuj");
  // clang-format off
  const row rows[] = {
    // S outside 0-19 takes the second condition in the extended members only.
    {&ms_so, 30, 31, "3F",    "09 A1"},     // D = -1: -1 + 10 < 20, but -1 + 20 > 2
    {&ms_so, 30, 49, "3F",    "3F"},        // D = -19: both
    {&ms_uj, 30, 60, "3F",    "8F 0E A1"},  // D = -30: -30 + 33 < 20, but -30 + 43 > 2
    {&ms_uj, 30, 72, "3F",    "3F"},
    // The sh twins compare with 8 where the extended members compare with 20.
    {&sh_so, 0,  1,  "09 A1", "3F"},        // D = -1: 9 is not below 8, but below 20
    {&sh_so, 0,  5,  "3F",    "3F"},
    {&sh_so, 30, 35, "3F",    "0D A1"},     // D = -5: 5 < 8; S outside: -5 + 20 > 2
    {&sh_uj, 0,  20, "8F 04 A1", "3F"},     // D = -20: 13 is not below 8, but below 20
    {&sh_uj, 0,  26, "3F",    "3F"},
  };
  // clang-format on
  for (const row& w : rows) {
    SCOPED_TRACE(::testing::Message()
                 << w.t->ext_name << " S " << w.sjis_base << " E " << w.euc_base);
    test_desc d{source::shift_jis};
    d.set_udc_area(0xF0, 0xF9);
    d.set_bases(w.euc_base, w.sjis_base);
    const call_result b = run(w.t->basic, d, hex("F9 9F"), 3);
    const call_result e = run(w.t->ext, d, hex("F9 9F"), 3);
    EXPECT_EQ(to_hex(b.out), w.basic);
    EXPECT_EQ(to_hex(e.out), w.extended);
    // The edge rows written out above are those the property keeps out of its inputs.
    EXPECT_EQ(w.t->edges->basic.excludes_last_half(w.sjis_base, w.euc_base),
              std::string(w.basic) == "3F");
    EXPECT_EQ(w.t->edges->extended.excludes_last_half(w.sjis_base, w.euc_base),
              std::string(w.extended) == "3F");
  }
}

// (e) subst_byte_kind 3: the extended members to EUC write SS2 before a substitute byte; from
// EUC it changes nothing.
TEST(twin_difference, subst_byte_kind_3) {
  for (const twin& t : twins) {
    SCOPED_TRACE(t.ext_name);
    test_desc d{t.from};
    d.sb_table[0x41] = 0xFF;
    d.udc.udc_mode = 1;  // F5 A1 to the policy in vukeujsj too
    d.option.subst_byte_kind = 3;
    const bytes_t in = hex(t.from == source::shift_jis ? "41 F0 40" : "41 F5 A1");
    EXPECT_EQ(to_hex(run(t.basic, d, in, 4).out), "3F 3F");
    EXPECT_EQ(to_hex(run(t.ext, d, in, 4).out),
              t.from == source::shift_jis ? "8E 3F 8E 3F" : "3F 3F");
  }
}

}  // namespace
