/*
 * Writes the audit rows through a stdio stream and locates substituted characters by converting a
 * stretch again. A report_writer is used as open, then write for each row, then close, where
 * stream errors surface. A substitution_finder reads the probe's running substitution counter
 * before and after a conversion; the difference tells how many a piece holds. Its find tries one
 * pass on the stopper first, then falls back to find_in, which hands short pieces to
 * find_one_by_one.
 */
#include "cli/report.h"

#include <algorithm>
#include <cerrno>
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

std::string hex_of(const std::string& bytes) {
  return hex_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Below this many bytes a stretch is searched character by character (each character costs a
// call or two; a piece costs one).
constexpr std::size_t VC_FIND_ONE_BY_ONE = 8;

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
  std::fputs("file\toffset\tline\tcolumn\tsource\twritten\tfate\n", file_);
  return true;
}

// Without an open stream this does nothing. The fprintf result is not examined: the stream's error
// flag stays set until close tests it.
void report_writer::write(const std::string& input_name, const char_record& r) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "%s\t%llu\t%llu\t%llu\t%s\t%s\t%s\n", printable(input_name).c_str(),
               static_cast<unsigned long long>(r.at.offset),
               static_cast<unsigned long long>(r.at.line),
               static_cast<unsigned long long>(r.at.column()), hex_of(r.source).c_str(),
               hex_of(r.written).c_str(), fate_name(r.fate));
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
    : probe_(probe), stopper_(stopper), scratch_(64 * 1024) {}

substitution_finder::~substitution_finder() {
  vuk_close(probe_);
  if (stopper_ != nullptr) vuk_close(stopper_);
}

// EINVAL means the piece ends inside a character, and written is then left as it was. Any other
// outcome is judged by the counter alone.
substitution_finder::alone substitution_finder::convert_alone(const std::uint8_t* p, std::size_t n,
                                                              std::string& written) {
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
  while (left != 0) {
    std::uint8_t* o = scratch_.data();
    std::size_t room = scratch_.size();
    if (vuk_convert(stopper_, &in, &left, &o, &room) != static_cast<std::size_t>(-1)) break;
    const int code = errno;
    if (code == E2BIG) continue;
    if (code == EINVAL) break;  // the last character is not whole: not the stretch's
    // A stop is accepted if it is a refusal whose length fits the bytes left and fewer than count
    // characters are found so far; otherwise find must search by pieces.
    const vuk_error& e = *vuk_last_error(stopper_);
    if (code != EILSEQ || e.module_err_no != VUK_CV_EREFUSED || e.err_len == 0 ||
        e.err_len > left || out.size() == count)
      return false;
    const auto length = static_cast<std::size_t>(e.err_len);
    std::string written;
    if (convert_alone(in, length, written) != alone::substituted) return false;
    out.push_back({static_cast<std::size_t>(in - p), length, std::move(written)});
    in += length;
    left -= length;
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

std::vector<substitution_finder::found>
substitution_finder::find(const std::uint8_t* p, std::size_t n, std::uint64_t count) {
  std::vector<found> out;
  if (stopper_ != nullptr && count != 0 && find_by_stops(p, n, count, out)) return out;
  // A stop pass that gave up may have left partial findings, which would otherwise appear twice.
  out.clear();
  find_in(p, 0, n, count, out);
  return out;
}

}  // namespace vuk::cli
