// Extended converter uj -> sj, the reference member of the extended converters from the EUC
// family: vukbujsj's rules behind the user table, with the policy at every substitute. SS3 rows
// of the user-defined area go to the policy when the pair diverts them; row 0xFE never does.
// char_len becomes 2 for an SS3 character only when a transform takes it.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;
using vuk::usertable::extended_state;

// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool udc_mode_1) {
  return !((lead == 0xF5 || lead == 0xF6) && udc_mode_1);
}
constexpr euc_rules rules{.ss3 = ss3_rule::converted, .plain = plain_leads_where(standard_lead)};

decision double_byte(const extended_state& s, std::uint8_t lead, std::uint8_t trail) {
  if ((lead == 0xF5 || lead == 0xF6) && s.udc_mode == 1) return substitute();
  return emit(euc_to_sjis(lead, trail));
}

decision three_byte(const extended_state& s, std::uint8_t row, std::uint8_t cell) {
  if (row == 0xFE) return emit(ss3_row_fe_to_sjis(cell)).storing_char_len(2);
  if (s.in_udc_area(row)) {
    if (s.udc_diverted()) return substitute();
    return emit(s.udc_to_sjis(row, cell, code_set_uj)).storing_char_len(2);
  }
  return substitute();
}
}  // namespace

extern "C" std::uint64_t vukeujsj(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_extended_euc_source<double_byte, rules, three_byte>(desc, inbuf, inbytesleft, outbuf,
                                                                 outbytesleft);
}
