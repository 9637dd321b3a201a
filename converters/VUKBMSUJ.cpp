// Basic converter ms -> uj. Two pair lists, the two-byte one first, then the one whose outputs
// follow SS3 (JIS X 0212 characters of the vendor rows), both ahead of the ms vendor rows; the
// user-defined area goes to SS3 rows. A substitute is counted before its room test and leaves
// char_len at 1.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

constexpr edge_row edge = edge_without_second(33, 20, /*odd_excludes=*/false);
// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) {
  return lead < 0xEB && !ms_vendor_lead(lead);
}
constexpr sjis_basic_rules rules{
    .subst = {.counted_before_room = true, .char_len_after = 1},
    .plain = plain_leads_where(standard_lead,
                               {ext_layout::ms_uj_to_two_byte, ext_layout::ms_uj_to_three_byte},
                               ms_plain_halves),
    .reads_ext_table = true};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (s.in_udc_area(lead)) {
    if (s.edge_excluded(lead, trail, edge)) return substitute();
    return emit(s.udc_to_euc(lead, trail, code_set_uj));
  }
  if (lead >= 0xEB) return substitute();
  if (const auto* e = ext_find(s.ext_block, ext_layout::ms_uj_to_two_byte, lead, trail))
    return emit(ext_output(e));
  if (const auto* e = ext_find(s.ext_block, ext_layout::ms_uj_to_three_byte, lead, trail))
    return emit(bytes(0x8F, e[2], e[3]));
  if (ms_fixed_row(lead, trail)) return substitute();
  return emit(sjis_to_euc(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukbmsuj(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_sjis_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf, outbytesleft);
}
