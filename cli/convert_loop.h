// The read/convert/write loop of one input file, as the tool runs it and a fuzzer can.
#ifndef VUK_CLI_CONVERT_LOOP_H
#define VUK_CLI_CONVERT_LOOP_H

#include "host/vukhost.h"

#include <cstddef>
#include <string>

namespace vuk::cli {

class output_buffer;
class progress_meter;

constexpr std::size_t VC_BLOCK_SIZE = 64 * 1024;
constexpr std::size_t VC_MAX_BLOCK_SIZE = std::size_t{1} << 30;
// The longest character the converters read or write; a carried incomplete one is shorter.
constexpr std::size_t VC_MAX_CHAR = 3;

struct run_settings {
  bool omit_invalid = false;
  bool silent = false;
  bool verbose = false;
  std::size_t block_size = VC_BLOCK_SIZE;
};

enum class outcome {
  converted,   // all of it
  omitted,     // all of it, with invalid input left out under -c
  unreadable,  // the input could not be read; the next file may still be converted
  failed       // a conversion or write error: stop
};

// Reads fd to its end in blocks of settings.block_size, converts through conv into out, and
// reports what went wrong under `name`. Memory stays constant whatever the input: an incomplete
// character at a block end is carried into the next read, and a full output buffer is written
// out before the call is resumed.
outcome convert_stream(vuk_conv* conv, int fd, const std::string& name, output_buffer& out,
                       const run_settings& settings, progress_meter& meter);

}  // namespace vuk::cli

#endif
