// The code sets and directions as the tool names and lists them, and the opening of a
// conversion with messages in those terms.
#ifndef VUK_CLI_CODE_SETS_H
#define VUK_CLI_CODE_SETS_H

#include "cli/options.h"
#include "host/vukhost.h"

#include <string>

namespace vuk::cli {

// The code set's short name for a name the host accepts, for messages; the name itself if none.
std::string short_name(const std::string& name);

// -l: the code sets, their aliases and the directions on standard output; the exit status.
int list_code_sets();

// Opens the conversion the command line asks for; throws usage_error with the reason.
vuk_conv* open_conversion(const command_line& c, const vuk_options& options);

}  // namespace vuk::cli

#endif
