// Fuzzes the host's streaming path the way the tool drives it: input read in pieces of fuzzed
// sizes, an incomplete character carried over to the next piece, output flushed whenever the
// output buffer is full. Whatever the pieces, the output, the substitution count and where and
// why the conversion stops equal those of one call over the whole input, and those of one call
// of the converter itself with the host's descriptor: inputs up to 64 KiB reach the converters'
// fast paths through the host.
//
// Input layout (reading past the end gives zeros), in order:
//   u8  direction (mod the directions the host has, in code-set order)
//   u8  flags: bit 0 extended, bit 1 set_udc, bit 2 udc_divert, bit 3 a user table follows,
//       bit 4 the pair's own subst_char
//   u8 subst_char, u8 subst_policy, u8 subst_byte, u8 subst_byte_kind, 2 bytes subst_string
//   u8 udc_first_lead, u8 udc_last_lead, i8 udc_euc_base, i8 udc_sjis_base, u8 udc_mode
//   u16 table text length, then the text (when bit 3)
//   u8 k, then k read sizes (each + 1); u8 m, then m output buffer sizes (each + 3)
//   the rest: the input bytes
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/direct_call.h"
#include "host/vukhost.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;

[[noreturn]] void broken(const char* what, int line) {
  std::fprintf(stderr, "fuzz_stream: %s (line %d)\n", what, line);
  __builtin_trap();
}
#define REQUIRE(cond, what) ((cond) ? void() : broken(what, __LINE__))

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

struct direction {
  std::string from, to;
};

// Every direction the host converts, found through its own interface.
std::vector<direction> directions() {
  std::vector<direction> all;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    for (std::size_t j = 0; vuk_code_set_name(j) != nullptr; ++j)
      if (vuk_pair_exists(vuk_code_set_name(j), vuk_code_set_name(i)))
        all.push_back({vuk_code_set_name(i), vuk_code_set_name(j)});
  return all;
}

// The user table reaches the host as a file: an in-memory one, rewritten for each run.
struct table_file {
  int fd = memfd_create("fuzz_table", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  const char* write(std::span<const std::uint8_t> text) {
    REQUIRE(fd >= 0 && ftruncate(fd, 0) == 0, "cannot reset the table file");
    REQUIRE(pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()),
            "cannot write the table file");
    return path.c_str();
  }
};

struct stream_end {
  bytes_t out;
  int code = 0;  // 0, or the errno of the stop
  vuk_error error{};
  std::uint64_t substitutions = 0;
  std::uint64_t consumed = 0;
};

stream_end finish(vuk_conv* c, bytes_t out, int code) {
  stream_end e{std::move(out), code, {}, vuk_substitutions(c), vuk_bytes_consumed(c)};
  if (code != 0) e.error = *vuk_last_error(c);
  return e;
}

// One call over all the input, with room for any output.
stream_end at_once(vuk_conv* c, std::span<const std::uint8_t> input) {
  bytes_t out(3 * input.size() + 3);
  const std::uint8_t* in = input.data();
  std::size_t in_left = input.size();
  std::uint8_t* o = out.data();
  std::size_t o_left = out.size();
  const std::size_t r = vuk_convert(c, &in, &in_left, &o, &o_left);
  const int code = r == static_cast<std::size_t>(-1) ? errno : 0;
  REQUIRE(code != E2BIG, "E2BIG with room for three bytes per input byte");
  REQUIRE(code != 0 || (in_left == 0 && r == vuk_substitutions(c)), "a success that is not one");
  out.resize(static_cast<std::size_t>(o - out.data()));
  return finish(c, std::move(out), code);
}

// The tool's loop: read a piece behind what the last call left, convert, flush when full.
stream_end in_pieces(vuk_conv* c, std::span<const std::uint8_t> input,
                     std::span<const std::size_t> reads, std::span<const std::size_t> rooms) {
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
        REQUIRE(o != room.get(), "E2BIG with an empty output buffer of 3 bytes or more");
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
  written.insert(written.end(), room.get(), o);
  return finish(c, std::move(written), 0);
}

