// Offsets and lines in messages are counted here, per file, because the host counts from its
// open and -c skips bytes that the host never sees. On large blocks (no --buffer-size, or -j),
// reading a file ahead, converting and writing overlap on threads of their own; see io.h.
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

// One file's conversion: where it stands, what it left out, and how it tells. The offset of
// every byte passed is known at once; its line only when a message or the report asks for it,
// by counting from the last position asked for, and at the end of each block by the count of
// its newlines taken when it was read.
//
// The output may be written on a thread of its own. Whatever the tool tells (a message, a report
// line, a count) waits until the output handed off before it is written, so that a write error
// stops the file just where it would if every write were made in place.
class file_conversion {
public:
  // fd: the input, read from where it stands (a regular file is read again from there to count
  // lines that were not counted as they were read).
  file_conversion(const conversion_run& run, const std::string& name, int fd)
      : run_(run), name_(name), fd_(fd), fd_start_(lseek(fd, 0, SEEK_CUR)),
        form_(run.settings->line_feeds), by_mark_(run.settings->line_feeds_by_mark) {}

  // The block [data, data + size): `carried` bytes of the block before it, then bytes read with
  // the newlines `fresh`, when they were `counted`.
  void begin_block(const std::uint8_t* data, std::size_t carried, std::size_t size,
                   const newlines& fresh, bool counted) {
    block_ = current_ = data;
    block_end_ = data + size;
    block_counted_ = counted;
    if (!behind_) settled_at_ = data;  // settled where the carried bytes begin
    if (by_mark_ && block_offset_ == 0 && size >= 2) {
      form_ = data[0] == 0xFE && data[1] == 0xFF ? line_feed::utf16be : line_feed::utf16le;
      by_mark_ = false;
    }
    if (form_ != line_feed::byte) {
      // UTF-16: the block starts at a unit (what is carried is a cut unit or pair), so its line
      // feeds are counted here, all of them; a unit cut at its end is counted with the next.
      const newlines all = count_newlines(data, size, form_);
      block_counted_ = true;
      block_newlines_ = all.count;
      after_last_newline_ = data + all.after_last;
      block_line_ = settled_.line;
      return;
    }
    if (!counted) return;
    const newlines in_carried = count_newlines(data, carried);
    block_newlines_ = in_carried.count + fresh.count;
    after_last_newline_ =
        fresh.count != 0 ? data + carried + fresh.after_last : data + in_carried.after_last;
    block_line_ = settled_.line;
  }

  // The bytes up to p are passed (converted or left out).
  void reached(const std::uint8_t* p) { current_ = p; }

  // Before the block goes: its newlines up to where it was passed, from its count; uncounted,
  // they are left to be read again when a position is asked for.
  void end_block() {
    const std::uint64_t passed_in_block = static_cast<std::uint64_t>(current_ - block_);
    if (!block_counted_ || behind_ ||
        std::memchr(current_, '\n', static_cast<std::size_t>(block_end_ - current_)) != nullptr) {
      // Not counted, or the carried bytes hold a newline (then counted by hand).
      if (block_counted_) at();
      behind_ = behind_ || settled_at_ != current_;
      block_offset_ += passed_in_block;
      return;
    }
    const std::uint64_t passed = block_newlines_ - (settled_.line - block_line_);
    if (passed != 0) {
      settled_.line += passed;
      settled_.line_start =
          settled_.offset + static_cast<std::uint64_t>(after_last_newline_ - settled_at_);
    }
    settled_.offset += static_cast<std::uint64_t>(current_ - settled_at_);
    settled_at_ = current_;
    block_offset_ += passed_in_block;
  }

  // Whether the tool may tell something now: false after a write error, which is then told.
  bool may_tell() { return run_.out->sync(); }

