// The marked-pair fast path gives what the rules give: a long call, which marks the characters
// that took the standard transform and converts later runs of them in the tight loop, against
// the same text fed in pieces too short for the fast path to start. Every converter, text that
// repeats a few characters many times, with the area, lists, a user table and limited room
// making some of those characters take other rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/ext_map_builder.h"
#include "frame/loop.h"
#include "tests/support/module.h"
#include "tests/support/table_entries.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;
using vuk::frame::ext_entry;
using vuk::frame::ext_list_entries;
using vuk::frame::ext_pair;

constexpr std::uint32_t short_piece = vuk::frame::plain_pairs::worth_from - 1;

struct scenario {
  bytes_t text;
  std::vector<bytes_t> alphabet;  // the double-byte characters the text repeats
  std::uint8_t first_lead, last_lead;
  std::int32_t euc_base, sjis_base;
  std::uint32_t udc_mode;
  std::uint32_t policy;
  bool with_table;
  bool with_lists;
  std::uint32_t room;
};

bool is_ext_reader(const std::string& name, ext_pair& pair) {
  const std::string dir = name.substr(4);
  if (dir == "sjso")
    pair = ext_pair::sj_so;
  else if (dir == "sosj")
    pair = ext_pair::so_sj;
  else if (dir == "msuh")
    pair = ext_pair::ms_uh;
  else if (dir == "uhms")
    pair = ext_pair::uh_ms;
  else if (dir == "msuj")
    pair = ext_pair::ms_uj;
  else if (dir == "ujms")
    pair = ext_pair::uj_ms;
  else
    return false;
  return true;
}

scenario make_scenario(std::mt19937& rng, source src) {
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const bool euc = src == source::euc;
  scenario sc{};
  while (sc.alphabet.size() < 12) {
    bytes_t c;
    if (euc) {
      c = {static_cast<std::uint8_t>(0xA1 + pick(94)), static_cast<std::uint8_t>(0xA1 + pick(94))};
    } else {
      const unsigned lead = pick(3) == 0 ? 0xE0 + pick(29) : 0x81 + pick(31);
      unsigned trail = 0x40 + pick(189);
      if (trail == 0x7F) trail = 0x80;
      c = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
    }
    if (std::find(sc.alphabet.begin(), sc.alphabet.end(), c) == sc.alphabet.end())
      sc.alphabet.push_back(c);
  }
  const bool stops = pick(4) == 0;
  const std::size_t size = 6000 + pick(4000);
  while (sc.text.size() < size) {
    const unsigned kind = pick(100);
    if (kind < 85) {
      const bytes_t& c = sc.alphabet[pick(12)];
      sc.text.insert(sc.text.end(), c.begin(), c.end());
    } else if (kind < 93) {
      sc.text.push_back(static_cast<std::uint8_t>(0x20 + pick(0x5F)));
    } else if (kind < 96) {
      if (euc) sc.text.push_back(0x8E);
      sc.text.push_back(static_cast<std::uint8_t>(0xA1 + pick(63)));
    } else if (kind < 99 && euc) {
      sc.text.insert(sc.text.end(), {0x8F, static_cast<std::uint8_t>(0xA1 + pick(94)),
                                     static_cast<std::uint8_t>(0xA1 + pick(94))});
    } else if (stops && pick(20) == 0) {
      sc.text.push_back(0xFF);  // invalid everywhere: the call stops here
    }
  }
  if (pick(2) == 0) {
    sc.first_lead = static_cast<std::uint8_t>(euc ? 0xD0 + pick(47) : 0xE8 + pick(21));
    sc.last_lead = static_cast<std::uint8_t>(sc.first_lead + pick(8));
  } else {
    sc.first_lead = 0xFF;
    sc.last_lead = 0x00;
  }
  sc.euc_base = static_cast<std::int32_t>(pick(40)) - 10;
  sc.sjis_base = static_cast<std::int32_t>(pick(40)) - 10;
  sc.udc_mode = pick(2);
  const std::uint32_t policies[] = {SP_SUB_CHAR, SP_SUB_BYTE, SP_SKIP, SP_SUB_STRING};
  sc.policy = policies[pick(4)];
  sc.with_table = pick(2) == 0;
  sc.with_lists = pick(2) == 0;
  sc.room = pick(3) == 0 ? static_cast<std::uint32_t>(sc.text.size() / 2 +
                                                      pick(static_cast<unsigned>(sc.text.size())))
                         : static_cast<std::uint32_t>(sc.text.size() * 2 + 16);
  return sc;
}

// A descriptor set as the scenario says; the two runs of a case each get one of their own.
struct setup {
  test_desc d;
  std::unique_ptr<vuk::usertable::built_table> table;

