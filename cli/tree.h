// Folders of files converted in one run (-r), and several files converted in place each from
// the code set guessed for it: the walk, the plan of each file, the table and the summary.
#ifndef VUK_CLI_TREE_H
#define VUK_CLI_TREE_H

#include "cli/guess.h"
#include "cli/options.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vuk::cli {

// Whether the command line converts files each on its own plan: -r, --dry-run, --hidden, or
// --in-place -f auto with several files.
bool walks_tree(const command_line& c);

// What becomes of a file.
enum class file_action : std::uint8_t {
  convert,     // converted from `from`
  in_target,   // already in the target: left as it is
  left_alone,  // empty, binary, undecided, not convertible or not a regular file: left as it is
  failed,      // it could not be read, or its conversion failed: left as it was
  skipped      // a hidden folder or a symbolic link, not walked
};

struct file_plan {
  file_action action = file_action::left_alone;
  std::string from;            // the code set to read it as (convert, in_target)
  std::string code_set = "-";  // as shown: what the guess named, or "-"
  std::string confidence = "-";
  std::string line_ends = "-";
  std::string bom = "-";  // "yes", "no", "-"
  std::string reason;     // why it is left alone, or what else happens to it
  bool whole = false;     // the guess read all of it
};

// The plan of a regular file from its first bytes (`p`, read with up to c.guess_bytes), as -r
// makes it before anything is written: c.from is "auto" or a code set, c.to the target, c.eol
// the line ends asked for.
file_plan plan_file(const command_line& c, const prefix& p);

// The run of -r (or of --in-place -f auto on several files): walks the inputs, plans each file,
// prints the table and the summary on standard output, and converts each planned file through
// `convert_file`, which gets a copy of the command line naming the code set (c.from), the one
// input (c.files) and either --in-place or the output file (c.output), and returns the exit
// status of that conversion. Returns the run's exit status: 1 when a file failed, 2 for a
// usage error.
int convert_tree(command_line c, const std::function<int(command_line&)>& convert_file);

}  // namespace vuk::cli

#endif
