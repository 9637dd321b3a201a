// Fuzzes the tool's read/convert/write loop as vukconv runs it, with -c, --report, small read
// blocks and output buffers, -j and the threads that read ahead and write. Whatever the block
// size, the output buffer and the threads, the output, the report, the messages and the outcome
// are those of the largest block on one thread; the substituted characters that the conversion
// refusing them finds in one pass are those that the search without it finds, and as many as one
// call over the input counts; under -c the output is the conversion, in one call, of the input
// without the bytes the report says were left out; and the report's lines stand where their
// bytes are. Read from a pipe whose first bytes were already taken (as -f auto takes them to
// guess, and hands them on), the loop gives what it gives from the file; and under the names'
// exact code sets glibc iconv reads all of the output. The input is also a file of a folder
// that -r plans (under -f auto, toward the direction's target, with --eol and --guess-bytes from
// the input): a file the plan converts or finds in the target is read as a code set the target
// takes, only an empty or a binary file is said to be so, and --dry-run walks a folder of it
// (nested, beside a link and a hidden folder) asking only for conversions into nothing.
//
// Input layout (reading past the end gives zeros), in order:
//   u8  direction (mod the directions the host has: the code sets' pairs in code-set order,
//       then each code set to UTF-8 and from it, then UTF-8 to UTF-8, the pairs through the
//       Unicode readings, then UTF-16, UTF-16LE and UTF-16BE each with every code set and UTF-8)
//   u8  flags: bit 0 -c, bit 1 extended, bit 2 --report, bit 3 (with bit 1) the forms' rules,
//       bit 4 also through a pipe, of which bits 5 to 7 sevenths of the input were read ahead
//   u8  policy (mod 6: 0 the default, else 1 to 5), u8 subst_byte, 2 bytes subst_string
//   u8  block size - 1 (1 to 256)
//   u8  output buffer - 8 (8 to 263)
//   u8  threads: bits 0-1 -j N - 1 (one when a side is UTF-16 or stateful), bit 2 reading ahead and
//   writing on
//       threads of their own, bit 3 --bom, bits 4-7 a cap on the bytes each write takes, in
//       steps of 5 (0: none)
//   the rest: the input bytes
//
// The output is written in the same writes on threads as on one (so that a write error stops
// it at the same character): the writes to the output file are watched, and capped (a short
// write) but in the run of the largest block, which holds the others to its output.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "cli/convert_loop.h"
#include "cli/io.h"
#include "cli/parallel.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/tree.h"
#include "fuzz/glibc_reading.h"
#include "host/vukhost.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;

[[noreturn]] void broken(const char* what, int line) {
  // To the descriptor: the stream may be captured.
  dprintf(STDERR_FILENO, "fuzz_cli_loop: %s (line %d)\n", what, line);
  __builtin_trap();
}
#define REQUIRE(cond, what) ((cond) ? void() : broken(what, __LINE__))

struct memory_file {
  int fd = memfd_create("fuzz_cli_loop", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void fill(std::span<const std::uint8_t> bytes) {
    REQUIRE(fd >= 0 && ftruncate(fd, 0) == 0, "cannot reset a memory file");
    REQUIRE(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
            "cannot write a memory file");
    REQUIRE(lseek(fd, 0, SEEK_SET) == 0, "cannot rewind a memory file");
  }
  std::string contents() const {
    std::string s(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    REQUIRE(pread(fd, s.data(), s.size(), 0) == static_cast<ssize_t>(s.size()),
            "cannot read a memory file");
    return s;
  }
};

struct directions_list {
  std::vector<std::pair<std::string, std::string>> all;
  directions_list() {
    for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
      for (std::size_t j = 0; vuk_code_set_name(j) != nullptr; ++j)
        if (vuk_pair_exists(vuk_code_set_name(j), vuk_code_set_name(i)) &&
            !vuk_pair_through_unicode(vuk_code_set_name(j), vuk_code_set_name(i)))
          all.emplace_back(vuk_code_set_name(i), vuk_code_set_name(j));
    // Added after the others, so that the seeds keep their directions.
    for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i) {
      all.emplace_back(vuk_code_set_name(i), "UTF-8");
      all.emplace_back("UTF-8", vuk_code_set_name(i));
    }
    all.emplace_back("UTF-8", "UTF-8");
    // The pairs that go through the two names' Unicode readings (inside a family, a name to
    // itself).
    for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
      for (std::size_t j = 0; vuk_code_set_name(j) != nullptr; ++j)
        if (vuk_pair_through_unicode(vuk_code_set_name(j), vuk_code_set_name(i)))
          all.emplace_back(vuk_code_set_name(i), vuk_code_set_name(j));
    // UTF-16 in each form with each code set and UTF-8, both ways.
    for (const char* form : {"UTF-16", "UTF-16LE", "UTF-16BE"}) {
      for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i) {
        all.emplace_back(vuk_code_set_name(i), form);
        all.emplace_back(form, vuk_code_set_name(i));
      }
      all.emplace_back("UTF-8", form);
      all.emplace_back(form, "UTF-8");
    }
  }
};

