// Basic converter sj -> uj, the reference member of the converters from the Shift-JIS family.
// Only this pair sends the first half of lead 0xFC to the SS3 row 0xFE, ahead of the user-defined
// area, and only this pair converts leads 0xEB-0xEF (rows 85-94); udc_mode 1 leaves 0xEB out.
// A substitute is counted before its room test and leaves char_len at 1.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

constexpr edge_row edge = edge_with_second(33, 20, 43, 2, /*odd_excludes=*/false);
// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool udc_mode_1) {
  return lead < 0xF0 && !(lead == 0xEB && udc_mode_1);
}
constexpr sjis_basic_rules rules{.subst = {.counted_before_room = true, .char_len_after = 1},
                                 .plain = plain_leads_where(standard_lead)};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (lead == 0xFC && trail <= 0x9E) return emit(sjis_fc_to_ss3_row_fe(trail));
  if (s.in_udc_area(lead)) {
    if (s.edge_excluded(lead, trail, edge)) return substitute();
    return emit(sjis_udc_to_euc(lead, trail, s.udc_shift_to_euc, code_set_uj));
  }
  if (lead >= 0xF0) return substitute();
  if (lead == 0xEB && s.udc_mode == 1) return substitute();
  return emit(sjis_to_euc(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukbsjuj(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_sjis_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf, outbytesleft);
}
