#include "cli/report.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace vuk::cli {
namespace {

const char* fate_name(char_fate f) {
  switch (f) {
  case char_fate::substituted:
    return "substituted";
  case char_fate::omitted:
    return "omitted";
  case char_fate::refused:
    return "refused";
  case char_fate::bad_entry:
    return "bad-entry";
  case char_fate::invalid:
    return "invalid";
  case char_fate::incomplete:
    return "incomplete";
  }
  return "?";
}

// "82 A0" at p, as hex_bytes writes it; the end of what was written.
char* put_hex(char* p, const std::string& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (i != 0) *p++ = ' ';
    *p++ = digits[b >> 4];
    *p++ = digits[b & 0xF];
  }
  return p;
}

constexpr std::size_t VC_REPORT_BUFFER = 256 * 1024;

// Below this many bytes a stretch is searched character by character (each character costs a
// call or two; a piece costs one).
constexpr std::size_t VC_FIND_ONE_BY_ONE = 8;
// Input of the first call after a substitution found by a stop: below the converters' shortest
// block, so that a call among dense substitutions sets up no fast path.
constexpr std::size_t VC_STOPPED_STRETCH = 16;

}  // namespace

report_writer::~report_writer() {
  if (file_ != nullptr) std::fclose(file_);
}

bool report_writer::open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    say("cannot open the report file " + printable(path) + ": " + std::strerror(errno));
    return false;
  }
  // Written in large pieces: a line for each of millions of bad bytes makes hundreds of MB.
  std::setvbuf(file_, nullptr, _IOFBF, VC_REPORT_BUFFER);
  std::fputs("file\toffset\tline\tcolumn\tsource\twritten\tfate\n", file_);
  return true;
}

void report_writer::write(const std::string& input_name, const char_record& r) {
  if (file_ == nullptr) return;
  // A line for each character, where bad bytes may lie dense: put together by hand in one
  // buffer, the name made printable once for all the lines of its file.
  if (input_name != name_) {
    name_ = input_name;
    shown_name_ = printable(input_name);
  }
  // The name, three numbers of at most 20 digits, the bytes at three characters each, the fate
  // of at most 11 letters, and the tabs and the newline.
  const std::size_t most =
      shown_name_.size() + 3 * 20 + 3 * (r.source.size() + r.written.size()) + 11 + 7;
  if (line_.size() < most) line_.resize(most);
  char* const start = line_.data();
  char* p = std::copy(shown_name_.begin(), shown_name_.end(), start);
  for (const std::uint64_t n : {r.at.offset, r.at.line, r.at.column()}) {
    *p++ = '\t';
    p = std::to_chars(p, p + 20, n).ptr;
  }
  *p++ = '\t';
  p = put_hex(p, r.source);
  *p++ = '\t';
  p = put_hex(p, r.written);
  *p++ = '\t';
  for (const char* f = fate_name(r.fate); *f != '\0';) *p++ = *f++;
  *p++ = '\n';
  std::fwrite(start, 1, static_cast<std::size_t>(p - start), file_);
}

