#include "cli/guess.h"

#include "cli/io.h"
#include "cli/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vuk::cli {
namespace {

struct prefix {
  std::vector<std::uint8_t> bytes;
  bool whole = false;  // the input ended within the prefix
};

// Up to `limit` bytes from fd's current position; pread on a regular file leaves it there. The
// room grows with what arrives, so a limit far past the input (or the memory) costs nothing.
prefix read_prefix(int fd, std::size_t limit, bool keep_position, const std::string& name) {
  prefix p;
  std::size_t got = 0;
  while (got < limit) {
    if (got == p.bytes.size())
      p.bytes.resize(got + std::min(limit - got, std::max<std::size_t>(got, 64 * 1024)));
    const std::size_t want = p.bytes.size() - got;
    const ssize_t n = keep_position ? pread(fd, p.bytes.data() + got, want, static_cast<off_t>(got))
                                    : read(fd, p.bytes.data() + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw usage_error("cannot read " + name + ": " + std::strerror(errno));
    if (n == 0) {
      p.whole = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  p.bytes.resize(got);
  // A regular file that ends where the limit does is all of the input: a character its end
  // cuts is no prefix's. (pread read from its start; read, from where standard input stood.)
  struct stat st {};
  if (!p.whole && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t end_of_prefix = keep_position ? static_cast<off_t>(got) : lseek(fd, 0, SEEK_CUR);
    p.whole = end_of_prefix >= 0 && st.st_size <= end_of_prefix;
  }
  return p;
}

vuk_guess_result guess(const prefix& p, bool short_names) {
  vuk_guess_result g{};
  unsigned flags = p.whole ? 0u : unsigned{VUK_GUESS_PREFIX};
  if (short_names) flags |= unsigned{VUK_GUESS_SHORT_NAMES};
  vuk_guess(p.bytes.data(), p.bytes.size(), flags, &g);
  return g;
}

bool regular(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Gives `head` and then the rest of `from` through a pipe, from a thread of its own, so the
// conversion reads standard input from its start in constant memory.
int replay(std::vector<std::uint8_t> head, int from) {
  int ends[2];
  if (pipe(ends) != 0)
    throw usage_error(std::string{"cannot make a pipe: "} + std::strerror(errno));
  std::thread([head = std::move(head), from, to = ends[1]] {
    const auto put = [to](const std::uint8_t* p, std::size_t n) {
      while (n != 0) {
        const ssize_t w = write(to, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;  // the reader is gone
        p += w;
        n -= static_cast<std::size_t>(w);
      }
      return true;
    };
    bool open = put(head.data(), head.size());
    std::vector<std::uint8_t> block(64 * 1024);
    while (open) {
      const ssize_t n = read(from, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      open = put(block.data(), static_cast<std::size_t>(n));
    }
    close(to);
  }).detach();
  return ends[0];
}

}  // namespace

int print_guesses(const command_line& c) {
  int status = 0;
  for (const std::string& file : c.files.empty() ? std::vector<std::string>{"-"} : c.files) {
    const bool std_in = file == "-";
    const int fd = std_in ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      say("cannot open input file " + file + ": " + std::strerror(errno));
      status = std::max(status, VC_EXIT_USAGE);
      continue;
    }
    const std::string name = std_in ? VC_STDIN_NAME : file;
    try {
      const vuk_guess_result g =
          guess(read_prefix(fd, c.guess_bytes, regular(fd), name), c.guess_short);
      if (g.decided)
        std::printf("%s: %s, confidence %.2f: %s\n", name.c_str(), g.name, g.confidence,
                    g.evidence);
      else
        std::printf("%s: no guess%s%s: %s\n", name.c_str(), g.name[0] ? ", leaning to " : "",
                    g.name, g.evidence);
      if (!g.decided) status = std::max(status, VC_EXIT_ERROR);
    } catch (const usage_error& e) {
      say(e.what());
      status = std::max(status, VC_EXIT_USAGE);
    }
    if (!std_in) close(fd);
  }
  if (std::fflush(stdout) != 0) status = std::max(status, VC_EXIT_ERROR);
  return status;
}

std::string guess_inputs(const command_line& c, int* stdin_fd) {
  std::string chosen, chosen_in;
  for (const std::string& file : c.files.empty() ? std::vector<std::string>{"-"} : c.files) {
    const bool std_in = file == "-";
    const std::string name = std_in ? VC_STDIN_NAME : file;
    prefix p;
    if (std_in) {
      const bool seekable = regular(STDIN_FILENO);
      p = read_prefix(STDIN_FILENO, c.guess_bytes, false, name);
      if (seekable)
        lseek(STDIN_FILENO, 0, SEEK_SET);
      else
        *stdin_fd = replay(p.bytes, STDIN_FILENO);
    } else {
      const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;  // the conversion reports it
      p = read_prefix(fd, c.guess_bytes, regular(fd), name);
      close(fd);
    }
    const vuk_guess_result g = guess(p, c.guess_short);
    if (!g.decided)
      throw usage_error(name + ": cannot tell the code set (" + g.evidence + "); name it with -f");
    if (!g.convertible) throw usage_error(name + ": " + g.name + " (" + g.evidence + ")");
    // ASCII reads the same as UTF-8 and as every code set; a later file may be more telling.
    const std::string from = std::string{g.name} == "ASCII" ? "" : g.name;
    if (!from.empty() && !chosen.empty() && from != chosen)
      throw usage_error("-f auto: " + chosen_in + " is " + chosen + " but " + name + " is " + from +
                        "; convert them one at a time");
    if (!from.empty() && chosen.empty()) {
      chosen = from;
      chosen_in = name;
    }
    if (c.run.verbose) say(name + ": guessed " + g.name + " (" + g.evidence + ")");
  }
  return chosen.empty() ? "UTF-8" : chosen;
}

}  // namespace vuk::cli
