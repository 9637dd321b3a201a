// vukconv: converts files between the Japanese code sets through the host library, in the manner
// of iconv(1). The rooms: options (the command line), code_sets (names, -l, opening),
// convert_loop (one file through the converter), io (files, the output buffer, replacing a file
// whole, signals), messages, report (--report and finding substituted characters), progress,
// tree (folders walked, each file guessed on its own).
#include "cli/code_sets.h"
#include "cli/convert_loop.h"
#include "cli/guess.h"
#include "cli/habits.h"
#include "cli/io.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/parallel.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace vuk::cli {
namespace {

struct input_file {
  std::string name;  // as given: "-" is standard input
  std::string shown;
  // Open while the tool runs: standard input, and an input that is not opened again (a pipe, a
  // device); -1 for a file opened when its turn comes.
  int fd = -1;
  std::vector<std::uint8_t> head;  // what the guess read from fd, converted first
  bool usable = true;              // false: it cannot be opened or read (already said)
};

// Checks every input before any output is touched, and says here which cannot be opened. A
// regular file (or a directory) is closed again and opened when its turn comes, so that the
// tool never holds more than a few descriptors whatever the number of inputs; anything else is
// kept open, since opening it again could lose what it holds or wait for ever (a pipe).
// Standard input closed when the tool started is an input error, as in iconv.
std::vector<input_file> check_inputs(const std::vector<std::string>& files,
                                     std::vector<read_input>& kept, bool stdin_closed,
                                     int& status) {
  std::vector<input_file> inputs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    input_file in;
    in.name = file;
    in.shown = file == "-" ? VC_STDIN_NAME : file;
    if (i < kept.size() && kept[i].fd >= 0) {
      in.fd = kept[i].fd;
      in.head = std::move(kept[i].head);
    } else if (file == "-" && stdin_closed) {
      say(std::string("cannot read ") + VC_STDIN_NAME + ": " + std::strerror(EBADF));
      status = std::max(status, VC_EXIT_ERROR);
      in.usable = false;
    } else if (file == "-") {
      in.fd = STDIN_FILENO;
    } else if ((in.fd = open(file.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
      say("cannot open input file " + printable(file) + ": " + std::strerror(errno));
      status = std::max(status, VC_EXIT_USAGE);
      in.usable = false;
    } else {
      struct stat st {};
      if (fstat(in.fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        close(in.fd);
        in.fd = -1;
      }
    }
    inputs.push_back(std::move(in));
  }
  return inputs;
}

// Opens an input whose turn has come; false when it cannot be opened now (it was removed since
// it was checked), which is said.
bool open_input(input_file& in, int& status) {
  if (!in.usable) return false;
  if (in.fd >= 0) return true;
  in.fd = open(in.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd >= 0) return true;
  say("cannot open input file " + printable(in.name) + ": " + std::strerror(errno));
  status = std::max(status, VC_EXIT_USAGE);
  in.usable = false;
  return false;
}

void close_input(input_file& in) {
  if (in.fd > STDIN_FILENO) close(in.fd);
  in.fd = -1;
  in.usable = false;
  in.head = {};
}

int status_of(outcome result) {
  switch (result) {
  case outcome::converted:
    return 0;
  case outcome::unreadable:
    return VC_EXIT_USAGE;
  default:
    return VC_EXIT_ERROR;
  }
}

// Room for the longest output character even with the smallest test blocks.
std::size_t output_capacity(const run_settings& s) {
  return std::max(s.write_size, 2 * VC_MAX_CHAR);
}

// The output buffer's last bytes out; a reader that closed the pipe ends the tool as it ends
// iconv, once the temporary files are gone.
bool finish_output(output_buffer& out, file_replacement* target) {
  const bool ok = out.flush();
  if (out.pipe_closed()) {
    if (target != nullptr) target->discard();
    end_by_closed_pipe();
  }
  return ok;
}

// Puts a replaced file in place when the whole of its input converted; else it stays as it was
// (or is not created).
int settle(file_replacement& target, const std::string& path, int status, bool converted) {
  std::string why;
  if (converted && target.commit(why)) return status;
  if (converted) {
    say("cannot replace " + printable(path) + ": " + why);
    return std::max(status, VC_EXIT_ERROR);
  }
  if (target.replacing())
    say(printable(path) + (target.existed() ? " is left as it was" : " was not created"));
  target.discard();
  return status;
}

// --eol: the output's line ends rewritten.
void rewrite_line_ends(const command_line& c, output_buffer& out) {
  if (c.eol) out.rewrite_line_ends(std::make_unique<line_end_writer>(parse_line_end(*c.eol)));
}

// Gives the run conversions of their own for the next input (null: the run goes on with its own).
using renewal = std::function<void(conversion_run&)>;

// Every input, in order, to standard output or to the file of -o.
int convert_to_output(const command_line& c, conversion_run run, std::vector<input_file>& inputs,
                      int status, const renewal& renew) {
  int out_fd = STDOUT_FILENO;
  std::string out_name = "standard output";
  file_replacement target;
  if (c.output != "-") {
    // A file that is also an input would be read while it is being replaced.
    if (input_same_as(c.output, c.files) != nullptr) {
      say("the output file " + printable(c.output) + " is also an input");
      return VC_EXIT_USAGE;
    }
    std::string why;
    if (!target.open(c.output, why, c.force)) {
      say("cannot open output file " + printable(c.output) + ": " + why);
      return VC_EXIT_USAGE;
    }
    if (!c.more_after) target.ends_run();
    out_fd = target.fd();
    out_name = c.output;
  } else if (const std::string* same = input_same_as(STDOUT_FILENO, c.files)) {
    // Appending to an input would feed the output back in until the disk is full.
    say("standard output is the input file " + printable(*same == "-" ? VC_STDIN_NAME : *same));
    return VC_EXIT_USAGE;
  }
  output_buffer out(out_fd, out_name, output_capacity(*run.settings), run.settings->overlap);
  if (target.replacing()) out.write_back_early();
  rewrite_line_ends(c, out);
  run.out = &out;

  bool all_converted = status == 0;
  bool started = false;
  for (auto& in : inputs) {
    if (!open_input(in, status)) {
      all_converted = false;
      continue;
    }
    if (started && renew) renew(run);
    started = true;
    const outcome result = convert_stream(run, in.fd, in.shown, in.head);
    out.input_ends();
    close_input(in);
    status = std::max(status, status_of(result));
    all_converted = all_converted && (result == outcome::converted || result == outcome::omitted);
    if (result == outcome::failed) break;
  }
  if (!finish_output(out, c.output != "-" ? &target : nullptr)) {
    status = std::max(status, VC_EXIT_ERROR);
    all_converted = false;
  }
  return c.output != "-" ? settle(target, c.output, status, all_converted) : status;
}

// --in-place: each input replaced by its conversion, or left as it was.
int convert_in_place(const command_line& c, conversion_run run, std::vector<input_file>& inputs,
                     int status, const renewal& renew) {
  std::size_t last = inputs.size();
  while (last > 0 && !inputs[last - 1].usable) --last;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    input_file& in = inputs[i];
    if (!open_input(in, status)) continue;
    struct stat st {};
    std::string why;
    file_replacement target;
    if (fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      say(printable(in.name) + ": not a regular file, left as it was");
      status = std::max(status, VC_EXIT_USAGE);
    } else if (!target.open(in.name, why, c.force)) {
      say("cannot replace " + printable(in.name) + ": " + why);
      status = std::max(status, VC_EXIT_USAGE);
    } else {
      if (i + 1 == last && !c.more_after) target.ends_run();
      if (c.keep_mtime) target.keep_times(st);
      if (i != 0 && renew) renew(run);
      output_buffer out(target.fd(), in.name, output_capacity(*run.settings),
                        run.settings->overlap);
      if (target.replacing()) out.write_back_early();
      rewrite_line_ends(c, out);
      run.out = &out;
      const outcome result = convert_stream(run, in.fd, in.shown);
      const bool written = finish_output(out, &target);
      status = std::max(status, written ? status_of(result) : VC_EXIT_ERROR);
      status = settle(target, in.name, status,
                      written && (result == outcome::converted || result == outcome::omitted));
    }
    close_input(in);
  }
  return status;
}

// Substituted characters are looked for whenever a substitution may happen: each is told, with
// the position of the first, and the report lists them.
bool needs_finder(const command_line& c, const vuk_options& o) {
  return c.report || o.extended == VUK_BASIC || o.subst_policy != VUK_SP_REFUSE;
}

// The conversion of the inputs the command line names; `sized`: --buffer-size was given.
int convert_files(command_line& c, const closed_descriptors& closed, bool sized) {
  vuk_conv* conv = nullptr;
  std::vector<vuk_conv*> more_threads;  // -j: one conversion per thread, which is not shared
  std::unique_ptr<substitution_finder> finder;
  vuk_options options{};
  vuk_options refusing{};
  if (c.files.empty()) c.files.push_back("-");
  std::vector<read_input> read_by_guess;
  try {
    apply_iconv_habits(c);
    refuse_unused_guess_options(c);
    if (c.eol) parse_line_end(*c.eol);  // refused before anything is read
    if (c.from == "auto") {
      c.from = guess_inputs(c, closed.input, read_by_guess);
      c.run.guessed = guessed_hint(c);
    }
    if (c.from.empty() || c.to.empty())
      throw usage_error("both -f and -t are needed (vukconv -l lists the code sets)");
    check_and_resolve(c);
    refuse_inapplicable(c);
    c.run.invalid_substitute = invalid_substitute(c);
    c.run.invalid_unit = source_unit(c);
    c.run.line_feeds = source_line_feed(c);
    c.run.line_feeds_by_mark = source_order_by_mark(c);
    if (converts_on_one_thread(c.from, c.to)) c.jobs = 1;
    // Reading, converting and writing overlap on threads of their own, on large blocks; a size
    // given keeps one thread to the plain loop, reading and writing in place.
    if (sized)
      c.run.write_size = c.run.block_size;
    else
      c.run.block_size = std::max(VC_READ_AHEAD_BLOCK_SIZE, c.jobs * VC_PARALLEL_BLOCK_PER_THREAD);
    c.run.overlap = c.jobs > 1 || !sized;
    options = make_options(c);
    // -c on one thread, where no omission is listed and no substitution looked for: the host
    // leaves the input out itself, in the same call.
    if (c.run.omit_invalid && c.jobs == 1 && c.run.invalid_unit == 1 && !c.report &&
        c.run.invalid_substitute.empty() && !needs_finder(c, options)) {
      options.omit = 1;
      c.run.host_omits = true;
    }
    conv = open_conversion(c, options);
    while (more_threads.size() + 1 < c.jobs) more_threads.push_back(open_conversion(c, options));
    if (needs_finder(c, options)) {
      // The same rules refusing what they substitute stop at each substitution; the extended
      // converter of the forms stands in for the basic one. Where it cannot open, or stops
      // elsewhere, the finder searches instead.
      refusing = options;
      refusing.subst_policy = VUK_SP_REFUSE;
      if (refusing.extended == VUK_BASIC) refusing.extended = VUK_RULES;
      finder = std::make_unique<substitution_finder>(
          open_conversion(c, options), vuk_open(c.to.c_str(), c.from.c_str(), &refusing, nullptr));
    }
  } catch (const usage_error& e) {
    say(e.what());
    for (vuk_conv* t : more_threads) vuk_close(t);
    if (conv != nullptr) vuk_close(conv);
    return VC_EXIT_USAGE;
  }
  std::unique_ptr<vuk_conv, void (*)(vuk_conv*)> conv_owner(conv, vuk_close);
  // UTF-16 reads its byte order mark at the start of each input and writes one at the start of
  // each output, as glibc's iconv does: each input after the first has conversions of its own
  // (-j is one thread then). Should one not open, the input goes on where the last one ended.
  renewal renew;
  if (utf16_side(c))
    renew = [&](conversion_run& r) {
      vuk_conv* fresh = vuk_open(c.to.c_str(), c.from.c_str(), &options, nullptr);
      if (fresh == nullptr) return;
      conv_owner.reset(fresh);
      r.conv.conv = fresh;
      if (finder == nullptr) return;
      finder = std::make_unique<substitution_finder>(
          vuk_open(c.to.c_str(), c.from.c_str(), &options, nullptr),
          vuk_open(c.to.c_str(), c.from.c_str(), &refusing, nullptr));
      r.finder = finder.get();
    };
  std::unique_ptr<parallel_conversion> parallel;
  if (c.jobs > 1)
    parallel = start_parallel(conv, std::move(more_threads), has_utf8_side(c.from, c.to));
  if (parallel != nullptr && !sized && total_input_size(c.files) >= VC_PARALLEL_WEIGHED_INPUT)
    parallel->weigh_paces();

  report_writer report;
  if (c.report) {
    // Checked before anything is opened for writing: the report and the output (or an input)
    // would overwrite each other.
    if (input_same_as(*c.report, c.files) != nullptr) {
      say("the report file " + printable(*c.report) + " is also an input");
      return VC_EXIT_USAGE;
    }
    if (c.output != "-" ? same_file(*c.report, c.output) : same_file(*c.report, STDOUT_FILENO)) {
      say("the report file " + printable(*c.report) + " is also the output" +
          (c.output != "-" ? " file" : ", standard output"));
      return VC_EXIT_USAGE;
    }
    if (!report.open(*c.report)) return VC_EXIT_USAGE;
  }
  int status = 0;
  std::vector<input_file> inputs = check_inputs(c.files, read_by_guess, closed.input, status);

  const bool shown = !c.run.silent && !c.on_a_thread;
  progress_meter meter(c.progress && shown, shown && isatty(STDERR_FILENO) == 1,
                       total_input_size(c.files));
  if (!c.on_a_thread) active_meter = &meter;
  conversion_run run{{conv, parallel.get()},       nullptr,     &c.run, &meter,
                     c.report ? &report : nullptr, finder.get()};
  run.conv.stateful =
      vuk_code_set_stateful(c.from.c_str()) != 0 || vuk_code_set_stateful(c.to.c_str()) != 0;
  status = c.in_place ? convert_in_place(c, run, inputs, status, renew)
                      : convert_to_output(c, run, inputs, status, renew);
  for (auto& in : inputs) close_input(in);
  meter.finish();
  if (!c.on_a_thread) active_meter = nullptr;
  if (!report.close()) status = std::max(status, VC_EXIT_ERROR);
  return status;
}

int run(int argc, char** argv, const closed_descriptors& closed) {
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
  if (c.guess) return print_guesses(c);
  const bool sized = app.count("--buffer-size") != 0;
  if (walks_tree(c))
    return convert_tree(
        c, [&closed, sized](command_line& one) { return convert_files(one, closed, sized); });
  return convert_files(c, closed, sized);
}

}  // namespace
}  // namespace vuk::cli

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken by the next file.
  vuk::cli::closed_descriptors closed;
  if (!vuk::cli::fill_closed_descriptors(closed)) {
    vuk::cli::say(std::string("cannot open /dev/null in place of a closed standard descriptor: ") +
                  std::strerror(errno));
    return vuk::cli::VC_EXIT_ERROR;
  }
  vuk::cli::install_signal_handlers();
  return vuk::cli::run(argc, argv, closed);
}