// The converter called once with a copy of the host's descriptor and room for any output, as
// the host's at_once result should be.
void expect_the_converter_itself(vuk_conv* c, std::span<const std::uint8_t> input,
                                 const stream_end& host) {
  const vuk::host::direct_call call = vuk::host::direct_call_of(c);
  if (call.convert == nullptr || input.size() > UINT32_MAX) return;
  conv_desc d = *call.desc;
  bytes_t in(input.begin(), input.end());
  bytes_t out(3 * input.size() + 3);
  std::uint8_t* p = in.data();
  std::uint32_t p_left = static_cast<std::uint32_t>(in.size());
  std::uint8_t* q = out.data();
  std::uint32_t q_left = static_cast<std::uint32_t>(out.size());
  const std::uint64_t result = call.convert(&d, &p, &p_left, &q, &q_left);
  out.resize(static_cast<std::size_t>(q - out.data()));
  REQUIRE(out == host.out, "the host writes other bytes than the converter");
  REQUIRE(static_cast<std::uint64_t>(p - in.data()) == host.consumed,
          "the host consumes another amount than the converter");
  REQUIRE(d.subst_count == host.substitutions,
          "the host counts other substitutions than the converter");
  if (result == VUK_CONV_FAILED) {
    REQUIRE(host.code != 0 && host.error.module_err_no == d.err_no &&
                host.error.err_len == d.err_len,
            "the host stops otherwise than the converter");
  } else {
    REQUIRE(host.code == 0 && result == host.substitutions, "the host fails where the converter "
                                                            "does not");
  }
}

const std::vector<direction> all_directions = directions();
table_file table;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep the module loaded between runs: the fuzzer's counters live in it.
  REQUIRE(dlopen(VUK_FUZZ_MODULE_PATH, RTLD_NOW) != nullptr, "cannot load the module");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader r({data, size});
  const direction& d = all_directions[r.u8() % all_directions.size()];
  vuk_options o;
  vuk_options_init(&o);
  o.module_path = VUK_FUZZ_MODULE_PATH;
  const std::uint8_t flags = r.u8();
  o.extended = flags & 1;
  o.set_udc = (flags >> 1) & 1;
  o.udc_divert = o.extended && ((flags >> 2) & 1);
  const std::uint8_t subst_char = r.u8();
  if (!(flags & 16)) o.subst_char = subst_char;
  const std::uint8_t policy[5] = {r.u8(), r.u8(), r.u8(), r.u8(), r.u8()};
  // The basic converters have no policy, and the host refuses one for them.
  if (o.extended) {
    o.subst_policy = policy[0];
    o.subst_byte = policy[1];
    o.subst_byte_kind = policy[2];
    o.subst_string[0] = static_cast<char>(policy[3]);
    o.subst_string[1] = static_cast<char>(policy[4]);
    o.subst_string[2] = 0;
  }
  o.udc_first_lead = r.u8();
  o.udc_last_lead = r.u8();
  o.udc_euc_base = static_cast<std::int8_t>(r.u8());
  o.udc_sjis_base = static_cast<std::int8_t>(r.u8());
  o.udc_mode = r.u8();
  const std::span<const std::uint8_t> text = r.take(r.u16());
  if (o.extended && (flags & 8)) o.user_table_path = table.write(text);
  std::vector<std::size_t> reads, rooms;
  for (unsigned k = std::max(1u, r.u8() % 8u); k > 0; --k) reads.push_back(r.u8() + 1u);
  for (unsigned k = std::max(1u, r.u8() % 8u); k > 0; --k) rooms.push_back(r.u8() + 3u);
  const std::span<const std::uint8_t> input = r.rest();

  vuk_error open_error{};
  vuk_conv* one = vuk_open(d.to.c_str(), d.from.c_str(), &o, &open_error);
  if (one == nullptr) {
    REQUIRE(open_error.code != 0 && open_error.message[0] != '\0', "vuk_open failed silently");
    return 0;
  }
  vuk_conv* many = vuk_open(d.to.c_str(), d.from.c_str(), &o, nullptr);
  REQUIRE(many != nullptr, "the same options open once and not twice");

  const stream_end a = at_once(one, input);
  const stream_end b = in_pieces(many, input, reads, rooms);
  expect_the_converter_itself(one, input, a);
  vuk_close(one);
  vuk_close(many);

  REQUIRE(a.code == b.code, "reading in pieces ends differently");
  REQUIRE(a.out == b.out, "reading in pieces writes other bytes");
  REQUIRE(a.substitutions == b.substitutions, "reading in pieces counts other substitutions");
  REQUIRE(a.consumed == b.consumed, "reading in pieces consumes another amount");
  if (a.code != 0) {
    REQUIRE(a.error.module_err_no == b.error.module_err_no && a.error.err_len == b.error.err_len &&
                a.error.offset == b.error.offset,
            "reading in pieces stops elsewhere or for another reason");
    REQUIRE(std::strcmp(a.error.message, b.error.message) == 0,
            "reading in pieces gives another message");
    REQUIRE(a.error.offset == a.consumed && a.consumed < input.size(),
            "the offset of a stop is not where the input stopped");
  } else {
    REQUIRE(a.consumed == input.size(), "a success that did not consume everything");
  }
  return 0;
}
