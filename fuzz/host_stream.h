// What the fuzzers of the host's C interface share: reading the fuzzed input, and converting
// all of an input in one call or the way the tool does, in pieces with fuzzed read and output
// sizes. Each fuzzer compares the two ends.
#pragma once

#include <errno.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/vukhost.h"

namespace vuk::fuzz {

using bytes_t = std::vector<std::uint8_t>;

[[noreturn]] inline void broken(const char* what, int line) {
  std::fprintf(stderr, "%s: %s (line %d)\n", program_invocation_short_name, what, line);
  __builtin_trap();
}
#define REQUIRE(cond, what) ((cond) ? void() : ::vuk::fuzz::broken(what, __LINE__))

class reader {
public:
  explicit reader(std::span<const std::uint8_t> d) : d_(d) {}
  std::uint8_t u8() { return pos_ < d_.size() ? d_[pos_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::span<const std::uint8_t> take(std::size_t n) {
    const std::size_t p = std::min(pos_, d_.size());
    n = std::min(n, d_.size() - p);
    pos_ = p + n;
    return d_.subspan(p, n);
  }
  std::span<const std::uint8_t> rest() { return take(d_.size()); }

private:
  std::span<const std::uint8_t> d_;
  std::size_t pos_ = 0;
};

// The extended converters' substitution settings as the fuzzers' inputs carry them: u8
// subst_policy (1 to 5 as they are, any other value one of them: the host refuses what is no
// policy), u8 subst_byte, u8 subst_byte_kind, 2 bytes subst_string. Read always, set when
// `apply` and the converter is extended (the host refuses them for the basic ones). A policy
// byte from 0x80 gives the string through subst_string_bytes instead, with subst_byte_kind as
// a third byte after two non-zero ones (a character of three bytes of EUC-JP or of UTF-8; a
// kind other than SUBST_KIND_KANA is none).
inline void read_policy(reader& r, vuk_options& o, bool apply) {
  const std::uint8_t policy[5] = {r.u8(), r.u8(), r.u8(), r.u8(), r.u8()};
  if (!apply || !o.extended) return;
  o.subst_policy = policy[0] >= VUK_SP_SUB_BYTE && policy[0] <= VUK_SP_SUB_STRING
                       ? policy[0]
                       : VUK_SP_SUB_BYTE + policy[0] % 5u;
  o.subst_byte = policy[1];
  o.subst_byte_kind = policy[2];
  o.subst_string[0] = static_cast<char>(policy[3]);
  o.subst_string[1] = static_cast<char>(policy[4]);
  o.subst_string[2] = 0;
  if (policy[0] >= 0x80) {
    // Read by vuk_open only, which each fuzzer calls on this thread before the next input.
    static thread_local char bytes[3];
    std::size_t n = 0;
    for (const std::uint8_t b : {policy[3], policy[4], policy[2]}) {
      if (b == 0) break;
      bytes[n++] = static_cast<char>(b);
    }
    o.subst_string[0] = 0;
    o.subst_string_bytes = bytes;
    o.subst_string_size = n;
  }
}

struct stream_end {
  bytes_t out;
  int code = 0;  // 0, or the errno of the stop
  vuk_error error{};
  std::uint64_t substitutions = 0;
  std::uint64_t consumed = 0;
};

inline stream_end finish(vuk_conv* c, bytes_t out, int code) {
  stream_end e{std::move(out), code, {}, vuk_substitutions(c), vuk_bytes_consumed(c)};
  if (code != 0) e.error = *vuk_last_error(c);
  return e;
}

// One call over all the input, with room for any output (four bytes per input byte, and the
// byte order mark).
inline stream_end at_once(vuk_conv* c, std::span<const std::uint8_t> input) {
  bytes_t out(4 * input.size() + 3);
  const std::uint8_t* in = input.data();
  std::size_t in_left = input.size();
  std::uint8_t* o = out.data();
  std::size_t o_left = out.size();
  std::size_t r = vuk_convert(c, &in, &in_left, &o, &o_left);
  int code = r == static_cast<std::size_t>(-1) ? errno : 0;
  if (code == 0 && vuk_convert(c, nullptr, nullptr, &o, &o_left) == static_cast<std::size_t>(-1))
    code = errno;  // the flush: a byte order mark still owed
  REQUIRE(code != E2BIG, "E2BIG with room for four bytes per input byte");
  REQUIRE(code != 0 || (in_left == 0 && r == vuk_substitutions(c)), "a success that is not one");
  out.resize(static_cast<std::size_t>(o - out.data()));
  return finish(c, std::move(out), code);
}

// The tool's loop: read a piece behind what the last call left, convert, flush when full; at
// the end, the flush call. Every room holds any one character's output.
inline stream_end in_pieces(vuk_conv* c, std::span<const std::uint8_t> input,
                            std::span<const std::size_t> reads,
                            std::span<const std::size_t> rooms) {
  bytes_t written;
  std::size_t next_read = 0, next_room = 0, taken = 0;
  bytes_t carry;
  auto room = std::make_unique<std::uint8_t[]>(rooms[0]);
  std::size_t room_size = rooms[0];
  std::uint8_t* o = room.get();
  std::size_t o_left = room_size;
  const auto flush = [&] {
    written.insert(written.end(), room.get(), o);
    room_size = rooms[++next_room % rooms.size()];
    room = std::make_unique<std::uint8_t[]>(room_size);
    o = room.get();
    o_left = room_size;
  };
  for (;;) {
    const std::size_t n = std::min(reads[next_read++ % reads.size()], input.size() - taken);
    const bool eof = n == 0;
    bytes_t piece = std::move(carry);
    piece.insert(piece.end(), input.begin() + static_cast<std::ptrdiff_t>(taken),
                 input.begin() + static_cast<std::ptrdiff_t>(taken + n));
    taken += n;
    auto exact = std::make_unique<std::uint8_t[]>(piece.size());
    std::copy(piece.begin(), piece.end(), exact.get());
    const std::uint8_t* in = exact.get();
    std::size_t in_left = piece.size();
    while (in_left > 0) {
      const std::size_t r = vuk_convert(c, &in, &in_left, &o, &o_left);
      if (r != static_cast<std::size_t>(-1)) break;
      const int code = errno;
      if (code == E2BIG) {
        REQUIRE(o != room.get(), "E2BIG with an empty output buffer");
        flush();
        continue;
      }
      if (code == EINVAL && !eof) break;
      written.insert(written.end(), room.get(), o);
      return finish(c, std::move(written), code);
    }
    carry.assign(in, in + in_left);
    if (eof) break;
  }
  while (vuk_convert(c, nullptr, nullptr, &o, &o_left) == static_cast<std::size_t>(-1)) {
    REQUIRE(errno == E2BIG && o == room.get(), "the flush fails but for want of room");
    flush();
  }
  written.insert(written.end(), room.get(), o);
  return finish(c, std::move(written), 0);
}

// The two ends agree: the same bytes, count, consumption and stop, with the same message.
inline void expect_same_end(const stream_end& a, const stream_end& b, std::size_t input_size) {
  REQUIRE(a.code == b.code, "reading in pieces ends differently");
  REQUIRE(a.out == b.out, "reading in pieces writes other bytes");
  REQUIRE(a.substitutions == b.substitutions, "reading in pieces counts other substitutions");
  REQUIRE(a.consumed == b.consumed, "reading in pieces consumes another amount");
  if (a.code != 0) {
    REQUIRE(a.error.module_err_no == b.error.module_err_no && a.error.err_len == b.error.err_len &&
                a.error.offset == b.error.offset,
            "reading in pieces stops elsewhere or for another reason");
    REQUIRE(std::string_view{a.error.message} == b.error.message,
            "reading in pieces gives another message");
    REQUIRE(a.error.offset == a.consumed && a.consumed < input_size,
            "the offset of a stop is not where the input stopped");
  } else {
    REQUIRE(a.consumed == input_size, "a success that did not consume everything");
  }
}

// The sizes of the reads and of the output rooms of a conversion in pieces: one to seven of
// each, from the input.
struct piece_sizes {
  std::vector<std::size_t> reads, rooms;
};

inline piece_sizes read_piece_sizes(reader& r) {
  piece_sizes p;
  for (unsigned k = std::max(1u, r.u8() % 8u); k > 0; --k) p.reads.push_back(r.u8() + 1u);
  for (unsigned k = std::max(1u, r.u8() % 8u); k > 0; --k) p.rooms.push_back(r.u8() + 4u);
  return p;
}

// Converts `input` twice, all at once and in the pieces, on two conversions opened alike, and
// holds the two to the same end; false where vuk_open refuses the options (saying why).
inline bool converts_alike_in_pieces(const char* to, const char* from, const vuk_options& o,
                                     std::span<const std::uint8_t> input, const piece_sizes& p,
                                     stream_end& whole) {
  vuk_error open_error{};
  vuk_conv* one = vuk_open(to, from, &o, &open_error);
  if (one == nullptr) {
    REQUIRE(open_error.code != 0 && open_error.message[0] != '\0', "vuk_open failed silently");
    return false;
  }
  vuk_conv* many = vuk_open(to, from, &o, nullptr);
  REQUIRE(many != nullptr, "the same options open once and not twice");
  whole = at_once(one, input);
  const stream_end pieces = in_pieces(many, input, p.reads, p.rooms);
  vuk_close(one);
  vuk_close(many);
  expect_same_end(whole, pieces, input.size());
  return true;
}

// Converts all of `input` in one call with the strict defaults; code 0 when it all converted.
inline stream_end strict(const std::string& to, const std::string& from,
                         std::span<const std::uint8_t> input) {
  vuk_conv* c = vuk_open(to.c_str(), from.c_str(), nullptr, nullptr);
  REQUIRE(c != nullptr, "a conversion opens one way but not back");
  stream_end e = at_once(c, input);
  vuk_close(c);
  return e;
}

}  // namespace vuk::fuzz
