// What the tool tells the user on standard error, and the byte renderings its messages share.
#ifndef VUK_CLI_MESSAGES_H
#define VUK_CLI_MESSAGES_H

#include "host/vukhost.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vuk::cli {

class progress_meter;

// The meter that say() clears before it writes, or null.
extern progress_meter* active_meter;

// "vukconv: message" on standard error, after clearing the progress line.
void say(const std::string& message);

// "82 A0": the bytes in upper-case hexadecimal, separated by spaces.
std::string hex_bytes(const std::uint8_t* p, std::size_t n);

// Why a conversion stopped, for an error code of vuk_convert other than a refusal.
std::string failure_text(int code);

}  // namespace vuk::cli

#endif
