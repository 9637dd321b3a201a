// Basic converter uj -> sh. sh lacks rows 85-94, so leads 0xF5 and above are substituted
// whatever udc_mode holds; SS3 characters convert only in the user-defined area, row 0xFE
// included, and have no rule of their own for row 0xFE.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) { return lead < 0xF5; }
constexpr euc_rules rules{.ss3 = ss3_rule::converted, .plain = plain_leads_where(standard_lead)};

decision double_byte(const call_state&, std::uint8_t lead, std::uint8_t trail) {
  if (lead >= 0xF5) return substitute();
  return emit(euc_to_sjis(lead, trail));
}

decision three_byte(const call_state& s, std::uint8_t row, std::uint8_t cell) {
  if (s.in_udc_area(row)) return emit(s.udc_to_sjis(row, cell, code_set_uj));
  return substitute();
}
}  // namespace

extern "C" std::uint64_t vukbujsh(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_euc_source<double_byte, rules, three_byte>(desc, inbuf, inbytesleft, outbuf,
                                                              outbytesleft);
}
