// Basic converter sj -> so. As sj -> uj, but so holds its user-defined area in two-byte rows and
// lacks rows 85-94 and the SS3 row 0xFE: leads 0xEB and above are substituted, and the pair's
// substitution list names the characters so lacks. The room is tested before a substitute is
// counted, and char_len stays 2.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

constexpr edge_row edge = edge_with_second(10, 20, 20, 2, /*odd_excludes=*/true);
// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) { return lead < 0xEB; }
constexpr sjis_basic_rules rules{
    .subst = {.counted_before_room = false, .char_len_after = 2},
    .plain = plain_leads_where(standard_lead, {ext_layout::sj_so_substituted}),
    .reads_ext_table = true};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (s.in_udc_area(lead)) {
    if (s.edge_excluded(lead, trail, edge)) return substitute();
    return emit(s.udc_to_euc(lead, trail, code_set_so));
  }
  if (lead >= 0xEB) return substitute();
  if (ext_find(s.ext_block, ext_layout::sj_so_substituted, lead, trail)) return substitute();
  return emit(sjis_to_euc(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukbsjso(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_sjis_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf, outbytesleft);
}
