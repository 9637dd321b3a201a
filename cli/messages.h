// What the tool tells the user on standard error, and the renderings its messages share.
#ifndef VUK_CLI_MESSAGES_H
#define VUK_CLI_MESSAGES_H

#include "host/printable_text.h"
#include "host/vukhost.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vuk::cli {

class progress_meter;

// The meter that say() clears before it writes, or null (files on threads have none).
extern progress_meter* active_meter;

// "vukconv: message" on standard error, after clearing the progress line; while a kept_messages
// lives on the thread, kept in it instead.
void say(const std::string& message);

// What say() says on this thread while it lives is added to `into` (each line as it would have
// been written), so that the files of -r converted at once on threads are told in their order.
class kept_messages {
public:
  explicit kept_messages(std::string& into);
  ~kept_messages();
  kept_messages(const kept_messages&) = delete;
  kept_messages& operator=(const kept_messages&) = delete;

private:
  std::string* previous_;
};

using vuk::host::printable;

// "82 A0": the bytes in upper-case hexadecimal, separated by spaces.
std::string hex_bytes(const std::uint8_t* p, std::size_t n);

// How the input writes a line feed: the byte 0A, or in UTF-16 the unit 0A 00 (little-endian) or
// 00 0A (big-endian), which starts at an even offset; a 0A byte inside another unit (U+4E0A is
// 0A 4E in little-endian) ends no line.
enum class line_feed : std::uint8_t { byte, utf16le, utf16be };

// The newlines of a stretch of input, counted where it is read.
struct newlines {
  std::uint64_t count = 0;
  std::size_t after_last = 0;  // the offset just after the last one, when count != 0
};
// In UTF-16, p is at an even offset of the input; a unit cut by the end of the stretch is none.
newlines count_newlines(const std::uint8_t* p, std::size_t n, line_feed form = line_feed::byte);

// Where the reading of one file stands: bytes consumed (converted or omitted), lines passed and
// the offset at which the current line starts.
struct file_position {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;

  // In UTF-16, from is at an even offset of the input.
  void pass(const std::uint8_t* from, const std::uint8_t* to, line_feed form = line_feed::byte);
  std::uint64_t column() const { return offset - line_start + 1; }  // in bytes, from 1
  // "at byte 6 (line 3)"
  std::string text() const;
};

// How often something happened in a file, and where first.
struct first_and_count {
  std::uint64_t count = 0;
  file_position first;

  void add(const file_position& at, std::uint64_t n = 1) {
    if (count == 0) first = at;
    count += n;
  }
};

// What a file's conversion left out: bytes that start no character (omitted under -c),
// characters refused by the user table or the policy (omitted under -c), and characters the
// policy writes as nothing.
struct omissions {
  first_and_count invalid_bytes;
  first_and_count refused;
  first_and_count dropped;

  bool any() const { return invalid_bytes.count + refused.count + dropped.count != 0; }
  // "omitted 2 invalid bytes (the first at byte 1, line 1), 1 refused character (at ...) and
  // 3 characters by the substitution policy (the first at ...)"
  std::string summary() const;
};

// Why a conversion stopped, for an error code of vuk_convert and its details.
std::string failure_text(const vuk_error& e, int code);

}  // namespace vuk::cli

#endif