  // Records the substituted characters of the converted stretch [from, to), which begins where
  // the file stands, and where the conversion stood past its start (or not).
  void note_substitutions(const std::uint8_t* from, const std::uint8_t* to, std::uint64_t count,
                          bool past_start) {
    if (run_.finder == nullptr) return;
    file_position cursor = at();
    const std::uint8_t* passed = from;
    for (const auto& f :
         run_.finder->find(from, static_cast<std::size_t>(to - from), count, past_start)) {
      cursor.pass(passed, from + f.offset, form_);
      passed = from + f.offset;
      const char_fate fate = f.written.empty() ? char_fate::omitted : char_fate::substituted;
      if (fate == char_fate::omitted) left_out_.dropped.add(cursor);
      if (fate == char_fate::substituted) substituted_.add(cursor);
      record({fate, cursor, bytes_at(passed, f.length), f.written});
    }
    settled_ = cursor;
    settled_at_ = passed;
  }

  void record(const char_record& r) {
    if (run_.report != nullptr) run_.report->write(name_, r);
  }

  // Leaves out n bytes at p, where the file stands, under -c as `fate`.
  void omit(const std::uint8_t* p, std::size_t n, char_fate fate) {
    const file_position& here = at();
    if (fate == char_fate::refused || fate == char_fate::bad_entry)
      left_out_.refused.add(here);
    else
      left_out_.invalid_bytes.add(here, n);
    record({fate, here, bytes_at(p, n), {}});
    reached(p + n);
  }

  // Counts what the host left out (vuk_options.omit) in a call that began at `start`, where the
  // conversion had consumed `consumed` bytes, placing the first of each kind.
  void omitted_by_host(const std::uint8_t* start, std::uint64_t consumed,
                       const vuk_omissions& before, const vuk_omissions& after) {
    const std::uint64_t invalid = after.invalid_bytes - before.invalid_bytes;
    const std::uint64_t refused = after.refused - before.refused;
    const auto place = [&](std::uint64_t first, std::uint64_t n, first_and_count& into) {
      if (n == 0) return;
      reached(start + (first - consumed));
      into.add(at(), n);
    };
    if (invalid != 0 && (refused == 0 || after.first_invalid < after.first_refused)) {
      place(after.first_invalid, invalid, left_out_.invalid_bytes);
      place(after.first_refused, refused, left_out_.refused);
    } else {
      place(after.first_refused, refused, left_out_.refused);
      place(after.first_invalid, invalid, left_out_.invalid_bytes);
    }
  }

  // Writes `with` in place of the n invalid bytes at p, where the file stands, as a substitution
  // (--invalid replace); false when the output cannot take it.
  bool replace(const std::uint8_t* p, std::size_t n, const std::string& with) {
    output_buffer& out = *run_.out;
    if (out.room() < with.size() && (!out.hand_off() || out.room() < with.size())) return false;
    std::memcpy(out.pos(), with.data(), with.size());
    out.pos() += with.size();
    out.room() -= with.size();
    const file_position& here = at();
    substituted_.add(here);
    record({char_fate::substituted, here, bytes_at(p, n), with});
    reached(p + n);
    return true;
  }

  // Stops at the n bytes at p, where the file stands, which did not convert as `fate`, saying
  // `why`.
  void stop(const std::uint8_t* p, std::size_t n, char_fate fate, const std::string& why) {
    const file_position& here = at();
    record({fate, here, bytes_at(p, n), {}});
    say(printable(name_) + ": " + why + " " + here.text() + ": " + hex_bytes(p, n));
  }

  const omissions& left_out() const { return left_out_; }
  const first_and_count& substituted() const { return substituted_; }

private:
  // Where the file stands, its line counted.
  const file_position& at() {
    if (behind_) {
      count_again_up_to(block_offset_);
      settled_at_ = block_;
      behind_ = false;
    }
    settled_.pass(settled_at_, current_, form_);
    settled_at_ = current_;
    return settled_;
  }

