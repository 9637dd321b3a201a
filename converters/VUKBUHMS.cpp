// Basic converter uh -> ms. As uh -> sj, with the pair's lists consulted only for leads below
// 0xF5 outside the user-defined area, then rows 9-15, which ms holds differently, substituted.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) {
  return lead < 0xF5 && !(lead >= 0xA9 && lead <= 0xAF);
}
constexpr euc_rules rules{
    .ss3 = ss3_rule::substituted,
    .plain =
        plain_leads_where(standard_lead, {ext_layout::uh_ms_mapped, ext_layout::uh_ms_substituted}),
    .reads_ext_table = true};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (s.in_udc_area(lead)) return emit(s.udc_to_sjis(lead, trail, code_set_uh));
  if (lead >= 0xF5) return substitute();
  if (const auto* e = ext_find(s.ext_block, ext_layout::uh_ms_mapped, lead, trail))
    return emit(ext_output(e));
  if (ext_find(s.ext_block, ext_layout::uh_ms_substituted, lead, trail)) return substitute();
  if (lead >= 0xA9 && lead <= 0xAF) return substitute();
  return emit(euc_to_sjis(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukbuhms(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_euc_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf, outbytesleft);
}
