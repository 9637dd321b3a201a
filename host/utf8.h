// UTF-8 as a source and a target: the host converts between UTF-8 and a code set itself, through
// the code set's Unicode reading (unicode_tables.h), with no converter of the module. The same
// descriptor fields report a stop as the module's converters do (err_no, err_len), so callers
// see one set of rules: invalid input is EILSEQ, a character cut at the end of the input EINVAL,
// a full output E2BIG, and an unconvertible character goes to the substitution policy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/conv_desc.h"
#include "host/piece_feed.h"

namespace vuk::host {

// Whether a name means UTF-8 ("UTF-8", "UTF8", any case).
bool is_utf8_name(std::string_view name);

// The ASCII bytes that a direction copies as they are: all but a few (0x5C and 0x7E from
// SHIFT_JIS), which a run of eight bytes at a time is tested for word-wise.
struct ascii_plain {
  std::array<bool, 128> byte{};
  std::array<std::uint64_t, 4> others{};  // each byte that is not plain, in all eight places
  std::size_t other_count = 0;            // above 4: no word-wise test
};

// The flat tables of one code set's Unicode reading. A character's bytes are packed into one
// word: the bytes in output order from the lowest byte up, their count in the top byte; 0 is no
// character.
struct unicode_codec {
  const char* name;  // the repertoire, "SHIFT_JIS" …
  bool euc;
  bool form_area = false;  // with the user-defined area of the name's form (repertoire_data)
  // Toward UTF-8: single bytes, two-byte characters by lead (SS2 kana under 0x8E), SS3
  // characters by row. A null row holds nothing.
  std::array<std::uint32_t, 256> single{};
  std::array<const std::uint32_t*, 256> by_lead{};
  std::array<const std::uint32_t*, 256> by_ss3_row{};
  // From Unicode: by code point >> 8, each page 256 packed codes.
  std::array<const std::uint32_t*, 256> by_page{};
  // The ASCII bytes that stay themselves toward UTF-8 and from it, copied in runs.
  ascii_plain ascii_to_utf8;
  ascii_plain ascii_from_utf8;
  std::vector<std::unique_ptr<std::array<std::uint32_t, 256>>> rows;
};

// The codec of a repertoire named by its name or a code set's name or alias ("EUC-JP-MS", "uj",
// "CP932"), built once; null when the name has no Unicode reading. `form_area`: with the
// user-defined area of the name's form where the name leaves it out (SHIFT_JIS, EUC-JP), as the
// forms' rules read them.
const unicode_codec* find_unicode_codec(std::string_view name, bool form_area = false);
// Whether find_unicode_codec finds one for the name, without building it.
bool has_unicode_reading(std::string_view name);
// The code set (short name) whose bytes a repertoire uses: "uj" for EUC-JP-MS.
const char* code_set_of_repertoire(std::string_view name);

enum class unicode_direction { from_utf8, to_utf8, utf8_to_utf8, legacy_to_legacy, utf16 };

// What a SS3 character of an EUC source is, as the module's converters treat it.
enum class ss3_reading { converted, substituted, rejected };

// The substitution rules of one open conversion, as the module's converters have them: the
// basic converters' subst_char, or the extended converters' policy (conv_desc.h's SP_*).
struct unicode_policy {
  bool extended = false;
  std::uint32_t policy = SP_SUB_CHAR;
  std::uint8_t subst_char = '?';
  std::uint8_t subst_byte = '?';
  std::uint8_t subst_byte_kind = 0;
  // SP_SUB_STRING: one character of the target, up to 4 bytes (of UTF-8) before the NUL.
  char subst_string[5] = {};
  std::size_t subst_string_length() const {
    std::size_t n = 0;
    while (n < sizeof subst_string && subst_string[n] != '\0') ++n;
    return n;
  }
  // The names' exact code sets (VUK_NAMED): a well-formed code that the code set leaves empty is
  // invalid input, as between the two families, and not for the policy.
  bool empty_codes_invalid = false;
  // The forms' rules (VUK_BASIC, VUK_RULES): SHIFT_JIS and EUC-JP read with the user-defined
  // area of their forms sj and uj, as between the two families.
  bool form_area = false;
};

// The bytes of one substitute as the target writes it: at most one character (4 bytes of UTF-8).
struct substitute_bytes {
  std::uint8_t length = 0;
  std::array<std::uint8_t, 4> b{};
};

// The policy (usertable/subst_policy.h) worked out for the target once: what an unconvertible
// character of one byte, and of more, becomes.
struct substitute_plan {
  enum action { write, skip, refuse };
  action single = write;
  action multi = write;
  substitute_bytes single_bytes;
  substitute_bytes multi_bytes;
};

// How the host reads a code set's bytes: its Unicode tables, its byte classes, its SS3 rule.
struct legacy_reading {
  const unicode_codec* codec = nullptr;
  const std::uint16_t* byte_class = nullptr;
  ss3_reading ss3 = ss3_reading::converted;
};

// By any name find_unicode_codec takes; codec null when none.
legacy_reading find_legacy_reading(std::string_view name, bool form_area = false);

// One character of the code set at p (n bytes there): its length and UTF-8 (packed), or why not.
struct legacy_scan {
  enum status_t { ok, unmapped, invalid, cut } status;
  std::size_t length;  // ok, unmapped: the character's; invalid: the bytes refused; cut: n
  std::uint32_t utf8;  // ok: packed as in unicode_codec
};
legacy_scan scan_legacy(const legacy_reading& r, const std::uint8_t* p, std::size_t n);

// Whether the n bytes at p, a character that the input ends inside, already show that no
// character can come of them: SS3 and a byte that no SS3 character has after it (8F 41; with a
// reading that holds SS3 characters, also a row that it leaves empty). `byte_class` is the
// source's; `reading` may be null.
bool cannot_complete(const std::uint16_t* byte_class, const legacy_reading* reading,
                     const std::uint8_t* p, std::size_t n);

// The code point of a packed UTF-8 character.
std::uint32_t unpack_utf8(std::uint32_t packed);

struct to_utf8_blocks;  // utf8_blocks.h
struct from_utf8_blocks;

struct unicode_conversion {
  unicode_direction direction = unicode_direction::utf8_to_utf8;
  legacy_reading legacy;  // the code set's side; codec null between UTF-8 and UTF-8
  substitute_plan plan;
  bool empty_codes_invalid = false;  // see unicode_policy
  bool bom_pending = false;          // a byte order mark still to be written before the output
  const to_utf8_blocks* blocks = nullptr;         // toward UTF-8: the block path's table
  const from_utf8_blocks* from_blocks = nullptr;  // from UTF-8: the block path's table
  // legacy_to_legacy (host/legacy_pair.h): the target's reading, whether the two names are one
  // (each character written as it came), and the pair's code-to-code table, shared.
  legacy_reading target;
  bool copy = false;
  const struct legacy_pair_table* pair = nullptr;
  // A stateful side (host/iso2022jp.h): its shift states and how each side reads and writes.
  std::shared_ptr<struct iso2022_conversion> iso2022;
  // utf16 (host/utf16.h): the two sides' forms and the source's byte order once read. `legacy`
  // is then the source's reading and `target` the target's, each null unless a code set.
  std::shared_ptr<struct utf16_sides> utf16;
};

struct unicode_open_result {
  std::unique_ptr<unicode_conversion> conversion;  // null: see code and error
  int code = 0;
  std::string error;
  std::string unknown_name;  // set when a name is no code set with a Unicode reading
};

// A conversion where `to` or `from` is UTF-8 (the other side any name with a Unicode reading).
unicode_open_result open_unicode(std::string_view to, std::string_view from,
                                 const unicode_policy& policy, bool write_bom);

// Converts as feed_in_pieces does, storing err_no and err_len in d on a stop. `at_start`: the
// input begins the stream, where a byte order mark is dropped.
feed_result convert_unicode(unicode_conversion& c, conv_desc& d, bool at_start,
                            const std::uint8_t*& in, std::size_t& in_left, std::uint8_t*& out,
                            std::size_t& out_left);

// Length of the UTF-8 character at p (1-4), or 0 when p does not start a valid one in n bytes;
// *cut is set when the n bytes are a valid beginning that the input ends inside, and
// *code_point to the character's.
std::size_t utf8_length(const std::uint8_t* p, std::size_t n, bool* cut = nullptr,
                        std::uint32_t* code_point = nullptr);

}  // namespace vuk::host