  // Brings settled_ up to the offset `to` of the blocks gone, reading them again from the file.
  void count_again_up_to(std::uint64_t to) {
    std::vector<std::uint8_t> bytes(64 * 1024);
    while (settled_.offset < to) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), to - settled_.offset));
      const ssize_t got =
          pread(fd_, bytes.data(), want,
                static_cast<off_t>(static_cast<std::uint64_t>(fd_start_) + settled_.offset));
      if (got < 0 && errno == EINTR) continue;
      // A file cut short meanwhile: its lines cannot be counted further.
      if (got <= 0) {
        settled_.offset = to;
        return;
      }
      settled_.pass(bytes.data(), bytes.data() + got, form_);
    }
  }

  const conversion_run& run_;
  const std::string& name_;
  int fd_;
  off_t fd_start_;
  line_feed form_;
  bool by_mark_;  // form_ waits for the first two bytes of the input
  // The block being converted, its offset in the file, its newlines (when counted) and the
  // line at its start.
  const std::uint8_t* block_ = nullptr;
  const std::uint8_t* block_end_ = nullptr;
  std::uint64_t block_offset_ = 0;
  bool block_counted_ = false;
  std::uint64_t block_newlines_ = 0;
  const std::uint8_t* after_last_newline_ = nullptr;  // when block_newlines_ != 0
  std::uint64_t block_line_ = 1;
  // The position settled_ of the byte at settled_at_, or with behind_ of a byte in a block
  // gone (the bytes up to this block are then read again to count their lines); the bytes
  // passed up to current_.
  file_position settled_;
  const std::uint8_t* settled_at_ = nullptr;
  bool behind_ = false;
  const std::uint8_t* current_ = nullptr;
  omissions left_out_;
  first_and_count substituted_;  // characters written as something else
};

// Whether the byte at p, where the conversion stopped at it as invalid (and only at it), starts no
// character whatever follows it: alone it is invalid too, where a byte that may start one
// would be incomplete. The call has no room, so that it could write and count nothing.
bool starts_nothing(vuk_conv* conv, const std::uint8_t* p, const vuk_error& stop) {
  if (stop.err_len != 1) return false;
  const std::int64_t err_no = stop.module_err_no;
  const std::uint8_t* in = p;
  std::size_t one = 1;
  std::uint8_t none = 0;
  std::uint8_t* out = &none;
  std::size_t room = 0;
  return vuk_convert(conv, &in, &one, &out, &room) == static_cast<std::size_t>(-1) &&
         errno == EILSEQ && in == p && vuk_last_stop(conv)->err_len == 1 &&
         vuk_last_stop(conv)->module_err_no == err_no;
}

// The flush of a stateful conversion into the output, made room for as it needs.
bool return_to_first_state(vuk_conv* conv, output_buffer& out) {
  for (;;) {
    if (vuk_convert(conv, nullptr, nullptr, &out.pos(), &out.room()) !=
        static_cast<std::size_t>(-1))
      return true;
    if (errno != E2BIG || out.empty() || !out.hand_off()) return false;
  }
}

char_fate fate_of(const vuk_error& e, int code) {
  // Cut by the end of the input, unless its bytes show that no character can come of them.
  if (code == EINVAL)
    return e.module_err_no == VUK_CV_EILSEQ ? char_fate::invalid : char_fate::incomplete;
  if (e.module_err_no == VUK_CV_EREFUSED) return char_fate::refused;
  if (e.module_err_no == VUK_CV_EBADENTRY) return char_fate::bad_entry;
  return char_fate::invalid;
}

}  // namespace

