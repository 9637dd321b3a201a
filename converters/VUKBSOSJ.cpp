// Basic converter so -> sj. so has no three-byte characters: its SS3 byte is invalid. The
// user-defined area (two-byte rows) comes first, then rows 85-94 are substituted, then the
// pair's substitution list names the characters sj lacks.
#include "converters/converter.h"

namespace {
using namespace vuk::frame;
using namespace vuk::drivers;

// Every character of these leads takes the standard transform, unless the call's area, lists or
// table claim the lead.
constexpr bool standard_lead(std::uint8_t lead, bool) { return lead < 0xF5; }
constexpr euc_rules rules{.ss3 = ss3_rule::rejected,
                          .plain =
                              plain_leads_where(standard_lead, {ext_layout::sj_so_substituted}),
                          .reads_ext_table = true};

decision double_byte(const call_state& s, std::uint8_t lead, std::uint8_t trail) {
  if (s.in_udc_area(lead)) return emit(s.udc_to_sjis(lead, trail, code_set_so));
  if (lead >= 0xF5) return substitute();
  if (ext_find(s.ext_block, ext_layout::sj_so_substituted, lead, trail)) return substitute();
  return emit(euc_to_sjis(lead, trail));
}
}  // namespace

extern "C" std::uint64_t vukbsosj(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                                  std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  return run_basic_euc_source<double_byte, rules>(desc, inbuf, inbytesleft, outbuf, outbytesleft);
}
