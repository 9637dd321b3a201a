// Guessing the code set of the input: --guess FILE… prints the guesses, -f auto converts after
// guessing.
#ifndef VUK_CLI_GUESS_H
#define VUK_CLI_GUESS_H

#include "cli/options.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vuk::cli {

constexpr std::size_t VC_GUESS_BYTES = 64 * 1024;

// --guess: one line per file on standard output; the exit status (1 when a file is not decided).
int print_guesses(const command_line& c);

// -f auto: the name to convert the inputs from, guessed from the first bytes of each; throws
// usage_error when one cannot be guessed or converted, or when they differ. Standard input is
// read ahead, and *stdin_fd becomes a pipe that gives it again from its start.
std::string guess_inputs(const command_line& c, int* stdin_fd);

}  // namespace vuk::cli

#endif
