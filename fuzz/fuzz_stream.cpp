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
//       (read_policy in host_stream.h: a policy byte from 0x80 gives a string of up to three)
//   u8 udc_first_lead, u8 udc_last_lead, i8 udc_euc_base, i8 udc_sjis_base, u8 udc_mode
//   u16 table text length, then the text (when bit 3)
//   u8 k, then k read sizes (each + 1); u8 m, then m output buffer sizes (each + 3)
//   the rest: the input bytes
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <span>
#include <string>
#include <vector>

#include "fuzz/glibc_reading.h"
#include "fuzz/host_stream.h"
#include "host/direct_call.h"
#include "host/vukhost.h"

namespace {

using namespace vuk::fuzz;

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
    // A code that the name's code set leaves empty, which the pair's default table refuses, is
    // invalid input to the host, and its reason says so.
    const bool empty_code = d.err_no == CV_EREFUSED && host.error.module_err_no == CV_EILSEQ &&
                            std::strstr(host.error.reason, " is not a character of ") != nullptr;
    // A cut character that cannot complete is invalid to the host, and stays cut (EINVAL).
    const bool cannot_complete =
        d.err_no == CV_EINVAL && host.code == EINVAL && host.error.module_err_no == CV_EILSEQ;
    REQUIRE(host.code != 0 &&
                (host.error.module_err_no == d.err_no || empty_code || cannot_complete) &&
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
  read_policy(r, o, true);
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

  expect_same_end(a, b, input.size());
  // Under the names' exact code sets (the pair's own area) the output is text of the target's
  // name, whatever the substitutes and the table's targets: glibc reads all of it.
  if (o.extended == VUK_NAMED && !o.set_udc)
    REQUIRE(glibc_reads_whole(d.to, a.out), "the host writes what the target's name does not hold");
  return 0;
}