struct loop_end {
  vuk::cli::outcome result;
  std::string out;
  std::string report;
  std::string messages;             // what the loop said on standard error
  std::vector<std::size_t> writes;  // the bytes given to each write of the output
};

// The writes of the output file: each writev the tool makes there is noted and, with a cap,
// takes at most so many bytes. (The tool writes its output with writev alone.)
struct write_watch {
  std::mutex lock;
  int fd = -1;
  std::size_t cap = 0;
  std::vector<std::size_t> sizes;
} watch;

}  // namespace

extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
  using writev_call = ssize_t (*)(int, const struct iovec*, int);
  static const auto real = reinterpret_cast<writev_call>(dlsym(RTLD_NEXT, "writev"));
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  std::size_t cap = 0;
  {
    const std::lock_guard hold(watch.lock);
    if (fd == watch.fd) {
      watch.sizes.push_back(total);
      cap = watch.cap;
    }
  }
  if (cap == 0 || total <= cap) return real(fd, iov, count);
  std::vector<struct iovec> capped;
  for (int i = 0; i < count && cap != 0; ++i) {
    capped.push_back(iov[i]);
    capped.back().iov_len = std::min(capped.back().iov_len, cap);
    cap -= capped.back().iov_len;
  }
  return real(fd, capped.data(), static_cast<int>(capped.size()));
}

