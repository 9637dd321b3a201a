// Basic converter ms -> so. The ms vendor rows (8 to 15, 84, and 98 C1) are substituted; so holds
// the user-defined area in two-byte rows; leads 0xEB and above are substituted. The edge test has
// one condition for every base. The room is tested before a substitute is counted, and char_len
// stays 2.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

constexpr edge_row edge = edge_without_second(10, 20, /*odd_excludes=*/true);
// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) {
  return lead < 0xEB && !ms_vendor_lead(lead);
}
constexpr sjis_basic_rules rules{.subst = {.counted_before_room = false, .char_len_after = 2},
                                 .plain = plain_leads_where(standard_lead, {}, ms_plain_halves)};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (s.in_udc_area(lead)) {
    if (s.edge_excluded(lead, trail, edge)) return substitute();
    return emit(s.udc_to_euc(lead, trail, code_set_so));
  }
  if (lead >= 0xEB) return substitute();
  if (ms_fixed_row(lead, trail)) return substitute();
  return emit(sjis_to_euc(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukbmsso(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_sjis_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf, outbytesleft);
}
