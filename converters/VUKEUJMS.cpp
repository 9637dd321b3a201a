// Extended converter uj -> ms: vukbujms's rules behind the user table, with the policy at every
// substitute and the diversion for SS3 rows of the user-defined area. The lists still come before
// the area: a three-byte pair-list hit converts even a diverted row, and stores char_len 2 only
// once its bytes are written.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;
using vuk::usertable::extended_state;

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

decision double_byte(const extended_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (const auto* e = ext_find(s.ext_block, ext_layout::uj_ms_from_two_byte, lead, trail))
    return emit(ext_output(e));
  if (ext_find(s.ext_block, ext_layout::uj_ms_substituted, lead, trail)) return substitute();
  if ((lead >= 0xA9 && lead <= 0xAF) || lead >= 0xF5) return substitute();
  return emit(euc_to_sjis(lead, trail));
}

decision three_byte(const extended_state& s, std::uint8_t row, std::uint8_t cell) {
  if (const auto* e = ext_find(s.ext_block, ext_layout::uj_ms_from_three_byte, row, cell))
    return emit(ext_output(e)).storing_char_len_on_write(2);
  if (s.in_udc_area(row)) {
    if (s.udc_diverted()) return substitute();
    return emit(s.udc_to_sjis(row, cell, code_set_uj)).storing_char_len(2);
  }
  return substitute();
}
}  // namespace

extern "C" std::uint64_t vukeujms(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_extended_euc_source<double_byte, rules, three_byte>(desc, inbuf, inbytesleft, outbuf,
                                                                 outbytesleft);
}
