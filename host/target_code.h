// Whether bytes that a conversion is told to write are one whole character of its target: the
// substitutes of the policies and the targets of a user table, which the converters write as
// they are given. The host checks them when a conversion is opened, so that no option or table
// makes it write bytes that are invalid under the target's name.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/default_tables.h"
#include "host/utf8.h"

namespace vuk::host {

// What the target holds: under the names' exact code sets (VUK_NAMED) what the name's Unicode
// reading holds; on the forms' rules (VUK_BASIC, VUK_RULES), with no reading, every code that
// the form's byte classes make one character (the forms write codes that no glibc charset
// has, the user-defined area and rows 85-94 of sj among them).
struct target_code_set {
  std::string name;                         // for messages: "EUC-JP", "sj"
  const code_set_defaults* form = nullptr;  // byte classes and family
  legacy_reading reading;                   // codec null: the form's well-formed codes
};

// The target of a conversion to `name` (a code set's name or alias, not UTF-8): its reading
// under the exact code sets, its form otherwise. `form_area` as find_legacy_reading has it.
target_code_set find_target_code_set(std::string_view name, bool exact, bool form_area = false);

// Empty when `code` is one whole character of `t`; else why not, without the bytes' name ("A4
// starts a two-byte character", "EUC-JP has no character there").
std::string why_not_one_character(const target_code_set& t, std::span<const std::uint8_t> code);

// Empty when every substitute that `p` writes toward `t` is one whole character of it (an
// empty substitute string writes nothing and is one); else what is wrong, naming the
// substitute and its bytes: "the substitute byte A4 is not a character of EUC-JP: A4 starts a
// two-byte character". The substitutes are those that the policy (usertable/subst_policy.h)
// writes for a one-byte and a multi-byte character; a byte of SUBST_KIND_KANA is written after
// SS2 toward EUC.
std::string check_substitutes(const unicode_policy& p, const target_code_set& t);

}  // namespace vuk::host
