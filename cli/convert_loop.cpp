// Offsets and lines in messages are counted here, per file, because the host counts from its
// open and -c skips bytes that the host never sees.
#include "cli/convert_loop.h"

#include "cli/io.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "frame/conv_desc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vuk::cli {
namespace {

// Where the reading of one file stands: bytes consumed (converted or omitted) and lines passed.
struct file_position {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;

  void pass(const std::uint8_t* from, const std::uint8_t* to) {
    offset += static_cast<std::uint64_t>(to - from);
    line += static_cast<std::uint64_t>(std::count(from, to, std::uint8_t{'\n'}));
  }
};

}  // namespace

outcome convert_stream(vuk_conv* conv, int fd, const std::string& name, output_buffer& out,
                       const run_settings& settings, progress_meter& meter) {
  std::vector<std::uint8_t> in(settings.block_size + VC_MAX_CHAR);
  std::size_t carry = 0;
  file_position at;
  std::uint64_t omitted = 0;
  file_position first_omitted;
  bool substituted = false;
  file_position first_substituted;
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
      const std::uint64_t substitutions = vuk_substitutions(conv);
      std::size_t r = vuk_convert(conv, &p, &left, &out.pos(), &out.room());
      int code = errno;
      std::size_t first = 0;
      if (!substituted && vuk_substitutions(conv) != substitutions &&
          vuk_first_substitution(conv, start, static_cast<std::size_t>(p - start), &first)) {
        substituted = true;
        first_substituted = at;
        first_substituted.pass(start, start + first);
      }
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
      // A refusal says which character and why ("CP932 87 40 has no code in EUC-JP").
      const bool refused = e.module_err_no == CV_EREFUSED || e.module_err_no == CV_EBADENTRY;
      say(name + ": " + (refused ? std::string{vuk_stop_reason(conv)} : failure_text(code)) +
          " at byte " + std::to_string(at.offset) + " (line " + std::to_string(at.line) +
          "): " + hex_bytes(p, len));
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
      say(name + ": omitted " + std::to_string(omitted) + " character" + (omitted == 1 ? "" : "s") +
          " that " + (omitted == 1 ? "is" : "are") +
          " invalid or that the target cannot hold (the first at byte " +
          std::to_string(first_omitted.offset) + ", line " + std::to_string(first_omitted.line) +
          ")");
  }
  // A substitution changes a character: it is always told, -v or not.
  const std::uint64_t n = vuk_substitutions(conv) - substitutions_before;
  if (n != 0 && !settings.silent)
    say(name + ": " + std::to_string(n) + (n == 1 ? " character" : " characters") + " substituted" +
        (substituted ? " (the first at byte " + std::to_string(first_substituted.offset) +
                           ", line " + std::to_string(first_substituted.line) + ")"
                     : ""));
  else if (settings.verbose)
    say(name + ": " + std::to_string(n) + (n == 1 ? " character" : " characters") + " substituted");
  if (failed) return outcome::failed;
  return omitted != 0 ? outcome::omitted : outcome::converted;
}

}  // namespace vuk::cli
