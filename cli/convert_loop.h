// The read/convert/write loop of one input file, as the tool runs it and a fuzzer can.
#ifndef VUK_CLI_CONVERT_LOOP_H
#define VUK_CLI_CONVERT_LOOP_H

#include "cli/messages.h"
#include "cli/parallel.h"
#include "host/vukhost.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vuk::cli {

class output_buffer;
class progress_meter;
class report_writer;
class substitution_finder;

constexpr std::size_t VC_BLOCK_SIZE = 64 * 1024;
// Input of one block when no --buffer-size is given: a large file is read ahead in such blocks,
// by threads of their own, and the converter called on each whole.
constexpr std::size_t VC_READ_AHEAD_BLOCK_SIZE = 1 << 20;
constexpr std::size_t VC_MAX_BLOCK_SIZE = std::size_t{1} << 30;
// Output written at a time, on one thread or many, unless --buffer-size sets both sizes. A
// piece converted on another thread is delivered whole where it fits the room left, and the
// room's last characters are converted again on the caller's thread: far larger than a
// converter call of a piece, the output keeps that rare.
constexpr std::size_t VC_WRITE_SIZE = 1 << 20;
// The longest character read or written (UTF-8 has 4 bytes); a carried incomplete one is shorter.
constexpr std::size_t VC_MAX_CHAR = 4;
// Input of the first call after a byte left out by -c: below the converters' shortest block, so
// that a call among dense bad bytes sets up no fast path.
constexpr std::size_t VC_OMITTED_STRETCH = 16;

struct run_settings {
  bool omit_invalid = false;
  // -c left to the host (vuk_options.omit), where nothing asks for each omission's place.
  bool host_omits = false;
  bool silent = false;
  bool verbose = false;
  std::size_t block_size = VC_BLOCK_SIZE;
  // Output bytes written at a time, the same under -j, so that a write error is found at the
  // same character.
  std::size_t write_size = VC_WRITE_SIZE;
  // Read a large file ahead and write the output on threads of their own, while the conversion
  // goes on.
  bool overlap = false;
  // --invalid replace: what is written for each invalid byte (and an incomplete character at the
  // end), counted as a substitution; empty: invalid input stops (or -c leaves it out).
  std::string invalid_substitute;
  // Of an invalid sequence, the bytes that are bad for sure: its first byte, or in UTF-16 its
  // first unit (the next character starts at a unit).
  std::size_t invalid_unit = 1;
  // How the source writes a line feed, for the lines of messages and the report; with
  // line_feeds_by_mark (UTF-16), the byte order mark at the start of each input tells the order
  // (FE FF big-endian, else little-endian).
  line_feed line_feeds = line_feed::byte;
  bool line_feeds_by_mark = false;
  // -f auto: what was guessed and from how much, told after a stop (empty: -f named the code set).
  std::string guessed;
};

// What the loop works with, for every file of a run.
struct conversion_run {
  stream_conversion conv;  // one host conversion, or several on threads (-j)
  output_buffer* out;
  const run_settings* settings;
  progress_meter* meter;
  report_writer* report = nullptr;        // null: no report
  substitution_finder* finder = nullptr;  // null: substituted characters are not looked for
};

enum class outcome {
  converted,   // all of it
  omitted,     // all of it, with invalid or refused input left out under -c
  unreadable,  // the input could not be read; the next file may still be converted
  failed       // a conversion or write error: stop
};

// Reads fd to its end in blocks of block_size, converts it into the output and reports under
// `name` what did not convert. Memory stays constant whatever the input: an incomplete
// character at a block end is carried into the next read, and a full output buffer is written
// out before the call is resumed. Under -c a byte that starts no character is left out alone and
// the conversion resumes at the next byte, so no byte of a valid character is lost. `head`:
// the input's first bytes, already read from fd (by the guess), converted before the rest.
outcome convert_stream(const conversion_run& run, int fd, const std::string& name,
                       std::span<const std::uint8_t> head = {});

}  // namespace vuk::cli

#endif
