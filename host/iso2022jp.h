// ISO-2022-JP and the two that Windows mail writes, CP50220 and CP50221: 7-bit code sets whose
// bytes mean what the last escape sequence chose. The host converts them itself, through the
// Unicode readings: the JIS X 0208 codes of ISO-2022-JP are EUC-JP's with the high bits off (so
// read by EUC-JP's reading, as glibc's iconv reads them), those of CP50220 and CP50221 are CP932's
// codes taken to JIS rows (so NEC row 13 and the IBM characters in NEC's rows 89 to 92 come
// along, and the user-defined area in rows 0x7F to 0x92, as nkf writes them).
//
// ISO-2022-JP holds ASCII (ESC ( B), JIS X 0201 Roman (ESC ( J, where 0x5C is YEN SIGN and 0x7E
// OVERLINE) and JIS X 0208 (ESC $ @ and ESC $ B). CP50220 and CP50221 read ESC ( J as ASCII, and
// half-width katakana after ESC ( I or between SO and SI; CP50221 writes them after ESC ( I,
// CP50220 as full-width katakana with a following voiced or semi-voiced mark joined, as nkf does.
//
// The shift state of both sides lives in the conversion and goes on from call to call; a flush
// writes the return to ASCII (and what CP50220 still holds back to join with a mark).
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "host/utf8.h"

namespace vuk::host {

// The canonical name of a stateful code set that `name` stands for ("ISO-2022-JP", "CP50220",
// "CP50221"), or null.
const char* iso2022_canonical(std::string_view name);
// Their names and aliases, for listing: {canonical, aliases, what it holds}.
struct iso2022_name {
  const char* name;
  const char* aliases;  // comma-separated
  const char* holds;
};
std::span<const iso2022_name> iso2022_names();

// A conversion from or to one of them (the other side UTF-8, any name with a Unicode reading, or
// one of them too), with the target's substitution rules; an error as open_unicode gives.
unicode_open_result open_iso2022(std::string_view to, std::string_view from,
                                 const unicode_policy& policy, bool write_bom);

// Converts as convert_unicode does (c.iso2022 is set).
feed_result convert_iso2022(unicode_conversion& c, conv_desc& d, bool at_start,
                            const std::uint8_t*& in, std::size_t& in_left, std::uint8_t*& out,
                            std::size_t& out_left);

// Whether a flush has bytes to write (a byte order mark, the return to ASCII, a held kana).
bool iso2022_flush_owed(const unicode_conversion& c);
// The flush: writes what is owed, all or nothing (E2BIG in d when it does not fit), and puts both
// sides back in their first state. With out null it only resets, writing nothing.
feed_result flush_iso2022(unicode_conversion& c, conv_desc& d, std::uint8_t** out,
                          std::size_t* out_left);

// Sets the source side's shift state of `to` to that of `from`; false unless both read a stateful
// source.
bool copy_source_state(unicode_conversion& to, const unicode_conversion& from);

// Reads the text as the named one of them from its first state to its end (or to a cut
// character at the end when `at_end` is false): whether it is valid, where not, and what it
// holds. For the guess.
struct iso2022_reading {
  bool valid = true;
  std::size_t invalid_at = 0;
  std::size_t escapes = 0;       // escape sequences and shifts
  std::size_t double_bytes = 0;  // characters of two bytes
  std::size_t kana = 0;          // half-width katakana (ESC ( I, SO)
  std::size_t vendor = 0;        // NEC and IBM characters, the user-defined area
};
iso2022_reading read_iso2022(std::string_view name, const std::uint8_t* p, std::size_t n,
                             bool at_end);

}  // namespace vuk::host
