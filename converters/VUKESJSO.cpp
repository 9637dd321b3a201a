// Extended converter sj -> so: vukbsjso's rules behind the user table, with the policy at every
// substitute and the diversion ahead of the edge test. so has no three-byte characters, so a
// three-byte table entry makes the character unconvertible.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;
using vuk::usertable::extended_state;

constexpr edge_row edge = edge_with_second(10, 20, 20, 2, /*odd_excludes=*/true);
// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) { return lead < 0xEB; }
constexpr sjis_extended_rules rules{
    .takes_triple_entries = false,
    .plain = plain_leads_where(standard_lead, {ext_layout::sj_so_substituted}),
    .reads_ext_table = true};

decision double_byte(const extended_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (s.in_udc_area(lead)) {
    if (s.udc_diverted() || s.edge_excluded(lead, trail, edge)) return substitute();
    return emit(s.udc_to_euc(lead, trail, code_set_so));
  }
  if (lead >= 0xEB) return substitute();
  if (ext_find(s.ext_block, ext_layout::sj_so_substituted, lead, trail)) return substitute();
  return emit(sjis_to_euc(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukesjso(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_extended_sjis_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf,
                                                      outbytesleft);
}
