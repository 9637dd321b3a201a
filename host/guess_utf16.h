// UTF-16 in the guess: by its byte order mark, or without one by the zero bytes that ASCII
// characters leave at every other offset, which text of any byte-wide code set never holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "host/guess.h"

namespace vuk::host {

// The verdict on UTF-16 text, or none when the bytes do not show it. `at_end`: the bytes are
// the whole input (a unit or pair cut at the end rules UTF-16 out).
std::optional<guess_result> guess_utf16(std::span<const std::uint8_t> text, bool at_end);

}  // namespace vuk::host
