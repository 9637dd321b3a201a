// Guessing the code set of the input: --guess FILE… prints the guesses, -f auto converts after
// guessing.
#ifndef VUK_CLI_GUESS_H
#define VUK_CLI_GUESS_H

#include "cli/options.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vuk::cli {

constexpr std::size_t VC_GUESS_BYTES = 64 * 1024;
// The most --guess-bytes may ask for: what the guess reads of an input that cannot be read
// again (a pipe) is held until the conversion takes it.
constexpr std::size_t VC_MAX_GUESS_BYTES = std::size_t{1} << 30;

// An input that the guess read from a descriptor that cannot be read again from its start (a
// pipe, a terminal, a device; a regular file is read again): the descriptor, still open, and
// the bytes read, which the conversion takes before the rest.
struct read_input {
  int fd = -1;  // -1: none kept
  std::vector<std::uint8_t> head;
};

// The first bytes of an input, read to guess from.
struct prefix {
  std::vector<std::uint8_t> bytes;
  bool whole = false;      // the input ended within the prefix
  bool read_once = false;  // read from what cannot be read again: the bytes are gone from it
};

// Up to `limit` bytes from fd's current position. A regular file is read with pread, which
// leaves it where it stands; anything else is read once. Throws usage_error when it cannot be
// read, naming it `name`.
prefix read_prefix(int fd, std::size_t limit, const std::string& name);

// The guess of the host on those bytes (VUK_GUESS_PREFIX unless they are the whole input).
vuk_guess_result guess_prefix(const prefix& p, bool short_names);

// --guess: one line per file on standard output; the exit status (1 when a file is not decided).
int print_guesses(const command_line& c);

// -f auto: the name to convert the inputs c.files from, guessed from the first bytes of each;
// throws usage_error when one cannot be guessed or converted, or when they differ. What was read
// from an input that cannot be read again is kept for it in `kept` (one entry per file). An
// input that cannot be opened, or a closed standard input, is left to the conversion to report.
std::string guess_inputs(const command_line& c, bool stdin_closed, std::vector<read_input>& kept);

// What -f auto tells after a stop: the guess it converted by, from how many bytes, and what to try.
std::string guessed_hint(const command_line& c);

}  // namespace vuk::cli

#endif
