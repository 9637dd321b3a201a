// The substitution policy of the extended converters, and the state they add to a call.
#pragma once

#include <cstdint>

#include "frame/conv_desc.h"
#include "frame/loop.h"
#include "usertable/user_table.h"

namespace vuk::usertable {

// A call of an extended converter: the table, the diversion flag and the substitute string are
// taken before the first character, even for an empty call.
struct extended_state : frame::call_state {
  const conv_option* option;
  const user_conv_table* table;
  bool udc_flag_set;
  std::uint8_t subst_string_len;
  std::uint8_t subst_string[2];
  slice_ends double_slices;

  extended_state(conv_desc* d, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                 std::uint8_t** outbuf, std::uint32_t* outbytesleft, bool reads_ext_table)
      : call_state(d, inbuf, inbytesleft, outbuf, outbytesleft, reads_ext_table), option(d->option),
        table(select_user_table(d)), udc_flag_set(d->cs->udc_flag == 1),
        subst_string_len(0), subst_string{0, 0} {
    // At most two bytes before the NUL; a third byte is never read.
    const std::uint8_t* str = option->subst_string;
    if (str[0] != 0) {
      subst_string[0] = str[0];
      subst_string_len = 1;
      if (str[1] != 0) {
        subst_string[1] = str[1];
        subst_string_len = 2;
      }
    }
  }

  // The pair sends its user-defined area to the policy: udc_flag 1 and table_mode 2, the latter
  // read at each such character.
  bool udc_diverted() const { return udc_flag_set && desc->cs->table_mode == 2; }
};

enum class output_family { euc, shift_jis };

// An unconvertible source character of n bytes at the input position: written as the policy
// says, dropped, or refused. Every outcome but a stop consumes and counts it. Always inlined: a
// call would take the address of the driver's state and keep its in/out values out of registers.
template <output_family family>
[[nodiscard, gnu::always_inline]] inline bool substitute(extended_state& s, std::uint32_t n) {
  const std::uint32_t policy = s.option->subst_policy;
  if (policy == SP_SKIP) {
    ++s.subst_count;
    s.consume(n);
    return true;
  }
  if (policy == SP_REFUSE) return s.stop(CV_EREFUSED, n);
  if (policy == SP_SUB_STRING && n >= 2) {
    const frame::out_bytes str{s.subst_string_len, {s.subst_string[0], s.subst_string[1], 0}};
    if (!s.write(str, n)) return false;
    ++s.subst_count;
    return true;
  }
  const bool caller_byte = policy == SP_SUB_BYTE || policy == SP_SUB_STRING;
  const std::uint8_t c = caller_byte ? s.option->subst_byte : s.subst_char;
  const bool as_kana = family == output_family::euc && s.option->subst_byte_kind == SUBST_KIND_KANA;
  if (!s.write(as_kana ? frame::bytes(0x8E, c) : frame::bytes(c), n)) return false;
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