namespace {

// Standard error, while it is captured: say() writes there through the stream (the sanitizers'
// reports go to the descriptor, and are not caught).
class captured_messages {
public:
  captured_messages() : saved_(stderr), stream_(open_memstream(&text_, &size_)) {
    REQUIRE(stream_ != nullptr, "cannot capture the messages");
    stderr = stream_;
  }
  captured_messages(const captured_messages&) = delete;
  captured_messages& operator=(const captured_messages&) = delete;
  ~captured_messages() {
    stderr = saved_;
    std::fclose(stream_);
    std::free(text_);
  }
  std::string text() {
    std::fflush(stream_);
    return std::string(text_, size_);
  }

private:
  std::FILE* saved_;
  std::FILE* stream_;
  char* text_ = nullptr;
  std::size_t size_ = 0;
};

memory_file input_file, output_file, report_file;

// How the substituted characters are found: by the search alone, or first by the stops of the
// conversion that refuses them, opened as vukconv opens it.
enum class finding { search, refusing_pass };

// How a run is laid out: its block size, output buffer and threads.
struct layout {
  vuk::cli::run_settings settings;
  std::size_t output_buffer;
  unsigned jobs = 1;
  std::size_t write_cap = 0;  // 0: none
};

// The input from a pipe rather than the file: its first `head` bytes read ahead of the loop,
// the rest in the pipe.
struct piped {
  std::size_t head;
};

loop_end run_loop(const std::string& to, const std::string& from, const vuk_options& o,
                  const layout& how_run, bool with_report, finding how,
                  std::span<const std::uint8_t> input, const piped* pipe_input = nullptr) {
  using namespace vuk::cli;
  const run_settings& settings = how_run.settings;
  vuk_conv* conv = vuk_open(to.c_str(), from.c_str(), &o, nullptr);
  REQUIRE(conv != nullptr, "the options open once and not again");
  std::vector<vuk_conv*> others;
  while (others.size() + 1 < how_run.jobs) {
    others.push_back(vuk_open(to.c_str(), from.c_str(), &o, nullptr));
    REQUIRE(others.back() != nullptr, "the options open once and not again");
  }
  std::unique_ptr<parallel_conversion> parallel;
  if (how_run.jobs > 1) parallel = start_parallel(conv, std::move(others), has_utf8_side(from, to));
  vuk_conv* stopper = nullptr;
  if (how == finding::refusing_pass) {
    vuk_options refusing = o;
    refusing.subst_policy = VUK_SP_REFUSE;
    if (refusing.extended == VUK_BASIC) refusing.extended = VUK_RULES;
    stopper = vuk_open(to.c_str(), from.c_str(), &refusing, nullptr);
  }
  substitution_finder finder(vuk_open(to.c_str(), from.c_str(), &o, nullptr), stopper);
  input_file.fill(input);
  output_file.fill({});
  {
    const std::lock_guard hold(watch.lock);
    watch.fd = output_file.fd;
    watch.cap = how_run.write_cap;
    watch.sizes.clear();
  }
  report_writer report;
  if (with_report) REQUIRE(report.open(report_file.path), "cannot open the report");
  loop_end end{};
  {
    captured_messages messages;
    output_buffer out(output_file.fd, "out", std::max(how_run.output_buffer, 2 * VC_MAX_CHAR),
                      settings.overlap);
    progress_meter meter(false, false, 0);
    const conversion_run run{{conv, parallel.get()},          &out,   &settings, &meter,
                             with_report ? &report : nullptr, &finder};
    if (pipe_input == nullptr) {
      end.result = convert_stream(run, input_file.fd, "in");
    } else {
      int ends[2];
      REQUIRE(pipe2(ends, O_CLOEXEC) == 0, "cannot make a pipe");
      const auto rest = input.subspan(pipe_input->head);
      REQUIRE(fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(rest.size()) &&
                  write(ends[1], rest.data(), rest.size()) == static_cast<ssize_t>(rest.size()),
              "cannot fill a pipe");
      close(ends[1]);
      end.result = convert_stream(run, ends[0], "in", input.first(pipe_input->head));
      close(ends[0]);
    }
    REQUIRE(out.flush(), "cannot write the output");
    end.messages = messages.text();
  }
  REQUIRE(report.close(), "cannot write the report");
  parallel.reset();
  vuk_close(conv);
  {
    const std::lock_guard hold(watch.lock);
    watch.fd = -1;
    end.writes = std::move(watch.sizes);
  }
  end.out = output_file.contents();
  if (with_report) end.report = report_file.contents();
  return end;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> f;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    f.push_back(line.substr(start, tab - start));
  f.push_back(line.substr(start));
  return f;
}

bytes_t from_hex(const std::string& hex) {
  bytes_t b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
    b.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}

struct one_call {
  bool converted;  // all of it
  std::string out;
  std::uint64_t substitutions;
};

// Converts `input` in one call, with room for any output.
one_call convert_in_one_call(const std::string& to, const std::string& from, const vuk_options& o,
                             std::span<const std::uint8_t> input) {
  vuk_conv* c = vuk_open(to.c_str(), from.c_str(), &o, nullptr);
  bytes_t out(4 * input.size() + 4);
  const std::uint8_t* in = input.data();
  std::size_t in_left = input.size();
  std::uint8_t* q = out.data();
  std::size_t q_left = out.size();
  const std::size_t r = vuk_convert(c, &in, &in_left, &q, &q_left);
  REQUIRE(r != static_cast<std::size_t>(-1) || errno != E2BIG, "no room in one call");
  one_call result{r != static_cast<std::size_t>(-1), std::string(out.data(), q),
                  vuk_substitutions(c)};
  vuk_close(c);
  return result;
}

struct line_and_column {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// The line (from 1) of the byte at `offset` and its byte in that line (from 1): after each 0A
// byte, or in UTF-16 after each unit 0A 00 (00 0A big-endian: UTF-16BE, or UTF-16 whose input
// starts with FE FF).
line_and_column line_and_column_at(std::span<const std::uint8_t> input, std::size_t offset,
                                   const std::string& from) {
  std::size_t unit = 1, low = 0;
  if (from.starts_with("UTF-16")) {
    unit = 2;
    const bool big = from == "UTF-16BE" || (from == "UTF-16" && input.size() >= 2 &&
                                            input[0] == 0xFE && input[1] == 0xFF);
    low = big ? 1 : 0;
  }
  line_and_column at;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i + unit <= offset; i += unit) {
    const bool feed = input[i + low] == '\n' && (unit == 1 || input[i + 1 - low] == 0);
    if (!feed) continue;
    ++at.line;
    line_start = i + unit;
  }
  at.column = 1 + offset - line_start;
  return at;
}

// The report's lines stand at their bytes, in order, and list as many substituted characters as
// one call over the input counts (what -c leaves out taken from it); under -c the bytes they leave
// out, taken from the input, leave what converts in one call into the output.
void check_report(const std::string& report, std::span<const std::uint8_t> input, bool omit,
                  const std::string& to, const std::string& from, const vuk_options& o,
                  const loop_end& end) {
  std::size_t start = report.find('\n') + 1;
  bytes_t kept;
  std::size_t next = 0;
  std::uint64_t substituted = 0;
  for (std::size_t nl; (nl = report.find('\n', start)) != std::string::npos; start = nl + 1) {
    const auto f = fields_of(report.substr(start, nl - start));
    REQUIRE(f.size() == 7 && f[0] == "in", "a report line of another shape");
    const std::size_t offset = static_cast<std::size_t>(std::stoull(f[1]));
    const bytes_t source = from_hex(f[4]);
    REQUIRE(offset >= next && offset + source.size() <= input.size() &&
                std::equal(source.begin(), source.end(), input.subspan(offset).begin()),
            "a report line's bytes are not the input's at its offset");
    const line_and_column expected = line_and_column_at(input, offset, from);
    REQUIRE(std::stoull(f[2]) == expected.line && std::stoull(f[3]) == expected.column,
            "a report line's line or column is not its offset's");
    if (f[6] == "substituted" || f[6] == "omitted") ++substituted;
    const bool left_out =
        f[6] == "invalid" || f[6] == "incomplete" || f[6] == "refused" || f[6] == "bad-entry";
    if (left_out) {
      kept.insert(kept.end(), input.begin() + static_cast<std::ptrdiff_t>(next),
                  input.begin() + static_cast<std::ptrdiff_t>(offset));
      next = offset + source.size();
    }
  }
  const bool failed = end.result == vuk::cli::outcome::failed;
  if (!omit) {
    // Without -c the loop stops where one call stops.
    const one_call once = convert_in_one_call(to, from, o, input);
    REQUIRE(once.converted != failed, "the loop and one call disagree on stopping");
    REQUIRE(substituted == once.substitutions,
            "the report lists other than the substitutions one call counts");
    return;
  }
  if (failed) return;
  // An empty input is not converted at all: not even a byte order mark is written.
  if (input.empty()) return REQUIRE(end.out.empty(), "output of an empty input");
  kept.insert(kept.end(), input.begin() + static_cast<std::ptrdiff_t>(next), input.end());
  const one_call once = convert_in_one_call(to, from, o, kept);
  REQUIRE(once.converted, "what -c kept does not convert");
  REQUIRE(once.out == end.out, "-c wrote other than what it kept converts to");
  REQUIRE(substituted == once.substitutions,
          "the report lists other than the substitutions of what -c kept");
}

const directions_list directions;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep the module loaded between runs: the fuzzer's counters live in it.
  REQUIRE(dlopen(VUK_FUZZ_MODULE_PATH, RTLD_NOW) != nullptr, "cannot load the module");
  return 0;
}

