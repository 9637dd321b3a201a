// Exhaustive checks of the basic converters over every two-byte input: the call contract holds
// for all 65536 lead/trail pairs, and a double-byte character converted by the standard
// transform comes back through the reverse converter.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "frame/ext_map_builder.h"
#include "tests/support/vuk_test.h"

namespace vuk::test {
namespace {

using frame::ext_entry;
using frame::ext_list_entries;
using frame::ext_pair;
namespace layout = frame::ext_layout;

struct named {
  const char* name;
  vuk_converter f;
};

#define NAMED(f)                                                                                   \
  named { #f, f }

// clang-format off
constexpr named basic_converters[] = {
    NAMED(vukbsjso), NAMED(vukbsjuh), NAMED(vukbmsso), NAMED(vukbmsuh), NAMED(vukbmsuj),
    NAMED(vukbshso), NAMED(vukbshuj), NAMED(vukbujsh), NAMED(vukbujms), NAMED(vukbuhsj),
    NAMED(vukbuhms), NAMED(vukbsosj), NAMED(vukbsosh), NAMED(vukbsoms)};
// clang-format on

// A descriptor with every rule in reach: an area with ragged edges (S odd, D odd), Shift-JIS
// leads above 0xFC marked double-byte, and, for the converters that read one, a block whose
// lists hold a few characters (and miss all others).
void busy_setup(test_desc& d, const char* name) {
  const bool from_sjis = source_of(name) == source::shift_jis;
  if (from_sjis)
    for (unsigned b = 0xFD; b <= 0xFF; ++b) d.src_class[b] = BC_DOUBLE;
  d.set_udc_area(from_sjis ? 0xF0 : 0xF5, from_sjis ? 0xF9 : 0xFE);
  d.set_bases(2, 1);
  const ext_entry sjis_keys[] = {{0x82, 0xA0, 0xA1, 0xA1}, {0x87, 0x40, 0xAD, 0xA1}};
  const ext_entry euc_keys[] = {{0xA4, 0xA2, 0x81, 0x40}, {0xA9, 0xA1, 0x87, 0x40}};
  const ext_entry ss3_keys[] = {{0xA2, 0xAF, 0xFA, 0x55}};
  const std::string_view pair = std::string_view(name).substr(4);
  frame::ext_build_result r;
  if (pair == "sjso" || pair == "sosj") {
    const std::span<const ext_entry> keys = pair == "sjso" ? std::span{sjis_keys} : euc_keys;
    const ext_list_entries lists[] = {{layout::sj_so_substituted, keys}};
    r = frame::build_ext_block(pair == "sjso" ? ext_pair::sj_so : ext_pair::so_sj, lists);
  } else if (pair == "msuh") {
    const ext_list_entries lists[] = {{layout::ms_uh_mapped, {sjis_keys, 1}},
                                      {layout::ms_uh_substituted, {sjis_keys + 1, 1}}};
    r = frame::build_ext_block(ext_pair::ms_uh, lists);
  } else if (pair == "uhms") {
    const ext_list_entries lists[] = {{layout::uh_ms_mapped, {euc_keys, 1}},
                                      {layout::uh_ms_substituted, {euc_keys + 1, 1}}};
    r = frame::build_ext_block(ext_pair::uh_ms, lists);
  } else if (pair == "msuj") {
    const ext_list_entries lists[] = {{layout::ms_uj_to_two_byte, {sjis_keys, 1}},
                                      {layout::ms_uj_to_three_byte, {sjis_keys + 1, 1}}};
    r = frame::build_ext_block(ext_pair::ms_uj, lists);
  } else if (pair == "ujms") {
    const ext_list_entries lists[] = {{layout::uj_ms_from_two_byte, {euc_keys, 1}},
                                      {layout::uj_ms_substituted, {euc_keys + 1, 1}},
                                      {layout::uj_ms_from_three_byte, ss3_keys}};
    r = frame::build_ext_block(ext_pair::uj_ms, lists);
  } else {
    // A converter that reads no block gets a one-byte one: a stray read shows under
    // AddressSanitizer.
    r.block.assign(1, 0);
  }
  ASSERT_EQ(r.error, "");
  d.set_ext_table(std::move(r.block));
}

// Every two-byte input, with room for any output and with one byte of room: the fixture checks
// the pointers, counts, stray writes and the result against err_no and err_len. udc_mode is read
// by none of these converters, so 1 must give exactly what 0 gives.
class basic_exhaustive : public ::testing::TestWithParam<named> {};

TEST_P(basic_exhaustive, every_two_byte_input_keeps_the_contract) {
  const named c = GetParam();
  test_desc d{source_of(c.name)};
  test_desc d1{source_of(c.name)};
  busy_setup(d, c.name);
  busy_setup(d1, c.name);
  d1.udc.udc_mode = 1;
  for (unsigned v = 0; v < 0x10000; ++v) {
    const std::array<std::uint8_t, 2> in{static_cast<std::uint8_t>(v >> 8),
                                         static_cast<std::uint8_t>(v)};
    d.desc.char_len = d1.desc.char_len = char_len_kept;
    d.desc.err_no = d1.desc.err_no = err_no_kept;
    const call_result r = run(c.f, d, in, 3);
    const call_result r1 = run(c.f, d1, in, 3);
    EXPECT_TRUE(r.result == r1.result && r.out == r1.out && r.consumed == r1.consumed &&
                r.err_no == r1.err_no && r.err_len == r1.err_len && r.char_len == r1.char_len)
        << "udc_mode 1 changes " << to_hex(in);
    (void)run(c.f, d, in, 1);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "at input " << to_hex(in);
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(all, basic_exhaustive, ::testing::ValuesIn(basic_converters),
                         [](const ::testing::TestParamInfo<named>& p) {
                           return std::string(p.param.name);
                         });

// One direction and its reverse. Every valid double-byte character that `forward` writes as two
// bytes (with no area and empty lists, the standard transform) must come back through
// `reverse`, except the characters whose image `reverse_substitutes` by design (the predicate
// takes the original character); those must come back as the substitute. `converted` and `skipped`
// pin how many there are.
struct round_trip {
  named forward;
  named reverse;
  int converted;
  int skipped;
  bool (*reverse_substitutes)(std::uint8_t b1, std::uint8_t b2);
};

void PrintTo(const round_trip& t, std::ostream* os) {
  *os << t.forward.name << " then " << t.reverse.name;
}

constexpr bool nothing(std::uint8_t, std::uint8_t) { return false; }
// Rows 8 (A8) and 84 (F4) and the one character D0 C3 (row 48, cell 35) go to the ms vendor rows
// 84 9F-FC, EA 9F-FC and 98 C1, which the converters from ms substitute.
constexpr bool ms_vendor_image(std::uint8_t lead, std::uint8_t trail) {
  return lead == 0xA8 || lead == 0xF4 || (lead == 0xD0 && trail == 0xC3);
}

// Leads 0x81-0x9F and 0xE0-0xEA, 188 trails each: 7896 characters; from ms less the vendor
// rows (94 + 3 x 188 + 94 + 94 + 1 = 847): 7049; sj -> uj also converts 0xEB-0xEF: 8836.
// EUC rows 1-84: 7896; to ms less rows 9-15: 7238; uj -> sj all 94 rows: 8836.
// clang-format off
const round_trip round_trips[] = {
    {NAMED(vukbsjso), NAMED(vukbsosj), 7896, 0, nothing},
    {NAMED(vukbsjuh), NAMED(vukbuhsj), 7896, 0, nothing},
    {NAMED(vukbmsso), NAMED(vukbsoms), 7049, 0, nothing},
    {NAMED(vukbmsuh), NAMED(vukbuhms), 7049, 0, nothing},
    {NAMED(vukbmsuj), NAMED(vukbujms), 7049, 0, nothing},
    {NAMED(vukbshso), NAMED(vukbsosh), 7896, 0, nothing},
    {NAMED(vukbshuj), NAMED(vukbujsh), 7896, 0, nothing},
    {NAMED(vukbsjuj), NAMED(vukbujsj), 8836, 0, nothing},
    {NAMED(vukbsosj), NAMED(vukbsjso), 7896, 0, nothing},
    {NAMED(vukbuhsj), NAMED(vukbsjuh), 7896, 0, nothing},
    {NAMED(vukbsoms), NAMED(vukbmsso), 7238, 189, ms_vendor_image},
    {NAMED(vukbuhms), NAMED(vukbmsuh), 7238, 189, ms_vendor_image},
    {NAMED(vukbujms), NAMED(vukbmsuj), 7238, 189, ms_vendor_image},
    {NAMED(vukbsosh), NAMED(vukbshso), 7896, 0, nothing},
    {NAMED(vukbujsh), NAMED(vukbshuj), 7896, 0, nothing},
    {NAMED(vukbujsj), NAMED(vukbsjuj), 8836, 0, nothing},
};
// clang-format on

class basic_round_trip : public ::testing::TestWithParam<round_trip> {};

TEST_P(basic_round_trip, standard_characters_come_back) {
  const round_trip t = GetParam();
  test_desc there{source_of(t.forward.name)};
  test_desc back{source_of(t.reverse.name)};
  int converted = 0;
  int skipped = 0;
  for (unsigned v = 0; v < 0x10000; ++v) {
    const std::array<std::uint8_t, 2> in{static_cast<std::uint8_t>(v >> 8),
                                         static_cast<std::uint8_t>(v)};
    if (there.src_class[in[0]] != BC_DOUBLE) continue;
    const call_result r = run(t.forward.f, there, in, 3);
    if (r.failed() || r.out.size() != 2) continue;  // invalid, substituted or three bytes
    ++converted;
    const call_result b = run(t.reverse.f, back, r.out, 2);
    if (t.reverse_substitutes(in[0], in[1])) {
      ++skipped;
      EXPECT_EQ(to_hex(b.out), "3F") << to_hex(in) << " -> " << to_hex(r.out);
      EXPECT_EQ(b.result, 1u);
    } else {
      EXPECT_EQ(to_hex(b.out), to_hex(in)) << "via " << to_hex(r.out);
      EXPECT_EQ(b.result, 0u);
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(converted, t.converted);
  EXPECT_EQ(skipped, t.skipped);
}

INSTANTIATE_TEST_SUITE_P(pairs, basic_round_trip, ::testing::ValuesIn(round_trips),
                         [](const ::testing::TestParamInfo<round_trip>& p) {
                           return std::string(p.param.forward.name) + "_" + p.param.reverse.name;
                         });

}  // namespace
}  // namespace vuk::test