outcome convert_stream(const conversion_run& run, int fd, const std::string& name,
                       std::span<const std::uint8_t> head) {
  const run_settings& settings = *run.settings;
  output_buffer& out = *run.out;
  file_conversion file(run, name, fd);  // (where fd stands, before anything is read)
  block_reader reader(fd, settings.block_size, settings.overlap, run.conv.parallel, head);
  std::uint8_t carried[block_reader::VC_CARRY_ROOM];
  std::size_t carry = 0;
  const std::uint64_t substitutions_before = run.conv.substitutions();
  std::uint64_t substitutions_told = substitutions_before;
  bool failed = false;
  known_characters<char_fate> known_bad;  // left out by -c, whole or a byte that starts nothing

  for (bool eof = false; !eof && !failed;) {
    const block_reader::block& read = reader.next();
    if (read.error != 0) {
      if (!file.may_tell()) {
        failed = true;
        break;
      }
      say("cannot read " + printable(name) + ": " + std::strerror(read.error));
      return outcome::unreadable;
    }
    eof = read.size == 0;
    run.meter->advance(read.size);
    std::uint8_t* block = read.data - carry;
    std::memcpy(block, carried, carry);
    const std::uint8_t* p = block;
    std::size_t left = carry + read.size;
    file.begin_block(block, carry, left, read.lines, read.counted);
    if (run.finder != nullptr && !run.conv.past_start()) run.finder->begin(p, left);
    // Bytes given to the next call: all that is left, but after a byte left out by -c a short
    // stretch, doubled after each call that converts all of its stretch. Text where the bad
    // bytes lie dense then costs a short call each, where a call of the whole block pays the
    // converter's set-up for its fast path every time. (On threads, -j, every call takes all.)
    std::size_t stretch = SIZE_MAX;
    while (left > 0) {
      // Where the call would start, a character that -c left out as refused before, or a byte
      // that starts no character: the call would stop at once just as then (what becomes of a
      // character depends on its bytes alone; a UTF-8 source drops a byte order mark only where
      // nothing was consumed before, and a stop at one comes after something was), so it is
      // left out without the call. Bad input that lies dense then costs no call each. (Not on
      // threads, whose calls go on from where the last one stopped.)
      if (const auto* k = run.conv.parallel == nullptr && !run.conv.stateful ? known_bad.at(p, left)
                                                                             : nullptr) {
        if (!file.may_tell()) {
          failed = true;
          break;
        }
        file.omit(p, k->length, k->value);
        p += k->length;
        left -= k->length;
        stretch = VC_OMITTED_STRETCH;
        continue;
      }
      const std::uint8_t* start = p;
      // A stateful source: the finder reads the stretch in the state it comes in.
      if (run.conv.stateful && run.finder != nullptr && run.conv.parallel == nullptr)
        run.finder->follow(run.conv.conv);
      const std::uint64_t counted = run.conv.substitutions();
      const bool past_start = run.conv.past_start();
      const std::size_t beyond =
          run.conv.parallel == nullptr && left > stretch ? left - stretch : 0;
      left -= beyond;
      const vuk_omissions omitted_before =
          settings.host_omits ? vuk_omitted(run.conv.conv) : vuk_omissions{};
      const std::uint64_t consumed_before =
          settings.host_omits ? vuk_bytes_consumed(run.conv.conv) : 0;
      std::size_t r = run.conv.convert(&p, &left, out);
      int code = errno;
      left += beyond;
      if (settings.host_omits) {
        const vuk_omissions omitted = vuk_omitted(run.conv.conv);
        if (omitted.invalid_bytes + omitted.refused !=
            omitted_before.invalid_bytes + omitted_before.refused) {
          if (!file.may_tell()) {
            failed = true;
            break;
          }
          file.omitted_by_host(start, consumed_before, omitted_before, omitted);
        }
      }
      if (run.conv.substitutions() != counted) {
        if (!file.may_tell()) {
          failed = true;
          break;
        }
        file.note_substitutions(start, p, run.conv.substitutions() - counted, past_start);
      }
      substitutions_told = run.conv.substitutions();
      file.reached(p);
      if (r != static_cast<std::size_t>(-1) || (code == EINVAL && beyond != 0)) {
        if (beyond == 0) break;
        // The stretch is converted, or ends inside a character: the next call takes more.
        stretch = stretch > SIZE_MAX / 2 ? SIZE_MAX : 2 * stretch;
        continue;
      }
      if (code == E2BIG) {
        if (out.empty()) {
          if (file.may_tell())
            say(printable(name) + ": output of one character does not fit the output buffer");
          failed = true;
          break;
        }
        if (!out.hand_off()) {
          failed = true;
          break;
        }
        continue;
      }
      if (code == EINVAL && !eof) break;  // the rest of the character comes with the next read
      if (!file.may_tell()) {
        failed = true;
        break;
      }
      if (code != EINVAL && code != EILSEQ) {  // a module that broke the call contract
        say(printable(name) + ": " + run.conv.last_error().message);
        failed = true;
        break;
      }
      // The message is built only for a stop: -c goes past the character without it.
      const vuk_error& stop = run.conv.last_stop();
      const std::size_t len =
          static_cast<std::size_t>(std::clamp<std::uint64_t>(stop.err_len, 1, left));
      const char_fate fate = fate_of(stop, code);
      if (!settings.invalid_substitute.empty() &&
          (fate == char_fate::invalid || fate == char_fate::incomplete)) {
        // As under -c, of an invalid sequence only the first byte (unit) is bad for sure; a
        // character cut by the end of the input is replaced whole.
        const std::size_t n =
            fate == char_fate::incomplete ? len : std::min(len, settings.invalid_unit);
        if (!file.replace(p, n, settings.invalid_substitute)) {
          failed = true;
          break;
        }
        p += n;
        left -= n;
        stretch = VC_OMITTED_STRETCH;
        continue;
      }
      if (settings.omit_invalid) {
        // A refused character is whole; of anything else only the first byte (unit) is bad for
        // sure, and the next may start a character.
        const bool whole = fate == char_fate::refused || fate == char_fate::bad_entry;
        const std::size_t n = whole ? len : std::min(len, settings.invalid_unit);
        if (run.conv.parallel == nullptr && !run.conv.stateful &&
            (whole || starts_nothing(run.conv.conv, p, stop)))
          known_bad.learn(p, n, fate);
        file.omit(p, n, fate);
        p += n;
        left -= n;
        stretch = VC_OMITTED_STRETCH;
        continue;
      }
      // A refusal says which character and why ("CP932 87 40 has no code in EUC-JP"), and so
      // does a code that the source leaves empty, which is invalid input ("81 AD is not a
      // character of SHIFT_JIS").
      const vuk_error& e = run.conv.last_error();
      const bool told = fate == char_fate::refused || fate == char_fate::bad_entry ||
                        std::strstr(e.reason, " is not a character of ") != nullptr;
      file.stop(p, len, fate,
                fate == char_fate::incomplete ? "incomplete character at the end of the input"
                : told                        ? printable(e.reason)
                                              : failure_text(e, EILSEQ));
      if (!settings.guessed.empty()) say(printable(name) + ": " + settings.guessed);
      failed = true;
      break;
    }
    if (!failed && !eof) {
      // What is carried over is the start of one character, shorter than the longest.
      if (left > sizeof carried) {
        if (file.may_tell())
          say(printable(name) + ": conversion error (an incomplete character of " +
              std::to_string(left) + " bytes)");
        failed = true;
        break;
      }
      file.end_block();
      std::memcpy(carried, p, left);
      carry = left;
      // A pipe or terminal may be slow to give more: pass on what is converted so far.
      if (read.size < settings.block_size && !out.hand_off(true)) failed = true;
    }
  }
  // A stateful target's output returns to ASCII at the end of each input, after a stop too.
  if (run.conv.stateful && file.may_tell() && !return_to_first_state(run.conv.conv, out))
    failed = true;
  // A write error found now stops the file where the write failed.
  if (!file.may_tell()) failed = true;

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
    const std::uint64_t n = substitutions_told - substitutions_before;
    say(printable(name) + ": " + std::to_string(n) + (n == 1 ? " character" : " characters") +
        " substituted");
  }
  if (failed) return outcome::failed;
  return left_out.invalid_bytes.count + left_out.refused.count != 0 ? outcome::omitted
                                                                    : outcome::converted;
}

}  // namespace vuk::cli
