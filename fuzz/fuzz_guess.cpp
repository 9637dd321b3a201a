// Fuzzes the guess of the code set (host/guess.cpp) and the tool's reading of what it guesses
// from (cli/guess.cpp). Every input gets a verdict: decided, with a name the host knows (one that
// vuk_open takes when it is said to be convertible) and a confidence from 0 to 1, or undecided;
// evidence in both cases; and the same verdict for the same bytes every time. The tool gives the
// verdict of the bytes up to --guess-bytes, read as a prefix when the input goes on past them and
// as all of it when the input ends within them, whatever sizes its reads return: from standard
// input as a socket that gives each read one packet of fuzzed size, from a named file, and from
// standard input redirected from a file as -f auto reads it.
//
// Input layout (reading past the end gives zeros), in order:
//   u8  flags: bit 0 the short names (--guess-short); bits 1-2 how the tool reads the text: 0 or 3
//       standard input, a packet a read; 1 a named file; 2 standard input from a file, for -f auto
//   u16 --guess-bytes: 1 + this mod (the text's size + 2), so that the limit falls about its end
//   u8  number of read sizes (mod 16), then that many u8: a read size - 1 (1 to 256), used in turn
//   the rest: the text (at most 16 KiB)
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/guess.h"
#include "cli/habits.h"
#include "cli/options.h"
#include "fuzz/host_stream.h"
#include "host/vukhost.h"

