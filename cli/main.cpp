// vukconv: converts files between the Japanese code sets through the host library, in the manner
// of iconv(1). Memory stays constant whatever the input: it is read in blocks, an incomplete
// character at a block end is carried into the next read, and a full output buffer is written out
// before the call is resumed. Offsets and lines in messages are counted here, per file, because
// the host counts from its open and -c skips bytes that the host never sees.
#include "frame/conv_desc.h"
#include "host/vukhost.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifndef VUKCONV_VERSION
#define VUKCONV_VERSION "unknown"
#endif

namespace vuk::cli {
namespace {

constexpr int VC_EXIT_ERROR = 1;  // a conversion or write error, or input omitted under -c
constexpr int VC_EXIT_USAGE = 2;  // bad options, names, tables or input files

constexpr std::size_t VC_BLOCK_SIZE = 64 * 1024;
constexpr std::size_t VC_MAX_BLOCK_SIZE = std::size_t{1} << 30;
// The longest character the converters read or write; a carried incomplete one is shorter.
constexpr std::size_t VC_MAX_CHAR = 3;
// Input from this size on is large enough for the automatic progress bar.
constexpr std::uint64_t VC_PROGRESS_LARGE = 4 * 1024 * 1024;
constexpr auto VC_PROGRESS_INTERVAL = std::chrono::milliseconds(200);

const char* const VC_STDIN_NAME = "(standard input)";

struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 0xF];
  }
  return s;
}

// "8148", "81 48" or "0x8148"; an empty string is no bytes.
std::vector<std::uint8_t> parse_hex(const std::string& option, const std::string& text) {
  std::string digits;
  std::string_view v = text;
  if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  for (char c : v) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw usage_error(option + ": '" + text + "' is not hexadecimal");
    digits += c;
  }
  if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::uint8_t parse_hex_byte(const std::string& option, const std::string& text) {
  auto bytes = parse_hex(option, text);
  if (bytes.size() != 1) throw usage_error(option + ": '" + text + "' is not one hexadecimal byte");
  return bytes[0];
}

std::string human_bytes(double n) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t u = 0;
  while (n >= 1024 && u + 1 < std::size(units)) {
    n /= 1024;
    ++u;
  }
  char s[32];
  std::snprintf(s, sizeof s, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
  return s;
}

// The progress line on standard error: bytes done, rate and, when the input size is known, the
// share done and the time left. Every diagnostic clears it first so the two never mix.
class progress_meter {
public:
  progress_meter(bool forced, bool automatic, std::uint64_t total)
      : forced_(forced), automatic_(automatic), total_(total), tty_(isatty(STDERR_FILENO) == 1),
        start_(std::chrono::steady_clock::now()) {}

  void advance(std::uint64_t n) {
    done_ += n;
    if (!forced_ && !(automatic_ && (total_ >= VC_PROGRESS_LARGE || done_ >= VC_PROGRESS_LARGE)))
      return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < VC_PROGRESS_INTERVAL) return;
    draw(now);
  }

  void clear() {
    if (drawn_ && tty_ && on_line_) {
      std::fputs("\r\033[K", stderr);
      on_line_ = false;
    }
  }

  void finish() {
    if (!drawn_) return;
    draw(std::chrono::steady_clock::now());
    if (tty_) std::fputc('\n', stderr);
    on_line_ = false;
  }

private:
  void draw(std::chrono::steady_clock::time_point now) {
    last_ = now;
    drawn_ = true;
    double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = "vukconv: " + human_bytes(static_cast<double>(done_));
    if (total_ != 0) {
      line += " of " + human_bytes(static_cast<double>(total_));
      char share[16];
      std::snprintf(share, sizeof share, " (%.0f%%)",
                    100.0 * static_cast<double>(std::min(done_, total_)) /
                        static_cast<double>(total_));
      line += share;
    }
    if (seconds > 0.001) {
      double rate = static_cast<double>(done_) / seconds;
      line += ", " + human_bytes(rate) + "/s";
      if (total_ != 0 && rate > 0) {
        auto left = static_cast<unsigned long>(
            static_cast<double>(total_ - std::min(done_, total_)) / rate);
        char eta[32];
        std::snprintf(eta, sizeof eta, ", %lu:%02lu left", left / 60, left % 60);
        line += eta;
      }
    }
    if (tty_) {
      std::fprintf(stderr, "\r%s\033[K", line.c_str());
      on_line_ = true;
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
  }

  bool forced_;
  bool automatic_;
  std::uint64_t total_;
  bool tty_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
  std::uint64_t done_ = 0;
  bool drawn_ = false;
  bool on_line_ = false;
};

