// The substitution policy of the extended converters, and the state they add to a call.
#pragma once

#include <cstdint>

#include "frame/conv_desc.h"
#include "frame/loop.h"
#include "usertable/subst_policy.h"
#include "usertable/user_table.h"

namespace vuk::usertable {

// A call of an extended converter: the table, the diversion flag and the substitute string are
// taken before the first character, even for an empty call.
struct extended_state : frame::call_state {
  const conv_option* option;
  const user_conv_table* table;
  bool udc_flag_set;
  subst_string_bytes subst_string;
  slice_ends double_slices;

  extended_state(conv_desc* d, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                 std::uint8_t** outbuf, std::uint32_t* outbytesleft, bool reads_ext_table)
      : call_state(d, inbuf, inbytesleft, outbuf, outbytesleft, reads_ext_table), option(d->option),
        table(select_user_table(d)), udc_flag_set(d->cs->udc_flag == 1),
        subst_string(read_subst_string(option->subst_string)) {}

  // The pair sends its user-defined area to the policy: udc_flag 1 and table_mode 2, the latter
  // read at each such character.
  bool udc_diverted() const { return udc_flag_set && desc->cs->table_mode == 2; }
};

enum class output_family { euc, shift_jis };

// An unconvertible source character of n bytes at the input position: written, dropped or
// refused as subst_policy.h decides. Every outcome but a stop consumes and counts it. Always
// inlined: a call would take the address of the driver's state and keep its in/out values out of
// registers.
template <output_family family>
[[nodiscard, gnu::always_inline]] inline bool substitute(extended_state& s, std::uint32_t n) {
  const subst_decision d =
      decide_substitute(true, s.option->subst_policy, s.option->subst_byte_kind, n >= 2);
  if (d.action == subst_decision::skip) {
    ++s.subst_count;
    s.consume(n);
    return true;
  }
  if (d.action == subst_decision::refuse) return s.stop(CV_EREFUSED, n);
  const subst_string_bytes& str = s.subst_string;
  frame::out_bytes out{str.length, {str.b[0], str.b[1], 0}};
  if (d.source != subst_source::subst_string) {
    const std::uint8_t c =
        d.source == subst_source::subst_byte ? s.option->subst_byte : s.subst_char;
    out = family == output_family::euc && d.kana ? frame::bytes(0x8E, c) : frame::bytes(c);
  }
  if (!s.write(out, n)) return false;
  ++s.subst_count;
  return true;
}

// A single byte of an extended converter that the user table has not decided: written through
// sb_table, or, where sb_table has no mapping, handed to `unmapped`, each family's own way of
// sending it to the policy.
template <typename Unmapped>
[[nodiscard]] bool single_byte_after_table(extended_state& s, std::uint8_t c, Unmapped unmapped) {
  const std::uint8_t v = s.sb_table[c];
  if (v == 0xFF) return unmapped(s);
  if (!s.write(frame::bytes(v), 1)) return false;
  s.char_len = 1;
  return true;
}

}  // namespace vuk::usertable
