/*
 * Resolves a conversion's target name to its byte classes and, where one applies, a reading of its
 * characters, then judges bytes against both. The byte classes settle length and trail bytes
 * first; the reading, when there is one, then decides whether that code is assigned. Substitutes
 * are turned into the bytes that would be written and put through the same test. Results are
 * message text, with an empty string for success.
 */
#include "host/target_code.h"

#include <string_view>
#include <vector>

#include "frame/conv_desc.h"
#include "frame/loop.h"
#include "host/user_table_text.h"
#include "usertable/subst_policy.h"

namespace vuk::host {

target_code_set find_target_code_set(std::string_view name, bool exact, bool form_area) {
  target_code_set t;
  const named_code_set* cs = find_named_code_set(name);
  // An unknown name returns the set with form still null; the two checks below dereference form,
  // so a caller must test it first.
  if (cs == nullptr) return t;
  t.name = exact ? cs->name : cs->form->name;
  t.form = cs->form;
  if (exact || form_area) t.reading = find_legacy_reading(name, form_area);
  return t;
}

std::string why_not_one_character(const target_code_set& t, std::span<const std::uint8_t> code) {
  if (code.empty()) return "no bytes";
  const code_set_defaults& form = *t.form;
  const bool euc = !form.shift_jis_family;
  const std::uint8_t b = code[0];
  const std::string first = hex_text(code.first(1));
  std::size_t length = 0;
  switch (form.byte_class[b]) {
  case BC_SINGLE:
  case BC_SINGLE_X:
    length = 1;
    break;
  case BC_KANA:
    length = euc ? 2 : 1;
    break;
  case BC_DOUBLE:
    length = 2;
    break;
  case BC_TRIPLE:
    // so has no SS3 characters; its converters refuse the SS3 byte.
    if (euc && std::string_view{form.name} != "so") length = 3;
    break;
  default:
    break;
  }
  // Length 0 covers both a byte of no listed class and a BC_TRIPLE lead that this form does not
  // take.
  if (length == 0) return first + " starts no character";
  static constexpr const char* sizes[] = {"", "one-byte", "two-byte", "three-byte"};
  if (code.size() < length) return first + " starts a " + sizes[length] + " character";
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t f = code[i];
    const bool valid = !euc                            ? frame::valid_sjis_trail(f)
                       : form.byte_class[b] == BC_KANA ? f >= 0xA1 && f <= 0xDF
                                                       : frame::valid_euc_byte(f);
    // The message quotes the bytes accepted so far: 8F A2 20 in a three-byte EUC form gives "20
    // cannot follow 8F A2".
    if (!valid) return hex_text(code.subspan(i, 1)) + " cannot follow " + hex_text(code.first(i));
  }
  if (code.size() > length)
    return "more than one character (" + hex_text(code.first(length)) + " is one)";
  if (t.reading.codec != nullptr) {
    // By here code is exactly length bytes, so a scan that stops at a shorter character also means
    // that the whole code is unassigned.
    const legacy_scan s = scan_legacy(t.reading, code.data(), code.size());
    if (s.status != legacy_scan::ok || s.length != code.size()) return "no character has that code";
  }
  return {};
}

std::string check_substitutes(const unicode_policy& p, const target_code_set& t) {
  using bytes_t = std::vector<std::uint8_t>;
  using usertable::subst_source;
  static constexpr const char* names[] = {"the substitute character", "the substitute byte",
                                          "the substitute string"};
  // What the policy writes for a single byte, then for a multi-byte character; each field once.
  bool checked[3] = {};
  for (const bool multi_byte : {false, true}) {
    const usertable::subst_decision d =
        usertable::decide_substitute(p.extended, p.policy, p.subst_byte_kind, multi_byte);
    // The enum's value indexes both arrays, so names must keep the order of subst_source, and a
    // further source needs both arrays enlarged.
    const auto source = static_cast<std::size_t>(d.source);
    if (d.action != usertable::subst_decision::write || checked[source]) continue;
    checked[source] = true;
    const bool is_string = d.source == subst_source::subst_string;
    const std::uint8_t byte = d.source == subst_source::subst_byte ? p.subst_byte : p.subst_char;
    // A kana byte is written after SS2 toward EUC.
    const bool ss2 = d.kana && !t.form->shift_jis_family;
    bytes_t bytes;
    if (is_string) {
      // The size bound comes first because a string that fills the field may have no NUL.
      for (std::size_t i = 0; i < sizeof p.subst_string && p.subst_string[i] != '\0'; ++i)
        bytes.push_back(static_cast<std::uint8_t>(p.subst_string[i]));
      if (bytes.empty()) continue;  // writes nothing
    } else {
      if (ss2) bytes.push_back(0x8E);
      bytes.push_back(byte);
    }
    const std::string why = why_not_one_character(t, bytes);
    if (why.empty()) continue;
    // The message quotes the byte as the policy holds it: a kana B1 toward EUC is tested as 8E B1
    // but named as B1.
    std::string text =
        std::string{names[source]} + " " + hex_text(is_string ? bytes : bytes_t{byte});
    if (!is_string && ss2) text += " (a kana byte, written after SS2 as " + hex_text(bytes) + ")";
    return text + " is not a character of " + t.name + ": " + why;
  }
  return {};
}

}  // namespace vuk::host
