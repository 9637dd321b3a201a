// Offsets and lines in messages are counted here, per file, because the host counts from its
// open and -c skips bytes that the host never sees.
#include "cli/convert_loop.h"

#include "cli/io.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vuk::cli {
namespace {

std::string bytes_at(const std::uint8_t* p, std::size_t n) { return std::string(p, p + n); }

// One file's conversion: where it stands, what it left out, and how it tells.
class file_conversion {
public:
  file_conversion(const conversion_run& run, const std::string& name) : run_(run), name_(name) {}

  // Records the substituted characters of the converted stretch [from, to), which began at at_.
  void note_substitutions(const std::uint8_t* from, const std::uint8_t* to, std::uint64_t count) {
    if (run_.finder == nullptr) return;
    file_position cursor = at_;
    const std::uint8_t* passed = from;
    for (const auto& f : run_.finder->find(from, static_cast<std::size_t>(to - from), count)) {
      cursor.pass(passed, from + f.offset);
      passed = from + f.offset;
      const char_fate fate = f.written.empty() ? char_fate::omitted : char_fate::substituted;
      if (fate == char_fate::omitted) left_out_.dropped.add(cursor);
      if (fate == char_fate::substituted) substituted_.add(cursor);
      record({fate, cursor, bytes_at(passed, f.length), f.written});
    }
  }

  void record(const char_record& r) {
    if (run_.report != nullptr) run_.report->write(name_, r);
  }

  // Leaves out n bytes at p under -c, as `fate`.
  void omit(const std::uint8_t* p, std::size_t n, char_fate fate) {
    if (fate == char_fate::refused || fate == char_fate::bad_entry)
      left_out_.refused.add(at_);
    else
      left_out_.invalid_bytes.add(at_, n);
    record({fate, at_, bytes_at(p, n), {}});
    at_.pass(p, p + n);
  }

  // Stops at the n bytes at p, which did not convert as `fate`, saying `why`.
  void stop(const std::uint8_t* p, std::size_t n, char_fate fate, const std::string& why) {
    record({fate, at_, bytes_at(p, n), {}});
    say(printable(name_) + ": " + why + " " + at_.text() + ": " + hex_bytes(p, n));
  }

  file_position& at() { return at_; }
  const omissions& left_out() const { return left_out_; }
  const first_and_count& substituted() const { return substituted_; }

private:
  const conversion_run& run_;
  const std::string& name_;
  file_position at_;
  omissions left_out_;
  first_and_count substituted_;  // characters written as something else
};

char_fate fate_of(const vuk_error& e, int code) {
  if (code == EINVAL) return char_fate::incomplete;
  if (e.module_err_no == VUK_CV_EREFUSED) return char_fate::refused;
  if (e.module_err_no == VUK_CV_EBADENTRY) return char_fate::bad_entry;
  return char_fate::invalid;
}

}  // namespace

outcome convert_stream(const conversion_run& run, int fd, const std::string& name) {
  const run_settings& settings = *run.settings;
  output_buffer& out = *run.out;
  std::vector<std::uint8_t> in(settings.block_size + VC_MAX_CHAR);
  std::size_t carry = 0;
  file_conversion file(run, name);
  const std::uint64_t substitutions_before = run.conv.substitutions();
  bool failed = false;

  for (bool eof = false; !eof && !failed;) {
    ssize_t got = read(fd, in.data() + carry, settings.block_size);
    if (got < 0) {
      if (errno == EINTR) continue;
      say("cannot read " + printable(name) + ": " + std::strerror(errno));
      return outcome::unreadable;
    }
    eof = got == 0;
    run.meter->advance(static_cast<std::uint64_t>(got));
    const std::uint8_t* p = in.data();
    std::size_t left = carry + static_cast<std::size_t>(got);
    while (left > 0) {
      const std::uint8_t* start = p;
      const std::uint64_t counted = run.conv.substitutions();
      std::size_t r = run.conv.convert(&p, &left, &out.pos(), &out.room());
      int code = errno;
      if (run.conv.substitutions() != counted)
        file.note_substitutions(start, p, run.conv.substitutions() - counted);
      file.at().pass(start, p);
      if (r != static_cast<std::size_t>(-1)) break;
      if (code == E2BIG) {
        if (out.empty()) {
          say(printable(name) + ": output of one character does not fit the output buffer");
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
      const vuk_error& e = run.conv.last_error();
      if (code != EINVAL && code != EILSEQ) {  // a module that broke the call contract
        say(printable(name) + ": " + e.message);
        failed = true;
        break;
      }
      const std::size_t len =
          static_cast<std::size_t>(std::clamp<std::uint64_t>(e.err_len, 1, left));
      const char_fate fate = fate_of(e, code);
      if (settings.omit_invalid) {
        // A refused character is whole; of anything else only the first byte is bad for sure,
        // and the next may start a character.
        const std::size_t n = fate == char_fate::refused || fate == char_fate::bad_entry ? len : 1;
        file.omit(p, n, fate);
        p += n;
        left -= n;
        continue;
      }
      // A refusal says which character and why ("CP932 87 40 has no code in EUC-JP").
      const bool refused = fate == char_fate::refused || fate == char_fate::bad_entry;
      file.stop(p, len, fate,
                code == EINVAL ? "incomplete character at the end of the input"
                : refused      ? printable(e.reason)
                               : failure_text(e, code));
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

  const omissions& left_out = file.left_out();
  if (left_out.any() && !settings.silent) say(printable(name) + ": " + left_out.summary());
  // A substitution changes a character: it is always told, -v or not.
  const first_and_count& substituted = file.substituted();
  if (substituted.count != 0 && !settings.silent)
    say(printable(name) + ": " + std::to_string(substituted.count) +
        (substituted.count == 1 ? " character substituted (at byte "
                                : " characters substituted (the first at byte ") +
        std::to_string(substituted.first.offset) + ", line " +
        std::to_string(substituted.first.line) + ")");
  else if (settings.verbose) {
    const std::uint64_t n = run.conv.substitutions() - substitutions_before;
    say(printable(name) + ": " + std::to_string(n) + (n == 1 ? " character" : " characters") +
        " substituted");
  }
  if (failed) return outcome::failed;
  return left_out.invalid_bytes.count + left_out.refused.count != 0 ? outcome::omitted
                                                                    : outcome::converted;
}

}  // namespace vuk::cli