progress_meter* active_meter = nullptr;

void say(const std::string& message) {
  if (active_meter != nullptr) active_meter->clear();
  std::fprintf(stderr, "vukconv: %s\n", message.c_str());
}

// The converted bytes on their way to a file descriptor. The conversion writes straight into the
// buffer; flush() empties it. After a failed write every later flush fails at once, so a write
// error is reported once.
class output_buffer {
public:
  output_buffer(int fd, std::string name, std::size_t capacity)
      : fd_(fd), name_(std::move(name)), data_(capacity), pos_(data_.data()), room_(capacity) {}

  std::uint8_t*& pos() { return pos_; }
  std::size_t& room() { return room_; }
  bool empty() const { return pos_ == data_.data(); }

  bool flush() {
    if (failed_) return false;
    const std::uint8_t* p = data_.data();
    while (p < pos_) {
      ssize_t n = write(fd_, p, static_cast<std::size_t>(pos_ - p));
      if (n < 0) {
        if (errno == EINTR) continue;
        say("write error on " + name_ + ": " + std::strerror(errno));
        failed_ = true;
        return false;
      }
      p += n;
    }
    pos_ = data_.data();
    room_ = data_.size();
    return true;
  }

  bool close() {
    bool ok = flush();
    if (fd_ != STDOUT_FILENO && ::close(fd_) != 0 && ok) {
      say("write error on " + name_ + ": " + std::strerror(errno));
      ok = false;
    }
    return ok;
  }

private:
  int fd_;
  std::string name_;
  std::vector<std::uint8_t> data_;
  std::uint8_t* pos_;
  std::size_t room_;
  bool failed_ = false;
};

struct run_settings {
  bool omit_invalid = false;
  bool silent = false;
  bool verbose = false;
  std::size_t block_size = VC_BLOCK_SIZE;
};

// Where the reading of one file stands: bytes consumed (converted or omitted) and lines passed.
struct file_position {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;

  void pass(const std::uint8_t* from, const std::uint8_t* to) {
    offset += static_cast<std::uint64_t>(to - from);
    line += static_cast<std::uint64_t>(std::count(from, to, std::uint8_t{'\n'}));
  }
};

std::string failure_text(const vuk_error& e, int code) {
  if (code == EILSEQ) {
    if (e.module_err_no == CV_EREFUSED)
      return "character refused by the user table or the substitution policy";
    if (e.module_err_no == CV_EBADENTRY) return "bad user table entry for the character";
    return "illegal input sequence";
  }
  return std::string("conversion error (") + std::strerror(code) + ")";
}

enum class outcome {
  converted,   // all of it
  omitted,     // all of it, with invalid input left out under -c
  unreadable,  // the input could not be read; the next file may still be converted
  failed       // a conversion or write error: stop
};

