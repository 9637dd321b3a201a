// UTF-16 as a source and a target, a second Unicode encoding form beside UTF-8: UTF-16LE and
// UTF-16BE in their byte order, and UTF-16, which reads a byte order mark at the start of its
// input (without one little-endian, as glibc's iconv reads it on this machine) and writes one,
// then little-endian. The other side is UTF-8, UTF-16 or any code set with a Unicode reading;
// the substitution rules, stops and error lengths are those of the UTF-8 conversions.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/utf8.h"

namespace vuk::host {

enum class utf16_form : std::uint8_t { none, marked, little, big };

// The form a name means: "UTF-16", "UTF16" (marked); "UTF-16LE", "UTF16LE"; "UTF-16BE",
// "UTF16BE" (any case); none for any other name.
utf16_form utf16_form_of(std::string_view name);
inline bool is_utf16_name(std::string_view name) { return utf16_form_of(name) != utf16_form::none; }
// "UTF-16", "UTF-16LE" or "UTF-16BE" for a name of a form; null otherwise.
const char* utf16_canonical(std::string_view name);

// A conversion where `to` or `from` is a UTF-16 name. A byte order mark is written only to UTF-8
// (`write_bom`); UTF-16 writes its own.
unicode_open_result open_utf16(std::string_view to, std::string_view from,
                               const unicode_policy& policy, bool write_bom);

// Converts as convert_unicode does (c.direction is utf16). UTF-16 reads its byte order mark in
// the first two bytes the conversion is given.
feed_result convert_utf16(unicode_conversion& c, conv_desc& d, const std::uint8_t*& in,
                          std::size_t& in_left, std::uint8_t*& out, std::size_t& out_left);

}  // namespace vuk::host
