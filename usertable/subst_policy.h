// The substitution policy, decided in one place: what becomes of a source character that a
// conversion cannot convert. The module's extended converters (usertable/substitute.h) and the
// host's own conversions through Unicode (host/utf8.cpp) and its check of the substitutes at open
// (host/target_code.cpp) all ask it, so the three cannot drift apart. Constant expressions over
// the option fields: no allocation, nothing but the descriptor's header.
#pragma once

#include <cstdint>

#include "frame/conv_desc.h"

namespace vuk::usertable {

// The option field whose bytes a substitute is.
enum class subst_source : std::uint8_t { subst_char, subst_byte, subst_string };

struct subst_decision {
  enum action_t : std::uint8_t { write, skip, refuse };
  action_t action;
  subst_source source;  // write: the field written
  bool kana;            // write of a byte: a half-width kana byte, written after SS2 toward EUC

  // Done, the character counts as a substitution, whether written or dropped; a refusal stops
  // at it instead and counts nothing. (A write that finds no room stops too, uncounted.)
  constexpr bool counted() const { return action != refuse; }
  constexpr bool operator==(const subst_decision&) const = default;
};

// The decision for a character of one source byte (multi_byte false) or of more. The basic
// converters (extended false) write subst_char for each and take no kind. The extended ones
// follow subst_policy: SP_SUB_STRING writes the string for a multi-byte character only and
// subst_byte for a single byte; a value that is none of SP_* acts as SP_SUB_CHAR; a kana kind
// marks whichever byte is written.
[[nodiscard, gnu::always_inline]] constexpr subst_decision
decide_substitute(bool extended, std::uint32_t policy, std::uint8_t subst_byte_kind,
                  bool multi_byte) {
  using enum subst_source;
  if (!extended) return {subst_decision::write, subst_char, false};
  if (policy == SP_SKIP) return {subst_decision::skip, subst_char, false};
  if (policy == SP_REFUSE) return {subst_decision::refuse, subst_char, false};
  if (policy == SP_SUB_STRING && multi_byte) return {subst_decision::write, subst_string, false};
  const bool caller_byte = policy == SP_SUB_BYTE || policy == SP_SUB_STRING;
  return {subst_decision::write, caller_byte ? subst_byte : subst_char,
          subst_byte_kind == SUBST_KIND_KANA};
}

static_assert(decide_substitute(true, SP_SUB_STRING, 0, false).source == subst_source::subst_byte);
static_assert(decide_substitute(true, SP_SUB_STRING, SUBST_KIND_KANA, true) ==
              subst_decision{subst_decision::write, subst_source::subst_string, false});
static_assert(decide_substitute(true, 0, 0, true).source == subst_source::subst_char);
static_assert(!decide_substitute(false, SP_SUB_BYTE, SUBST_KIND_KANA, false).kana);
static_assert(decide_substitute(true, SP_SKIP, 0, true).counted());
static_assert(!decide_substitute(true, SP_REFUSE, 0, false).counted());

// The substitute string of the converters' three-byte field: the bytes before its NUL, at most
// two. The third byte is never read, so a field without a NUL writes its first two.
struct subst_string_bytes {
  std::uint8_t length;
  std::uint8_t b[2];
};

[[nodiscard, gnu::always_inline]] constexpr subst_string_bytes
read_subst_string(const std::uint8_t* field) {
  if (field[0] == 0) return {0, {0, 0}};
  if (field[1] == 0) return {1, {field[0], 0}};
  return {2, {field[0], field[1]}};
}

}  // namespace vuk::usertable
