// Basic converter uj -> ms. The pair's lists come first: a two-byte pair list and a substitution
// list for double-byte characters, a pair list keyed by SS3 row and cell for three-byte ones
// (JIS X 0212 characters that ms holds in its vendor rows). Then rows 9-15 and 85-94, which ms
// holds differently, are substituted. Two-byte characters are never tested against the area.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) {
  return lead < 0xF5 && !(lead >= 0xA9 && lead <= 0xAF);
}
constexpr euc_rules rules{
    .ss3 = ss3_rule::converted,
    .plain = plain_leads_where(standard_lead,
                               {ext_layout::uj_ms_from_two_byte, ext_layout::uj_ms_substituted}),
    .reads_ext_table = true};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (const auto* e = ext_find(s.ext_block, ext_layout::uj_ms_from_two_byte, lead, trail))
    return emit(ext_output(e));
  if (ext_find(s.ext_block, ext_layout::uj_ms_substituted, lead, trail)) return substitute();
  if ((lead >= 0xA9 && lead <= 0xAF) || lead >= 0xF5) return substitute();
  return emit(euc_to_sjis(lead, trail));
}

decision three_byte(const call_state& s, std::uint8_t row, std::uint8_t cell) {
  if (const auto* e = ext_find(s.ext_block, ext_layout::uj_ms_from_three_byte, row, cell))
    return emit(ext_output(e));
  if (s.in_udc_area(row)) return emit(s.udc_to_sjis(row, cell, code_set_uj));
  return substitute();
}
}  // namespace

extern "C" std::uint64_t vukbujms(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_euc_source<double_byte, rules, three_byte>(desc, inbuf, inbytesleft, outbuf,
                                                              outbytesleft);
}