outcome convert_stream(vuk_conv* conv, int fd, const std::string& name, output_buffer& out,
                       const run_settings& settings, progress_meter& meter) {
  std::vector<std::uint8_t> in(settings.block_size + VC_MAX_CHAR);
  std::size_t carry = 0;
  file_position at;
  std::uint64_t omitted = 0;
  file_position first_omitted;
  const std::uint64_t substitutions_before = vuk_substitutions(conv);
  bool failed = false;

  for (bool eof = false; !eof && !failed;) {
    ssize_t got = read(fd, in.data() + carry, settings.block_size);
    if (got < 0) {
      if (errno == EINTR) continue;
      say("cannot read " + name + ": " + std::strerror(errno));
      return outcome::unreadable;
    }
    eof = got == 0;
    meter.advance(static_cast<std::uint64_t>(got));
    const std::uint8_t* p = in.data();
    std::size_t left = carry + static_cast<std::size_t>(got);
    while (left > 0) {
      const std::uint8_t* start = p;
      std::size_t r = vuk_convert(conv, &p, &left, &out.pos(), &out.room());
      int code = errno;
      at.pass(start, p);
      if (r != static_cast<std::size_t>(-1)) break;
      if (code == E2BIG) {
        if (out.empty()) {
          say(name + ": output of one character does not fit the output buffer");
          failed = true;
          break;
        }
        if (!out.flush()) {
          failed = true;
          break;
        }
        continue;
      }
      if (code == EINVAL && !eof) break;  // the rest of the character comes with the next read
      if (code == EINVAL) {
        say(name + ": incomplete character or shift sequence at end of buffer");
        failed = true;
        break;
      }
      const vuk_error& e = *vuk_last_error(conv);
      std::size_t len = static_cast<std::size_t>(std::clamp<std::uint64_t>(e.err_len, 1, left));
      if (code == EILSEQ && settings.omit_invalid) {
        if (omitted++ == 0) first_omitted = at;
        at.pass(p, p + len);
        p += len;
        left -= len;
        continue;
      }
      say(name + ": " + failure_text(e, code) + " at byte " + std::to_string(at.offset) +
          " (line " + std::to_string(at.line) + "): " + hex_bytes(p, len));
      failed = true;
      break;
    }
    if (!failed && !eof) {
      std::memmove(in.data(), p, left);
      carry = left;
      // A pipe or terminal may be slow to give more: pass on what is converted so far.
      if (static_cast<std::size_t>(got) < settings.block_size && !out.flush()) failed = true;
    }
  }

  if (omitted != 0) {
    if (!settings.silent)
      say(name + ": omitted " + std::to_string(omitted) + " invalid character" +
          (omitted == 1 ? "" : "s") + " (the first at byte " +
          std::to_string(first_omitted.offset) + ", line " + std::to_string(first_omitted.line) +
          ")");
  }
  if (settings.verbose) {
    const std::uint64_t n = vuk_substitutions(conv) - substitutions_before;
    say(name + ": " + std::to_string(n) + (n == 1 ? " character" : " characters") + " substituted");
  }
  if (failed) return outcome::failed;
  return omitted != 0 ? outcome::omitted : outcome::converted;
}

std::vector<std::string> split_aliases(const char* list) {
  std::vector<std::string> aliases;
  std::string_view rest = list != nullptr ? list : "";
  while (!rest.empty()) {
    std::size_t comma = std::min(rest.find(','), rest.size());
    std::string_view alias = rest.substr(0, comma);
    while (!alias.empty() && alias.front() == ' ') alias.remove_prefix(1);
    if (!alias.empty()) aliases.emplace_back(alias);
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  return aliases;
}

// The code set's short name for a name the host accepts, for messages; the name itself if none.
std::string short_name(const std::string& name) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const std::string wanted = lower(name);
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i) {
    auto names = split_aliases(vuk_code_set_aliases(i));
    names.emplace_back(vuk_code_set_name(i));
    for (const auto& alias : names)
      if (lower(alias) == wanted) return vuk_code_set_name(i);
  }
  return name;
}

std::string code_set_names() {
  std::string names;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    names += (i == 0 ? "" : ", ") + std::string(vuk_code_set_name(i));
  return names;
}

// A name is known when some pair uses it: every code set has a peer in the other family.
bool code_set_known(const std::string& name) {
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    if (vuk_pair_exists(vuk_code_set_name(i), name.c_str()) ||
        vuk_pair_exists(name.c_str(), vuk_code_set_name(i)))
      return true;
  return false;
}

std::string directions_from(const std::string& from) {
  std::string list;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    if (vuk_pair_exists(vuk_code_set_name(i), from.c_str()))
      list += (list.empty() ? "" : ", ") + short_name(from) + " -> " + vuk_code_set_name(i);
  return list;
}

int list_code_sets() {
  std::printf("Code sets:\n");
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i) {
    std::printf("  %-3s %s\n", vuk_code_set_name(i), vuk_code_set_description(i));
    std::string aliases;
    for (const auto& alias : split_aliases(vuk_code_set_aliases(i)))
      aliases += (aliases.empty() ? "" : ", ") + alias;
    if (!aliases.empty()) std::printf("      aliases: %s\n", aliases.c_str());
  }
  std::vector<std::string> lines;
  std::size_t count = 0;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i) {
    std::string line;
    for (std::size_t j = 0; vuk_code_set_name(j) != nullptr; ++j)
      if (vuk_pair_exists(vuk_code_set_name(j), vuk_code_set_name(i))) {
        line += (line.empty() ? "  " : ", ") + std::string(vuk_code_set_name(i)) + " -> " +
                vuk_code_set_name(j);
        ++count;
      }
    if (!line.empty()) lines.push_back(line);
  }
  std::printf("Directions (%zu):\n", count);
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    say(std::string("write error on standard output: ") + std::strerror(errno));
    return VC_EXIT_ERROR;
  }
  return 0;
}

