// Between two names that no converter of the module joins: a pair inside a family (CP932 and
// SHIFT_JIS, EUC-JP and EUC-JP-MS, and the short names among them), sh and uh, and a name to
// itself. Each character is read by the source's Unicode reading and written by the target's,
// which is how glibc's iconv converts between any two of its code sets; a name to itself
// validates, writing every character as it came.
#pragma once

#include <string_view>

#include "host/utf8.h"

namespace vuk::host {

// Whether both names have Unicode readings (and so a pair through them).
bool legacy_pair_exists(std::string_view to, std::string_view from);

// The conversion, with the target's substitution rules; an error as open_unicode gives.
unicode_open_result open_legacy_pair(std::string_view to, std::string_view from,
                                     const unicode_policy& policy, bool write_bom);

// Converts as convert_unicode does (c.direction is legacy_to_legacy).
feed_result convert_legacy_pair(const unicode_conversion& c, conv_desc& d, const std::uint8_t*& in,
                                std::size_t& in_left, std::uint8_t*& out, std::size_t& out_left);

}  // namespace vuk::host