  setup(const std::string& name, const scenario& sc) : d{source_of(name)} {
    d.set_udc_area(sc.first_lead, sc.last_lead);
    d.set_bases(sc.euc_base, sc.sjis_base);
    d.udc.udc_mode = sc.udc_mode;
    d.option.subst_policy = sc.policy;
    d.option.subst_byte = '*';
    d.option.subst_string[0] = 0xA2;
    d.option.subst_string[1] = 0xAE;
    ext_pair pair{};
    if (sc.with_lists && is_ext_reader(name, pair)) {
      // Every list of the block holds two of the text's characters, keyed as the list reads them.
      std::vector<std::vector<ext_entry>> lists;
      std::vector<ext_list_entries> given;
      for (const auto& list : vuk::frame::ext_pair_lists(pair)) {
        lists.push_back({});
        for (int i = 0; i < 2; ++i) {
          const bytes_t& c = sc.alphabet[(static_cast<std::size_t>(i) + 2 * given.size()) % 12];
          lists.back().push_back({c[0], c[1], 0xB0, 0xA1});
        }
        given.push_back({list, lists.back()});
      }
      auto built = vuk::frame::build_ext_block(pair, given);
      EXPECT_EQ(built.error, "");
      d.set_ext_table(built.block);
    }
    if (sc.with_table && name[3] == 'e') {
      const auto family = source_of(name) == source::euc ? vuk::usertable::source_family::euc
                                                         : vuk::usertable::source_family::shift_jis;
      const std::vector<vuk::usertable::table_entry> entries{
          {sc.alphabet[0], UT_DOUBLE, {0x41, 0x42}}};
      auto result = vuk::usertable::build_user_table(family, entries);
      EXPECT_EQ(result.error, "");
      table = std::move(result.table);
      d.option.user_table = table->get();
      d.option.user_table_sel = 1;
    }
  }
};

struct outcome {
  bytes_t out;
  std::uint64_t consumed = 0;
  bool failed = false;
  std::int64_t err_no = 0;
  std::uint64_t err_len = 0;
  std::uint64_t substitutions = 0;
  std::int32_t char_len = 0;
};

outcome one_call(vuk_converter f, setup& st, const scenario& sc) {
  const call_result r = run(f, st.d, sc.text, sc.room);
  return {r.out,     r.consumed,    r.failed(), r.failed() ? r.err_no : 0,
          r.err_len, r.subst_count, r.char_len};
}

// The same text in pieces shorter than the fast path needs, resuming where each call stopped
// (an incomplete character at a piece's end comes again at the front of the next piece).
outcome in_short_pieces(vuk_converter f, setup& st, const scenario& sc) {
  outcome o;
  std::uint32_t room = sc.room;
  std::size_t pos = 0;
  while (pos < sc.text.size()) {
    const std::size_t len = std::min<std::size_t>(short_piece, sc.text.size() - pos);
    const std::size_t piece_end = pos + len;
    const call_result r =
        run(f, st.d, std::span<const std::uint8_t>(sc.text).subspan(pos, len), room);
    o.out.insert(o.out.end(), r.out.begin(), r.out.end());
    o.consumed += r.consumed;
    o.substitutions += r.subst_count;  // a stopped call counts what it got past
    o.char_len = r.char_len;
    pos += r.consumed;
    room -= r.written;
    const bool cut_by_the_piece = r.err_no == CV_EINVAL && piece_end < sc.text.size();
    if (r.failed() && !cut_by_the_piece) {
      o.failed = true;
      o.err_no = r.err_no;
      o.err_len = r.err_len;
      return o;
    }
  }
  return o;
}

TEST(PlainPairs, TheFastPathGivesWhatTheRulesGive) {
  std::mt19937 rng(1222);
  for (const std::string& name : built_converter_names()) {
    const vuk_converter f = find_converter(name);
    for (int i = 0; i < 40; ++i) {
      const scenario sc = make_scenario(rng, source_of(name));
      setup fast{name, sc};
      setup slow{name, sc};
      const outcome a = one_call(f, fast, sc);
      const outcome b = in_short_pieces(f, slow, sc);
      SCOPED_TRACE(name + " case " + std::to_string(i));
      ASSERT_EQ(to_hex(a.out), to_hex(b.out));
      ASSERT_EQ(a.consumed, b.consumed);
      ASSERT_EQ(a.failed, b.failed);
      ASSERT_EQ(a.err_no, b.err_no);
      ASSERT_EQ(a.err_len, b.err_len);
      ASSERT_EQ(a.substitutions, b.substitutions);
      ASSERT_EQ(a.char_len, b.char_len);
    }
  }
}

}  // namespace
