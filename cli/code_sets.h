// The code sets and directions as the tool names and lists them, and the opening of a
// conversion with messages in those terms.
#ifndef VUK_CLI_CODE_SETS_H
#define VUK_CLI_CODE_SETS_H

#include "cli/options.h"
#include "host/vukhost.h"

#include <string>

namespace vuk::cli {

// The canonical name of the code set a name stands for, for messages; the name itself if none.
std::string canonical_name(const std::string& name);

// -l: every name the tool accepts, one per line, as iconv -l; the exit status.
int list_names();

// -l -v, --list-long: the code sets, what each holds, their aliases and the directions.
int list_code_sets();

// Opens the conversion the command line asks for; throws usage_error with the reason.
vuk_conv* open_conversion(const command_line& c, const vuk_options& options);

}  // namespace vuk::cli

#endif
