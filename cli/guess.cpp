/*
 * Reads the start of each input, has the host guess its code set, and either prints the guesses or
 * settles one source name for the run. print_guesses and guess_inputs both go through read_prefix
 * and then guess_prefix. The first turns a read error into a message and a status and goes on; the
 * second throws. Bytes read from a descriptor that cannot be read again are handed on together
 * with that descriptor.
 */
#include "cli/guess.h"

#include "cli/habits.h"
#include "cli/io.h"
#include "cli/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vuk::cli {

// The room grows with what arrives, so a limit far past the input costs nothing.
prefix read_prefix(int fd, std::size_t limit, const std::string& name) {
  prefix p;
  struct stat st {};
  // -1 stands for anything but a seekable regular file; it selects read over pread below and sets
  // read_once.
  const off_t start = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1;
  std::size_t got = 0;
  while (got < limit) {
    // Grows only when full: 64 KiB first, then doubling, cut to the limit. A limit of 200 KiB
    // gives rooms of 64, 128 and 200 KiB.
    if (got == p.bytes.size())
      p.bytes.resize(got + std::min(limit - got, std::max<std::size_t>(got, 64 * 1024)));
    // Not zero, since a full buffer has just grown, so a read of 0 bytes can only mean the end of
    // the input.
    const std::size_t want = p.bytes.size() - got;
    const ssize_t n = start >= 0
                          ? pread(fd, p.bytes.data() + got, want, start + static_cast<off_t>(got))
                          : read(fd, p.bytes.data() + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw usage_error("cannot read " + name + ": " + std::strerror(errno));
    if (n == 0) {
      p.whole = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the unused room, whose zero bytes would otherwise be guessed from as input.
  p.bytes.resize(got);
  p.read_once = start < 0;
  // A loop ended by the limit has seen no end of input, so the size decides: a file of 65536 bytes
  // read from its start with that limit is whole. A pipe of that length stays a prefix.
  if (!p.whole && start >= 0)
    p.whole = static_cast<std::uint64_t>(st.st_size) <= static_cast<std::uint64_t>(start) + got;
  return p;
}

vuk_guess_result guess_prefix(const prefix& p, bool short_names) {
  vuk_guess_result g{};
  unsigned flags = p.whole ? 0u : unsigned{VUK_GUESS_PREFIX};
  if (short_names) flags |= unsigned{VUK_GUESS_SHORT_NAMES};
  vuk_guess(p.bytes.data(), p.bytes.size(), flags, &g);
  return g;
}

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
      const prefix p = read_prefix(fd, c.guess_bytes, name);
      const vuk_guess_result g = guess_prefix(p, c.guess_short);
      // Needed without a decision too: a leaning toward UTF-16 still makes the units two bytes,
      // and an empty name makes them one.
      const std::string ends = line_ends_of(p.bytes.data(), p.bytes.size(), p.whole, g.name);
      if (g.decided)
        std::printf("%s: %s, confidence %.2f: %s; line ends %s\n", name.c_str(), g.name,
                    g.confidence, g.evidence, ends.c_str());
      else
        std::printf("%s: no guess%s%s: %s; line ends %s\n", name.c_str(),
                    g.name[0] ? ", leaning to " : "", g.name, g.evidence, ends.c_str());
      if (!g.decided) status = std::max(status, VC_EXIT_ERROR);
    } catch (const usage_error& e) {
      say(e.what());
      status = std::max(status, VC_EXIT_USAGE);
    }
    // Reached after a failed read as well, since the handler above catches the error.
    if (!std_in) close(fd);
  }
  // Output is buffered, so a full disk may show only at the flush; ferror also tells of a printf
  // that failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    say(std::string("write error on standard output: ") + std::strerror(errno));
    status = std::max(status, VC_EXIT_ERROR);
  }
  return status;
}

std::string guess_inputs(const command_line& c, bool stdin_closed, std::vector<read_input>& kept) {
  std::string chosen, chosen_in;
  // Indexed like c.files; an entry that is skipped or can be read again keeps fd -1.
  kept.assign(c.files.size(), {});
  bool stdin_read = false;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const std::string& file = c.files[i];
    const bool std_in = file == "-";
    const std::string name = std_in ? VC_STDIN_NAME : file;
    // Standard input again gives what the first - left: nothing to guess from.
    if (std_in && (stdin_closed || stdin_read)) continue;  // a closed one: the conversion says so
    stdin_read = stdin_read || std_in;
    const int fd = std_in ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // the conversion reports it
    prefix p = read_prefix(fd, c.guess_bytes, name);
    // Must precede the move into `kept`, which takes the bytes out of the prefix.
    const vuk_guess_result g = guess_prefix(p, c.guess_short);
    if (p.read_once)
      // A pipe is not opened again (that would lose what was read, or wait for ever for a
      // writer): the conversion goes on from here.
      kept[i] = {fd, std::move(p.bytes)};
    else if (!std_in)
      close(fd);
    if (!g.decided)
      throw usage_error(name + ": cannot tell the code set (" + g.evidence + "); name it with -f");
    if (!g.convertible) throw usage_error(name + ": " + g.name + " (" + g.evidence + ")");
    // ASCII reads the same as UTF-8 and as every code set; a later file may be more telling.
    const std::string from = std::string{g.name} == "ASCII" ? "" : g.name;
    // ASCII arrives here as an empty name and conflicts with nothing: ASCII, UTF-8, ASCII settles
    // on UTF-8, while UTF-8 followed by UTF-16LE throws.
    if (!from.empty() && !chosen.empty() && from != chosen)
      throw usage_error("-f auto: " + chosen_in + " is " + chosen + " but " + name + " is " + from +
                        "; convert them one at a time");
    if (!from.empty() && chosen.empty()) {
      chosen = from;
      chosen_in = name;
    }
    if (c.run.verbose) say(name + ": guessed " + g.name + " (" + g.evidence + ")");
  }
  // Nothing chosen means that each input guessed was ASCII, or that none was; ASCII bytes are
  // valid UTF-8.
  return chosen.empty() ? "UTF-8" : chosen;
}

// c.from must hold the guessed name by now, not "auto", as it is put into the text.
std::string guessed_hint(const command_line& c) {
  return "-f auto read the input as " + c.from + ", guessed from at most its first " +
         std::to_string(c.guess_bytes) +
         " bytes; name its code set with -f (vukconv -l lists them), or let the guess read more "
         "of it with --guess-bytes";
}

}  // namespace vuk::cli
