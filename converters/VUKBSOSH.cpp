// Basic converter so -> sh. Unlike its siblings it tests the row before the area: a lead below
// 0xF5 always takes the standard transform, even inside the user-defined area. The SS3 byte is
// invalid.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) { return lead < 0xF5; }
constexpr euc_rules rules{.ss3 = ss3_rule::rejected, .plain = plain_leads_where(standard_lead)};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (lead < 0xF5) return emit(euc_to_sjis(lead, trail));
  if (s.in_udc_area(lead)) return emit(s.udc_to_sjis(lead, trail, code_set_so));
  return substitute();
}
}  // namespace

extern "C" std::uint64_t vukbsosh(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_euc_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf, outbytesleft);
}