struct command_line {
  std::string from, to, output = "-";
  std::vector<std::string> files;
  bool list = false, progress = false;
  run_settings run;
  std::optional<std::string> policy, subst_byte, subst_string, subst_char, user_table, module;
  bool subst_kana = false, udc_divert = false;
  std::optional<std::string> udc_first, udc_last;
  std::optional<std::int32_t> udc_euc_base, udc_sjis_base;
  std::optional<std::uint32_t> udc_mode;
};

void add_options(CLI::App& app, command_line& c) {
  app.description("Converts text between the Japanese code sets of the Shift-JIS family (ms, sh, "
                  "sj) and the EUC family (so, uh, uj), in the manner of iconv(1).");
  app.set_version_flag("--version", "vukconv " VUKCONV_VERSION);
  app.add_option("-f,--from-code", c.from, "Code set of the input (a name or alias, see -l)")
      ->option_text("NAME");
  app.add_option("-t,--to-code", c.to, "Code set of the output")->option_text("NAME");
  app.add_option("-o,--output", c.output, "Write the output to FILE instead of standard output")
      ->option_text("FILE");
  app.add_flag("-l,--list", c.list, "List the code sets, their aliases and the directions");
  app.add_flag("-c", c.run.omit_invalid,
               "Leave out input that cannot be converted and go on (the exit status is still 1)");
  app.add_flag("-s,--silent", c.run.silent, "Suppress warnings and the progress bar");
  app.add_flag("-v,--verbose", c.run.verbose, "Report the number of substitutions per file");
  app.add_flag("--progress", c.progress, "Show the progress bar even when it would not be shown");
  app.add_option("--subst-char", c.subst_char, "Substitute byte for unconvertible characters")
      ->option_text("HEX");
  app.add_option("--module", c.module,
                 "Path of the converter module (default: beside the host "
                 "library)")
      ->option_text("PATH");
  app.add_option("--buffer-size", c.run.block_size, "Read block size in bytes")->group("");

  const char* ext = "Extended conversion (any of these selects the extended converter)";
  app.add_option("--policy", c.policy,
                 "byte, skip, refuse, char or string: what becomes of an unconvertible "
                 "character")
      ->check(CLI::IsMember({"byte", "skip", "refuse", "char", "string"}))
      ->option_text("POLICY")
      ->group(ext);
  app.add_option("--subst-byte", c.subst_byte, "Substitute byte of the byte and string policies")
      ->option_text("HEX")
      ->group(ext);
  app.add_option("--subst-string", c.subst_string,
                 "Substitute of up to two bytes for a multi-byte character (string policy)")
      ->option_text("HEX")
      ->group(ext);
  app.add_flag("--subst-kana", c.subst_kana,
               "The substitute byte is a half-width kana byte: written after SS2 in EUC output")
      ->group(ext);
  app.add_option("--user-table", c.user_table, "User conversion table (docs/user-tables.md)")
      ->option_text("FILE")
      ->group(ext);
  app.add_flag("--udc-divert", c.udc_divert,
               "Send every user-defined character to the substitution policy")
      ->group(ext);

  const char* udc = "User-defined area (all four of first, last and the two bases together)";
  app.add_option("--udc-first", c.udc_first, "First lead byte of the area in the input code set")
      ->option_text("HEX")
      ->group(udc);
  app.add_option("--udc-last", c.udc_last, "Last lead byte of the area")
      ->option_text("HEX")
      ->group(udc);
  app.add_option("--udc-euc-base", c.udc_euc_base, "EUC-side base of the row shift")
      ->option_text("N")
      ->group(udc);
  app.add_option("--udc-sjis-base", c.udc_sjis_base, "Shift-JIS-side base of the row shift")
      ->option_text("N")
      ->group(udc);
  app.add_option("--udc-mode", c.udc_mode,
                 "1: the sj-uj pair leaves rows 85 and 86 unconverted (default 0)")
      ->option_text("N")
      ->group(udc);

  app.add_option("files", c.files, "Input files; none or - is standard input")
      ->option_text("FILE...");
  app.footer("Exit status: 0 converted, 1 conversion or write error (or input left out by -c), "
             "2 usage error.\nExamples:\n"
             "  vukconv -f SJIS -t EUC-JP data.sjis -o data.eucjp\n"
             "  vukconv -f uj -t ms --policy string --subst-string 81AC --subst-byte 3F in.euc\n"
             "  vukconv -f ms -t uj --user-table my.table in.txt\n");
}