namespace {

using vuk::fuzz::bytes_t;
using vuk::fuzz::reader;

constexpr std::size_t longest_text = 16 * 1024;

struct memory_file {
  int fd = memfd_create("fuzz_guess", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void fill(std::span<const std::uint8_t> bytes) {
    REQUIRE(fd >= 0 && ftruncate(fd, 0) == 0, "cannot reset a memory file");
    REQUIRE(bytes.empty() ||
                pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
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

memory_file text_file, printed;

bool known_name(std::string_view name) {
  for (const char* n : {"ASCII", "UTF-8", "UTF-16", "UTF-16LE", "UTF-16BE", "SHIFT_JIS", "CP932",
                        "EUC-JP", "EUC-JP-MS", "ISO-2022-JP", "CP50221", "sh", "so", "uh"})
    if (name == n) return true;
  return false;
}

// The verdict of the host on `text`, checked for being one.
vuk_guess_result verdict(std::span<const std::uint8_t> text, unsigned flags) {
  vuk_guess_result g;
  std::memset(&g, 0x5A, sizeof g);  // what the call leaves unwritten shows
  errno = 0;
  const int decided = vuk_guess(text.data(), text.size(), flags, &g);
  REQUIRE(decided == g.decided, "the result is not the verdict returned");
  REQUIRE(errno != EIO, "an unexpected failure");
  REQUIRE(std::memchr(g.name, 0, sizeof g.name) != nullptr &&
              std::memchr(g.evidence, 0, sizeof g.evidence) != nullptr,
          "a name or evidence without its end");
  REQUIRE(g.evidence[0] != '\0', "a verdict without evidence");
  REQUIRE(g.name[0] == '\0' || known_name(g.name), "a name the host does not know");
  REQUIRE(!g.decided || g.name[0] != '\0', "decided on no name");
  REQUIRE(g.confidence >= 0 && g.confidence <= 1, "a confidence outside 0 to 1");
  REQUIRE(g.convertible == g.decided, "convertible is not decided");
  if (g.convertible) {
    const char* name = std::string_view{g.name} == "ASCII" ? "UTF-8" : g.name;
    REQUIRE(vuk_pair_exists("UTF-8", name), "a convertible name that vuk_open does not take");
  }
  if ((flags & VUK_GUESS_SHORT_NAMES) == 0)
    REQUIRE(g.name[0] == '\0' || std::string_view{g.name}.size() > 2, "a short name unasked");
  return g;
}

bool same(const vuk_guess_result& a, const vuk_guess_result& b) {
  return std::strcmp(a.name, b.name) == 0 && a.decided == b.decided &&
         a.convertible == b.convertible && a.confidence == b.confidence &&
         std::strcmp(a.evidence, b.evidence) == 0;
}

// What --guess prints for an input.
std::string printed_line(const std::string& name, const vuk_guess_result& g,
                         std::span<const std::uint8_t> head, bool whole) {
  char confidence[32];
  std::snprintf(confidence, sizeof confidence, "%.2f", g.confidence);
  const std::string ends =
      "; line ends " + vuk::cli::line_ends_of(head.data(), head.size(), whole, g.name) + "\n";
  if (g.decided)
    return name + ": " + g.name + ", confidence " + confidence + ": " + g.evidence + ends;
  return name + ": no guess" + (g.name[0] != '\0' ? std::string{", leaning to "} + g.name : "") +
         ": " + g.evidence + ends;
}

// Runs `body` with standard input (if `in` is not negative) and standard output redirected.
template <typename body_t> void redirected(int in, body_t body) {
  std::fflush(stdout);
  const int saved_in = dup(STDIN_FILENO);
  const int saved_out = dup(STDOUT_FILENO);
  REQUIRE(saved_in >= 0 && saved_out >= 0, "cannot keep the standard descriptors");
  printed.fill({});
  REQUIRE(dup2(printed.fd, STDOUT_FILENO) == STDOUT_FILENO, "cannot redirect standard output");
  if (in >= 0) REQUIRE(dup2(in, STDIN_FILENO) == STDIN_FILENO, "cannot redirect standard input");
  body();
  std::fflush(stdout);
  REQUIRE(dup2(saved_in, STDIN_FILENO) == STDIN_FILENO &&
              dup2(saved_out, STDOUT_FILENO) == STDOUT_FILENO,
          "cannot restore the standard descriptors");
  close(saved_in);
  close(saved_out);
}

// A socket from which each read gets one packet: the text cut at the fuzzed sizes (at most 64
// packets, the last one the rest).
int packet_socket(std::span<const std::uint8_t> text, const std::vector<std::size_t>& sizes) {
  int ends[2];
  REQUIRE(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0, "cannot make a socket");
  for (std::size_t at = 0, i = 0; at < text.size(); ++i) {
    const std::size_t n = sizes.empty() || i == 63
                              ? text.size() - at
                              : std::min(sizes[i % sizes.size()], text.size() - at);
    REQUIRE(send(ends[1], text.data() + at, n, MSG_DONTWAIT) == static_cast<ssize_t>(n),
            "cannot send a packet");
    at += n;
  }
  close(ends[1]);
  return ends[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader r{{data, size}};
  const std::uint8_t flags = r.u8();
  const std::uint16_t limit_pick = r.u16();
  std::vector<std::size_t> sizes(r.u8() % 16);
  for (std::size_t& s : sizes) s = std::size_t{r.u8()} + 1;
  std::span<const std::uint8_t> text = r.rest();
  text = text.first(std::min(text.size(), longest_text));
  const bool short_names = (flags & 1) != 0;
  const int source = (flags >> 1) & 3;
  const std::size_t limit = 1 + limit_pick % (text.size() + 2);
  const unsigned name_flags = short_names ? unsigned{VUK_GUESS_SHORT_NAMES} : 0u;

  // The host's verdicts on all of it and on it as a prefix, each the same when asked again.
  for (const unsigned prefix : {0u, unsigned{VUK_GUESS_PREFIX}}) {
    const vuk_guess_result g = verdict(text, name_flags | prefix);
    REQUIRE(same(g, verdict(text, name_flags | prefix)), "another verdict for the same bytes");
  }

  // The tool's: of what it read up to the limit, all of the input when a regular file ends
  // within the limit or a stream ends before it (at the limit a stream may go on).
  const std::span<const std::uint8_t> head = text.first(std::min(text.size(), limit));
  const bool regular = source == 1 || source == 2;
  const bool whole = regular ? text.size() <= limit : text.size() < limit;
  const vuk_guess_result expected =
      verdict(head, name_flags | (whole ? 0u : unsigned{VUK_GUESS_PREFIX}));

  vuk::cli::command_line c;
  c.guess_bytes = limit;
  c.guess_short = short_names;
  if (source == 2) {
    // -f auto: the name to convert from, or why there is none.
    text_file.fill(text);
    std::string chosen, refused;
    redirected(text_file.fd, [&] {
      std::vector<vuk::cli::read_input> kept;
      c.files = {"-"};  // no file named: standard input, as the command line makes it
      try {
        chosen = vuk::cli::guess_inputs(c, /*stdin_closed=*/false, kept);
      } catch (const vuk::cli::usage_error& e) {
        refused = e.what();
      }
      REQUIRE(std::all_of(kept.begin(), kept.end(), [](const auto& k) { return k.fd < 0; }),
              "a file on standard input is replayed");
      REQUIRE(lseek(STDIN_FILENO, 0, SEEK_CUR) == 0, "standard input is not rewound");
    });
    const std::string in = "(standard input)";
    if (!expected.decided)
      REQUIRE(refused ==
                  in + ": cannot tell the code set (" + expected.evidence + "); name it with -f",
              "-f auto decides otherwise");
    else if (!expected.convertible)
      REQUIRE(refused == in + ": " + expected.name + " (" + expected.evidence + ")",
              "-f auto takes a name it cannot convert");
    else
      REQUIRE(refused.empty() && chosen == (std::string_view{expected.name} == "ASCII"
                                                ? std::string{"UTF-8"}
                                                : std::string{expected.name}),
              "-f auto chooses otherwise");
    return 0;
  }
  std::string name = "(standard input)";
  int in = -1;
  if (source == 1) {
    text_file.fill(text);
    c.files = {text_file.path};
    name = text_file.path;
  } else {
    in = packet_socket(text, sizes);
  }
  int status = -1;
  redirected(in, [&] { status = vuk::cli::print_guesses(c); });
  if (in >= 0) close(in);
  REQUIRE(printed.contents() == printed_line(name, expected, head, whole),
          "--guess prints another verdict");
  REQUIRE(status == (expected.decided ? 0 : vuk::cli::VC_EXIT_ERROR), "another exit status");
  return 0;
}
