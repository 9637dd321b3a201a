// Basic converter uj -> sj, the reference member of the converters from the EUC family.
// The SS3 row 0xFE goes back to the first half of lead 0xFC ahead of the user-defined area;
// udc_mode 1 leaves rows 85 and 86 (leads 0xF5, 0xF6) unconverted.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool udc_mode_1) {
  return !((lead == 0xF5 || lead == 0xF6) && udc_mode_1);
}
constexpr euc_rules rules{.ss3 = ss3_rule::converted, .plain = plain_leads_where(standard_lead)};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if ((lead == 0xF5 || lead == 0xF6) && s.udc_mode == 1) return substitute();
  return emit(euc_to_sjis(lead, trail));
}

decision three_byte(const call_state& s, std::uint8_t row, std::uint8_t cell) {
  if (row == 0xFE) return emit(ss3_row_fe_to_sjis(cell));
  if (s.in_udc_area(row)) return emit(euc_udc_to_sjis(row, cell, s.udc_shift_to_sjis, code_set_uj));
  return substitute();
}
}  // namespace

extern "C" std::uint64_t vukbujsj(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_euc_source<double_byte, rules, three_byte>(desc, inbuf, inbytesleft, outbuf,
                                                              outbytesleft);
}