vuk_options make_options(const command_line& c) {
  vuk_options o;
  vuk_options_init(&o);
  if (c.subst_char) o.subst_char = parse_hex_byte("--subst-char", *c.subst_char);
  o.extended =
      c.policy || c.subst_byte || c.subst_string || c.subst_kana || c.user_table || c.udc_divert;
  if (c.policy) {
    static const std::map<std::string, std::uint32_t> policies = {{"byte", SP_SUB_BYTE},
                                                                  {"skip", SP_SKIP},
                                                                  {"refuse", SP_REFUSE},
                                                                  {"char", SP_SUB_CHAR},
                                                                  {"string", SP_SUB_STRING}};
    o.subst_policy = policies.at(*c.policy);
  }
  if (c.subst_byte) o.subst_byte = parse_hex_byte("--subst-byte", *c.subst_byte);
  if (c.subst_kana) o.subst_byte_kind = SUBST_KIND_KANA;
  if (c.subst_string) {
    auto bytes = parse_hex("--subst-string", *c.subst_string);
    if (bytes.size() > 2 || std::find(bytes.begin(), bytes.end(), 0) != bytes.end())
      throw usage_error("--subst-string: '" + *c.subst_string +
                        "' is not up to two non-zero bytes");
    std::fill(std::begin(o.subst_string), std::end(o.subst_string), '\0');
    std::copy(bytes.begin(), bytes.end(), o.subst_string);
  }
  if (c.user_table) o.user_table_path = c.user_table->c_str();
  if (c.udc_divert) o.udc_divert = 1;
  if (c.udc_first || c.udc_last || c.udc_euc_base || c.udc_sjis_base || c.udc_mode) {
    if (!(c.udc_first && c.udc_last && c.udc_euc_base && c.udc_sjis_base))
      throw usage_error("the user-defined area needs --udc-first, --udc-last, --udc-euc-base "
                        "and --udc-sjis-base together");
    o.set_udc = 1;
    o.udc_first_lead = parse_hex_byte("--udc-first", *c.udc_first);
    o.udc_last_lead = parse_hex_byte("--udc-last", *c.udc_last);
    o.udc_euc_base = *c.udc_euc_base;
    o.udc_sjis_base = *c.udc_sjis_base;
    o.udc_mode = c.udc_mode.value_or(0);
  }
  if (c.module) o.module_path = c.module->c_str();
  return o;
}

vuk_conv* open_conversion(const command_line& c, const vuk_options& options) {
  for (const std::string* name : {&c.from, &c.to})
    if (!code_set_known(*name))
      throw usage_error("unknown code set '" + *name + "'; the code sets are " + code_set_names() +
                        " (vukconv -l lists their aliases)");
  if (!vuk_pair_exists(c.to.c_str(), c.from.c_str()))
    throw usage_error("no conversion from " + short_name(c.from) + " to " + short_name(c.to) +
                      "; the directions from " + short_name(c.from) + " are " +
                      directions_from(c.from));
  vuk_error error{};
  vuk_conv* conv = vuk_open(c.to.c_str(), c.from.c_str(), &options, &error);
  if (conv == nullptr)
    throw usage_error(error.message[0] != '\0' ? error.message : std::strerror(error.code));
  return conv;
}

// The sum of the sizes of the inputs when all are regular files, else 0 (unknown).
std::uint64_t total_input_size(const std::vector<std::string>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files) {
    struct stat st {};
    if ((f == "-" ? fstat(STDIN_FILENO, &st) : stat(f.c_str(), &st)) != 0 || !S_ISREG(st.st_mode))
      return 0;
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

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
  if (c.list) return list_code_sets();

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
    struct stat target {};
    if (stat(c.output.c_str(), &target) == 0 && S_ISREG(target.st_mode))
      for (const auto& file : c.files) {
        struct stat source {};
        if ((file == "-" ? fstat(STDIN_FILENO, &source) : stat(file.c_str(), &source)) == 0 &&
            source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
          say("the output file " + c.output + " is also an input");
          vuk_close(conv);
          return VC_EXIT_USAGE;
        }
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