bool report_writer::close() {
  if (file_ == nullptr) return true;
  // The flag must be read before fclose, after which the stream may not be touched; fclose can
  // fail too, when it flushes the last buffered rows.
  const bool failed = std::ferror(file_) != 0;
  const int closed = std::fclose(file_);
  // Keeps the destructor from closing the stream a second time.
  file_ = nullptr;
  if (failed || closed != 0) {
    say("write error on the report file " + printable(path_) + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

substitution_finder::substitution_finder(vuk_conv* probe, vuk_conv* stopper)
    : probe_(probe), stopper_(stopper), scratch_(64 * 1024) {
  // A byte order mark that the probe owes its output (UTF-8 with --bom) is written here and
  // dropped: it belongs to the output's start, not to the first character the probe converts.
  std::uint8_t* o = scratch_.data();
  std::size_t room = scratch_.size();
  vuk_convert(probe_, nullptr, nullptr, &o, &room);
}

substitution_finder::~substitution_finder() {
  vuk_close(probe_);
  if (stopper_ != nullptr) vuk_close(stopper_);
}

substitution_finder::alone substitution_finder::convert_alone(const std::uint8_t* p, std::size_t n,
                                                              std::string& written,
                                                              const vuk_conv* state_of) {
  // A stateful target writes the character from ASCII, as it stands alone (a reset, which writes
  // nothing and does nothing to the other code sets); a stateful source reads it in the state
  // of `state_of`.
  vuk_convert(probe_, nullptr, nullptr, nullptr, nullptr);
  if (state_of != nullptr && vuk_copy_shift_state(probe_, state_of) != 0) return alone::incomplete;
  const std::uint8_t* in = p;
  std::size_t left = n;
  std::uint8_t bytes[16];
  std::uint8_t* o = bytes;
  std::size_t room = sizeof bytes;
  const std::uint64_t before = vuk_substitutions(probe_);
  const std::size_t r = vuk_convert(probe_, &in, &left, &o, &room);
  if (r == static_cast<std::size_t>(-1) && errno == EINVAL) return alone::incomplete;
  written.assign(bytes, o);
  return vuk_substitutions(probe_) != before ? alone::substituted : alone::converted;
}

std::pair<std::size_t, std::uint64_t> substitution_finder::convert_prefix(const std::uint8_t* p,
                                                                          std::size_t n) {
  const std::uint64_t before = vuk_substitutions(probe_);
  const std::uint8_t* in = p;
  std::size_t left = n;
  // The output is thrown away: after E2BIG the scratch buffer is reused from its start while in
  // and left keep their progress. Any other result ends the loop.
  while (left != 0) {
    std::uint8_t* out = scratch_.data();
    std::size_t room = scratch_.size();
    if (vuk_convert(probe_, &in, &left, &out, &room) != static_cast<std::size_t>(-1) ||
        errno != E2BIG)
      break;
  }
  return {static_cast<std::size_t>(in - p), vuk_substitutions(probe_) - before};
}

bool substitution_finder::find_by_stops(const std::uint8_t* p, std::size_t n, std::uint64_t count,
                                        std::vector<found>& out) {
  const std::uint8_t* in = p;
  std::size_t left = n;
  // Input of the next call: all that is left, but after a stop a short stretch, doubled after
  // each call that converts all of it; where substitutions lie dense, a call of all the rest
  // would pay the converter's set-up for its fast path at each of them.
  std::size_t stretch = SIZE_MAX;
  while (left != 0) {
    // Where the stopper would start its next call, a character that it stopped at before and
    // the probe substituted: it stops there again, and the probe writes the same.
    if (const auto* k = stateful_ ? nullptr : known_.at(in, left)) {
      if (out.size() == count) return false;
      out.push_back({static_cast<std::size_t>(in - p), k->length, k->value});
      in += k->length;
      left -= k->length;
      stretch = VC_STOPPED_STRETCH;
      continue;
    }
    std::uint8_t* o = scratch_.data();
    std::size_t room = scratch_.size();
    const std::size_t beyond = left > stretch ? left - stretch : 0;
    left -= beyond;
    const std::size_t r = vuk_convert(stopper_, &in, &left, &o, &room);
    const int code = errno;
    left += beyond;
    if (r != static_cast<std::size_t>(-1) || (code == EINVAL && beyond != 0)) {
      if (beyond == 0) break;
      // The stretch is converted, or ends inside a character: the next call takes more.
      stretch = stretch > SIZE_MAX / 2 ? SIZE_MAX : 2 * stretch;
      continue;
    }
    if (code == E2BIG) continue;
    if (code == EINVAL) break;  // the last character is not whole: not the stretch's
    // Only the stop's numbers are read: its message is not built.
    const vuk_error& e = *vuk_last_stop(stopper_);
    if (code != EILSEQ || e.module_err_no != VUK_CV_EREFUSED || e.err_len == 0 ||
        e.err_len > left || out.size() == count)
      return false;
    const auto length = static_cast<std::size_t>(e.err_len);
    // Past the start of both conversions, where a UTF-8 side may drop or write a byte order
    // mark, what a character does depends on its bytes alone.
    const bool past_start =
        vuk_bytes_consumed(stopper_) != 0 && vuk_bytes_consumed(probe_) != 0 && !stateful_;
    std::string written;
    if (const auto* k = past_start ? known_.at(in, length) : nullptr;
        k != nullptr && k->length == length) {
      written = k->value;
    } else {
      // (The probe reads the character in the state in which the stopper met it.)
      if (convert_alone(in, length, written, stateful_ ? stopper_ : nullptr) != alone::substituted)
        return false;
      if (past_start) known_.learn(in, length, written);
    }
    out.push_back({static_cast<std::size_t>(in - p), length, std::move(written)});
    in += length;
    left -= length;
    stretch = VC_STOPPED_STRETCH;
  }
  return out.size() == count;
}

void substitution_finder::find_one_by_one(const std::uint8_t* base, std::size_t from, std::size_t n,
                                          std::uint64_t count, std::vector<found>& out) {
  for (std::size_t at = from; at < from + n && count != 0;) {
    // The character is as long as the shortest piece that converts.
    std::size_t length = 1;
    std::string written;
    // A two-byte character gives incomplete at length 1 and ends the loop at length 2.
    for (; length <= from + n - at; ++length) {
      const alone a = convert_alone(base + at, length, written);
      if (a == alone::incomplete) continue;
      if (a == alone::substituted) {
        out.push_back({at, length, std::move(written)});
        --count;
      }
      break;
    }
    // If no length converted, the loop ends one past the rest: with 3 bytes left, length is 4 and
    // the minimum adds 3, landing on the end.
    at += std::min(length, from + n - at);
  }
}

// For n = 1000 and count = 5 the pieces are 1000 / 10 = 100 bytes; for count = 800 the divisor is
// capped at 1000 and the floor of 8 applies. Past the short-stretch test a piece is smaller than
// n, so the recursion shrinks.
void substitution_finder::find_in(const std::uint8_t* base, std::size_t from, std::size_t n,
                                  std::uint64_t count, std::vector<found>& out) {
  if (count == 0 || n == 0) return;
  if (n <= VC_FIND_ONE_BY_ONE) return find_one_by_one(base, from, n, count, out);
  // Pieces of at most half the stretch that hold about one substitution each: halving a stretch
  // where they are dense would convert all of it again at every level. A piece with none is done
  // after one call, and the last piece holds what the others did not, unconverted.
  const std::size_t piece = std::max<std::size_t>(
      VC_FIND_ONE_BY_ONE, static_cast<std::size_t>(n / std::min<std::uint64_t>(2 * count, n)));
  const std::size_t end = from + n;
  for (std::size_t at = from; count != 0 && at < end;) {
    if (piece >= end - at) return find_in(base, at, end - at, count, out);
    // The cut may fall inside a character; at advances by the bytes converted, so the next piece
    // starts where this one really stopped.
    const auto [converted, in_piece] = convert_prefix(base + at, piece);
    // Without progress the loop would try the same piece forever.
    if (converted == 0) return find_one_by_one(base, at, end - at, count, out);
    find_in(base, at, converted, in_piece, out);
    // The minimum keeps the unsigned count from wrapping if a piece reports more substitutions
    // than remain.
    count -= std::min(count, in_piece);
    at += converted;
  }
}

void substitution_finder::follow(const vuk_conv* c) {
  stateful_ = vuk_copy_shift_state(probe_, c) == 0;  // only a stateful source has a state to copy
  if (stateful_ && stopper_ != nullptr) vuk_copy_shift_state(stopper_, c);
}

void substitution_finder::begin(const std::uint8_t* p, std::size_t n) {
  if (n < 2 || !((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)) ||
      vuk_bytes_consumed(probe_) != 0)
    return;
  std::string written;
  utf16_mark_ = convert_alone(p, 2, written) == alone::converted && written.empty() &&
                vuk_bytes_consumed(probe_) == 2;
  if (!utf16_mark_ || stopper_ == nullptr || vuk_bytes_consumed(stopper_) != 0) return;
  const std::uint8_t* in = p;
  std::size_t left = 2;
  std::uint8_t* o = scratch_.data();
  std::size_t room = scratch_.size();
  vuk_convert(stopper_, &in, &left, &o, &room);
}

void substitution_finder::move_past_start(vuk_conv* c) {
  if (vuk_bytes_consumed(c) != 0) return;
  // A newline: every code set has it, and converts it to itself.
  const std::uint8_t newline = '\n';
  const std::uint8_t* in = &newline;
  std::size_t left = 1;
  std::uint8_t* o = scratch_.data();
  std::size_t room = scratch_.size();
  vuk_convert(c, &in, &left, &o, &room);
}

const std::vector<substitution_finder::found>& substitution_finder::find(const std::uint8_t* p,
                                                                         std::size_t n,
                                                                         std::uint64_t count,
                                                                         bool past_start) {
  // The probe converts characters alone, after the start: where the conversion stood at its
  // start, a byte order mark that it dropped there is no character, and is not searched.
  std::size_t mark = 0;
  if (past_start) {
    if (stopper_ != nullptr) move_past_start(stopper_);
  } else if (utf16_mark_ && n >= 2 && (p[0] == 0xFF || p[0] == 0xFE)) {
    mark = 2;  // dropped by begin()
  } else if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF &&
             vuk_bytes_consumed(probe_) == 0) {
    std::string written;
    if (convert_alone(p, 3, written) == alone::converted && written.empty() &&
        vuk_bytes_consumed(probe_) == 3)
      mark = 3;
  }
  move_past_start(probe_);
  std::vector<found>& out = found_;
  out.clear();
  if (stopper_ != nullptr && count != 0 && find_by_stops(p, n, count, out)) return out;
  out.clear();
  if (stateful_) return out;  // pieces of the stretch cannot be read apart from their state
  find_in(p, mark, n - mark, count, out);
  return out;
}

}  // namespace vuk::cli