// The plan of -r for the input as a file, and a dry run over a folder that holds it.
void check_tree(const std::string& to, std::uint8_t flags, std::span<const std::uint8_t> input) {
  vuk::cli::command_line c;
  c.from = "auto";
  c.to = to;
  c.module = VUK_FUZZ_MODULE_PATH;
  static const char* const eols[] = {nullptr, "lf", "crlf", "cr"};
  // (--eol rewrites bytes, and is refused toward UTF-16.)
  if (const char* eol = eols[flags & 3]; eol != nullptr && to.rfind("UTF-16", 0) != 0) c.eol = eol;
  c.guess_bytes = (flags >> 2) & 1 ? std::max<std::size_t>(1, input.size() / 2) : 64 * 1024;
  vuk::cli::prefix p;
  const auto head = input.first(std::min(input.size(), c.guess_bytes));
  p.bytes.assign(head.begin(), head.end());
  p.whole = p.bytes.size() == input.size();
  const vuk::cli::file_plan plan = vuk::cli::plan_file(c, p);
  using vuk::cli::file_action;
  const bool reads = plan.action == file_action::convert || plan.action == file_action::in_target;
  REQUIRE(!reads || vuk_pair_exists(to.c_str(), plan.from.c_str()) != 0,
          "-r plans a conversion that does not exist");
  REQUIRE(reads || plan.action == file_action::left_alone, "-r plans another action");
  REQUIRE(reads || !plan.reason.empty(), "-r leaves a file alone without a reason");
  REQUIRE((plan.reason == "empty") == input.empty(), "-r calls a file empty that is not");
  REQUIRE(plan.reason.rfind("binary", 0) != 0 ||
              std::memchr(p.bytes.data(), 0, p.bytes.size()) != nullptr,
          "-r calls a file without a NUL byte binary");
  if (!((flags >> 3) & 1)) return;
  // A folder of it: the file twice (one nested), a link to it and a hidden folder.
  char dir_template[] = "/tmp/fuzz_cli_tree.XXXXXX";
  REQUIRE(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const std::filesystem::path dir = dir_template;
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_directories(dir / ".hidden");
  for (const auto& name : {dir / "file", dir / "sub" / "file", dir / ".hidden" / "file"}) {
    FILE* f = std::fopen(name.c_str(), "wb");
    REQUIRE(f != nullptr && std::fwrite(input.data(), 1, input.size(), f) == input.size() &&
                std::fclose(f) == 0,
            "cannot write a file of the folder");
  }
  std::filesystem::create_symlink("file", dir / "link");
  c.recursive = c.dry_run = c.in_place = true;
  c.files = {dir.string()};
  unsigned asked = 0;
  const int saved_out = dup(STDOUT_FILENO);
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::fflush(stdout);
  dup2(null_out, STDOUT_FILENO);
  const int status = vuk::cli::convert_tree(c, [&](vuk::cli::command_line& one) {
    ++asked;
    REQUIRE(one.output == "/dev/null" && !one.in_place, "--dry-run asks to write a file");
    REQUIRE(one.files.size() == 1 && one.files[0].find("/.hidden/") == std::string::npos &&
                one.files[0].find("/link") == std::string::npos,
            "--dry-run reads a hidden folder or a link");
    REQUIRE(vuk_pair_exists(one.to.c_str(), one.from.c_str()) != 0,
            "--dry-run asks for a conversion that does not exist");
    return 0;
  });
  std::fflush(stdout);
  dup2(saved_out, STDOUT_FILENO);
  close(saved_out);
  close(null_out);
  REQUIRE(status == 0, "--dry-run fails on a folder of readable files");
  // Each of the two files is tried once when it is converted, or read through when it is in the
  // target beyond what the guess read.
  REQUIRE(asked <= 2, "--dry-run converts a file more than once");
  std::filesystem::remove_all(dir);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  const auto u8 = [&] { return pos < size ? data[pos++] : std::uint8_t{0}; };
  const auto& [from, to] = directions.all[u8() % directions.all.size()];
  const std::uint8_t flags = u8();
  vuk_options o;
  vuk_options_init(&o);
  o.module_path = VUK_FUZZ_MODULE_PATH;
  o.extended = (flags >> 1) & 1 ? ((flags >> 3) & 1 ? VUK_RULES : VUK_NAMED) : VUK_BASIC;
  const std::uint8_t policy = u8() % 6, subst_byte = u8(), s0 = u8(), s1 = u8();
  if (o.extended && policy != 0) {
    o.subst_policy = policy;
    o.subst_byte = subst_byte;
    o.subst_string[0] = static_cast<char>(s0);
    o.subst_string[1] = static_cast<char>(s0 != 0 ? s1 : 0);
  }
  layout small_layout;
  vuk::cli::run_settings& settings = small_layout.settings;
  settings.omit_invalid = flags & 1;
  settings.invalid_unit = from.starts_with("UTF-16") ? 2 : 1;  // as the tool sets it
  settings.line_feeds = !from.starts_with("UTF-16") ? vuk::cli::line_feed::byte
                        : from == "UTF-16BE"        ? vuk::cli::line_feed::utf16be
                                                    : vuk::cli::line_feed::utf16le;
  settings.line_feeds_by_mark = from == "UTF-16";
  // Not silent: the summary of what -c left out and substituted is compared too.
  settings.block_size = u8() + 1u;
  small_layout.output_buffer = u8() + 8u;
  const std::uint8_t threads = u8();
  o.utf8_bom = (threads >> 3) & 1;
  small_layout.write_cap = 5u * (threads >> 4);
  const bool with_report = (flags >> 2) & 1;
  const std::span<const std::uint8_t> input{data + std::min(pos, size), size - std::min(pos, size)};

  check_tree(to, subst_byte, input);
  vuk_conv* probe = vuk_open(to.c_str(), from.c_str(), &o, nullptr);
  if (probe == nullptr) return 0;
  vuk_close(probe);
  const loop_end small = run_loop(to, from, o, small_layout, with_report, finding::search, input);
  const loop_end stopped =
      run_loop(to, from, o, small_layout, with_report, finding::refusing_pass, input);
  REQUIRE(stopped.result == small.result, "the refusing pass changes the outcome");
  REQUIRE(stopped.out == small.out, "the refusing pass changes the output");
  REQUIRE(stopped.report == small.report, "the refusing pass finds other substitutions");
  REQUIRE(stopped.messages == small.messages, "the refusing pass changes the messages");
  REQUIRE(stopped.writes == small.writes, "the refusing pass changes the writes");
  layout whole;
  whole.settings = settings;
  whole.settings.block_size = vuk::cli::VC_BLOCK_SIZE;
  whole.output_buffer = vuk::cli::VC_WRITE_SIZE;
  whole.write_cap = 0;
  const loop_end large = run_loop(to, from, o, whole, with_report, finding::refusing_pass, input);
  REQUIRE(small.result == large.result, "the block size changes the outcome");
  REQUIRE(small.out == large.out, "the block size changes the output");
  REQUIRE(small.report == large.report, "the block size changes the report");
  REQUIRE(small.messages == large.messages, "the block size changes the messages");
  // On threads: -j N, and one thread that reads ahead and writes on threads of its own.
  layout threaded = small_layout;
  // (One thread where the tool keeps one: a UTF-16 or a stateful side.)
  threaded.jobs = vuk::cli::converts_on_one_thread(from, to) ? 1u : (threads & 3) + 1u;
  threaded.settings.overlap = (threads >> 2) & 1;
  if (threaded.jobs > 1 || threaded.settings.overlap) {
    const loop_end on_threads =
        run_loop(to, from, o, threaded, with_report, finding::refusing_pass, input);
    REQUIRE(on_threads.result == small.result, "threads change the outcome");
    REQUIRE(on_threads.out == small.out, "threads change the output");
    REQUIRE(on_threads.report == small.report, "threads change the report");
    REQUIRE(on_threads.messages == small.messages, "threads change the messages");
    REQUIRE(on_threads.writes == small.writes, "threads write the output in other writes");
  }
  // -c left to the host (vuk_options.omit), as the tool leaves it where nothing lists the
  // omissions or looks for substitutions: what the loop's own -c gives.
  if (settings.omit_invalid && !with_report && o.extended != VUK_BASIC &&
      o.subst_policy == VUK_SP_REFUSE) {
    vuk_options omitting = o;
    omitting.omit = 1;
    layout by_host = small_layout;
    by_host.settings.host_omits = true;
    const loop_end host = run_loop(to, from, omitting, by_host, false, finding::search, input);
    REQUIRE(host.result == small.result, "the host's -c changes the outcome");
    REQUIRE(host.out == small.out, "the host's -c changes the output");
    REQUIRE(host.messages == small.messages, "the host's -c changes the messages");
  }
  REQUIRE(small.result != vuk::cli::outcome::unreadable, "a memory file is unreadable");
  if (settings.omit_invalid) REQUIRE(small.result != vuk::cli::outcome::failed, "-c stopped");
  if (with_report) check_report(small.report, input, settings.omit_invalid, to, from, o, small);
  if ((flags >> 4) & 1 && input.size() <= (1 << 20)) {
    const piped ahead{input.size() * ((flags >> 5) & 7u) / 7};
    const loop_end through_pipe =
        run_loop(to, from, o, small_layout, with_report, finding::refusing_pass, input, &ahead);
    REQUIRE(through_pipe.result == small.result, "a pipe read ahead changes the outcome");
    REQUIRE(through_pipe.out == small.out, "a pipe read ahead changes the output");
    REQUIRE(through_pipe.report == small.report, "a pipe read ahead changes the report");
  }
  // Under the names' exact code sets the output is text of the target's name, substitutes and
  // all: glibc reads all of it.
  if (o.extended == VUK_NAMED)
    REQUIRE(vuk::fuzz::glibc_reads_whole(
                to, {reinterpret_cast<const std::uint8_t*>(small.out.data()), small.out.size()}),
            "the loop writes what the target's name does not hold");
  return 0;
}
