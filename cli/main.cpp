// vukconv: converts files between the Japanese code sets through the host library, in the manner
// of iconv(1). The rooms: options (the command line), code_sets (names, -l, opening),
// convert_loop (one file through the converter), io (files and the output buffer), messages,
// progress.
#include "cli/code_sets.h"
#include "cli/convert_loop.h"
#include "cli/io.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace vuk::cli {
namespace {

int run(int argc, char** argv) {
  CLI::App app{"", "vukconv"};
  command_line c;
  add_options(app, c);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    say(e.what());
    std::fprintf(stderr, "Try 'vukconv --help' for more information.\n");
    return VC_EXIT_USAGE;
  }
  if (c.list_long || (c.list && c.run.verbose)) return list_code_sets();
  if (c.list) return list_names();

  vuk_conv* conv = nullptr;
  try {
    if (c.from.empty() || c.to.empty())
      throw usage_error("both -f and -t are needed (vukconv -l lists the code sets)");
    if (c.run.block_size == 0 || c.run.block_size > VC_MAX_BLOCK_SIZE)
      throw usage_error("--buffer-size: " + std::to_string(c.run.block_size) +
                        " is not from 1 to " + std::to_string(VC_MAX_BLOCK_SIZE));
    vuk_options options = make_options(c);
    conv = open_conversion(c, options);
  } catch (const usage_error& e) {
    say(e.what());
    return VC_EXIT_USAGE;
  }

  if (c.files.empty()) c.files.push_back("-");
  int out_fd = STDOUT_FILENO;
  std::string out_name = "standard output";
  if (c.output != "-") {
    // Opening the output empties it: an input that is the output would be lost unread.
    if (is_an_input(c.output, c.files)) {
      say("the output file " + c.output + " is also an input");
      vuk_close(conv);
      return VC_EXIT_USAGE;
    }
    out_fd = open(c.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_fd < 0) {
      say("cannot open output file " + c.output + ": " + std::strerror(errno));
      vuk_close(conv);
      return VC_EXIT_USAGE;
    }
    out_name = c.output;
  }
  // Room for the longest output character even with the smallest test blocks.
  output_buffer out(out_fd, out_name, std::max(c.run.block_size, 2 * VC_MAX_CHAR));

  progress_meter meter(c.progress && !c.run.silent, !c.run.silent && isatty(STDERR_FILENO) == 1,
                       total_input_size(c.files));
  active_meter = &meter;

  int status = 0;
  for (const auto& file : c.files) {
    int fd = STDIN_FILENO;
    std::string name = VC_STDIN_NAME;
    if (file != "-") {
      fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        say("cannot open input file " + file + ": " + std::strerror(errno));
        status = std::max(status, VC_EXIT_USAGE);
        continue;
      }
      name = file;
    }
    outcome result = convert_stream(conv, fd, name, out, c.run, meter);
    if (fd != STDIN_FILENO) close(fd);
    if (result == outcome::unreadable)
      status = std::max(status, VC_EXIT_USAGE);
    else if (result != outcome::converted)
      status = std::max(status, VC_EXIT_ERROR);
    if (result == outcome::failed) break;
  }
  meter.finish();
  active_meter = nullptr;
  if (!out.close()) status = std::max(status, VC_EXIT_ERROR);
  vuk_close(conv);
  return status;
}

}  // namespace
}  // namespace vuk::cli

int main(int argc, char** argv) {
  // A closed pipe is reported as a write error (EPIPE) instead of ending the process unheard.
  std::signal(SIGPIPE, SIG_IGN);
  return vuk::cli::run(argc, argv);
}
