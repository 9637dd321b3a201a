// Extended converter sj -> uj, the reference member of the extended converters from the
// Shift-JIS family: vukbsjuj's rules behind the user table, with the policy at every substitute
// and the diversion of the user-defined area ahead of its edge test. The row 0xFE rule still
// comes first and keeps its result.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;
using vuk::usertable::extended_state;

constexpr edge_row edge = edge_with_second(33, 20, 43, 2, /*odd_excludes=*/false);
// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool udc_mode_1) {
  return lead < 0xF0 && !(lead == 0xEB && udc_mode_1);
}
constexpr sjis_extended_rules rules{.takes_triple_entries = true,
                                    .plain = plain_leads_where(standard_lead)};

decision double_byte(const extended_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (lead == 0xFC && trail <= 0x9E) return emit(sjis_fc_to_ss3_row_fe(trail));
  if (s.in_udc_area(lead)) {
    if (s.udc_diverted() || s.edge_excluded(lead, trail, edge)) return substitute();
    return emit(s.udc_to_euc(lead, trail, code_set_uj));
  }
  if (lead >= 0xF0) return substitute();
  if (lead == 0xEB && s.udc_mode == 1) return substitute();
  return emit(sjis_to_euc(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukesjuj(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_extended_sjis_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf,
                                                      outbytesleft);
}
