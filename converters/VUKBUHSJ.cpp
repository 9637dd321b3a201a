// Basic converter uh -> sj. uh holds its user-defined area in two-byte rows, tested before rows
// 85-94, which are substituted; its SS3 characters are well-formed input but never converted.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) { return lead < 0xF5; }
constexpr euc_rules rules{.ss3 = ss3_rule::substituted, .plain = plain_leads_where(standard_lead)};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (s.in_udc_area(lead)) return emit(s.udc_to_sjis(lead, trail, code_set_uh));
  if (lead >= 0xF5) return substitute();
  return emit(euc_to_sjis(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukbuhsj(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_euc_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf, outbytesleft);
}
