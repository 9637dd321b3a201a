// Basic converter sh -> uj: as sh -> so with the user-defined area in SS3 rows. Its edge test
// compares with 8 where others compare with 20. A substitute is counted before its room test and
// leaves char_len at 1.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

constexpr edge_row edge = edge_without_second(33, 8, /*odd_excludes=*/false);
// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) { return lead < 0xEB; }
constexpr sjis_basic_rules rules{.subst = {.counted_before_room = true, .char_len_after = 1},
                                 .plain = plain_leads_where(standard_lead)};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (s.in_udc_area(lead)) {
    if (s.edge_excluded(lead, trail, edge)) return substitute();
    return emit(s.udc_to_euc(lead, trail, code_set_uj));
  }
  if (lead >= 0xEB) return substitute();
  return emit(sjis_to_euc(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukbshuj(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_sjis_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf, outbytesleft);
}
