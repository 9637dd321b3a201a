// The command line of vukconv: its options, and the host options they make.
#ifndef VUK_CLI_OPTIONS_H
#define VUK_CLI_OPTIONS_H

#include "cli/convert_loop.h"
#include "host/vukhost.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vuk::cli {

constexpr int VC_EXIT_ERROR = 1;  // a conversion or write error, or input omitted under -c
constexpr int VC_EXIT_USAGE = 2;  // bad options, names, tables or input files

struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct command_line {
  std::string from, to, output = "-";
  std::vector<std::string> files;
  bool list = false, list_long = false, progress = false, in_place = false, keep_mtime = false;
  bool force = false;
  bool basic = false, subst = false;
  unsigned jobs = 1;
  std::optional<std::string> report;
  run_settings run;
  std::optional<std::string> policy, subst_byte, subst_string, subst_char, user_table, module;
  bool subst_kana = false, udc_divert = false;
  std::optional<std::string> udc_first, udc_last;
  std::optional<std::int32_t> udc_euc_base, udc_sjis_base;
  std::optional<std::uint32_t> udc_mode;
  bool guess = false, guess_short = false, bom = false;
  std::size_t guess_bytes = 64 * 1024;
  std::optional<std::string> eol, invalid;
  // --subst-string's bytes, which make_options points the host options at.
  mutable std::string subst_string_bytes;
  // -r: the inputs are folders, walked; --hidden walks hidden folders too; --dry-run prints
  // the plan and writes nothing.
  bool recursive = false, hidden = false, dry_run = false;
  // Not an option: the run writes more files after these (-r converts one file at a time), so
  // that a signal still ends it once they are in place.
  bool more_after = false;
  // Not an option: -r -j converts several files at once, each on a thread: no progress bar.
  bool on_a_thread = false;
};

void add_options(CLI::App& app, command_line& c);

// Refuses options that exclude each other and makes the module path absolute; throws
// usage_error.
void check_and_resolve(command_line& c);

// The host options the command line asks for; throws usage_error for a bad value.
vuk_options make_options(const command_line& c);

}  // namespace vuk::cli

#endif
