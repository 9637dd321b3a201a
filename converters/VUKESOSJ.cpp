// Extended converter so -> sj: vukbsosj's rules behind the user table, with the policy at every
// substitute and the diversion for the user-defined area. The SS3 byte is invalid before any
// lookup.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;
using vuk::usertable::extended_state;

// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) { return lead < 0xF5; }
constexpr euc_rules rules{.ss3 = ss3_rule::rejected,
                          .plain =
                              plain_leads_where(standard_lead, {ext_layout::sj_so_substituted}),
                          .reads_ext_table = true};

decision double_byte(const extended_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (s.in_udc_area(lead)) {
    if (s.udc_diverted()) return substitute();
    return emit(s.udc_to_sjis(lead, trail, code_set_so));
  }
  if (lead >= 0xF5) return substitute();
  if (ext_find(s.ext_block, ext_layout::sj_so_substituted, lead, trail)) return substitute();
  return emit(euc_to_sjis(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukesosj(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_extended_euc_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf,
                                                     outbytesleft);
}
