// A converter module that breaks the call contract, for the host's checks: each export the host
// opens for a pair misbehaves in its own way. vukbsosj converts like a good one but waits inside
// the call until the test lets it go, so that a second caller finds the conversion in use.
// vukbmsuj does what its input's first byte says, at a bound of the call contract or one past.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "frame/conv_desc.h"

namespace {

using in_t = std::uint8_t**;

std::uint64_t fail(conv_desc* d, std::int64_t err_no, std::uint64_t err_len) {
  d->err_no = err_no;
  d->err_len = err_len;
  return VUK_CONV_FAILED;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::atomic<int> vuk_test_entered{0};
__attribute__((visibility("default"))) std::atomic<int> vuk_test_release{0};

// An error length far past the input: a host that trusts it reads beyond the buffer.
__attribute__((visibility("default"))) std::uint64_t vukbsjuj(conv_desc* d, in_t, std::uint32_t*,
                                                              in_t, std::uint32_t*) {
  return fail(d, CV_EILSEQ, 1u << 30);
}

// Success without consuming anything: a host that trusts it calls again for ever.
__attribute__((visibility("default"))) std::uint64_t vukbujsj(conv_desc* d, in_t, std::uint32_t*,
                                                              in_t, std::uint32_t*) {
  d->err_len = 0;
  return 0;
}

// Claims more output written than there was room for.
__attribute__((visibility("default"))) std::uint64_t
vukbsjso(conv_desc* d, in_t in, std::uint32_t* in_left, in_t out, std::uint32_t* out_left) {
  *in += *in_left;
  *in_left = 0;
  *out += *out_left + 100;
  *out_left = 0;
  d->err_len = 0;
  return 0;
}

// Does what the first byte of its input says, one past a bound of the call contract (a capital
// letter) or at the bound (a small one, which a good converter may do):
//   L/l  takes the first byte, then stops with an error length one past / at the input left
//   M/m  stops at once with an error length of 4 / 3 (past / at the longest character)
//   S/s  takes all but the last byte, then stops counting two / one substitution more than
//        the bytes taken (four basic converters also count the failing character)
//   R/r  takes everything and returns one substitution more than the bytes / as many
//   else stops at once with an error length of 0
// The test gives room for all it takes.
__attribute__((visibility("default"))) std::uint64_t
vukbmsuj(conv_desc* d, in_t in, std::uint32_t* in_left, in_t out, std::uint32_t* out_left) {
  const auto take = [&](std::uint32_t n) {
    for (; n != 0 && *out_left != 0; --n, --*in_left, --*out_left) *(*out)++ = *(*in)++;
  };
  const std::uint8_t command = *in_left != 0 ? **in : 0;
  const bool past = command >= 'A' && command <= 'Z';
  d->subst_count = 0;
  switch (command | 0x20) {
  case 'l':
    take(1);
    return fail(d, CV_EILSEQ, *in_left + (past ? 1 : 0));
  case 'm':
    return fail(d, CV_EILSEQ, past ? 4 : 3);
  case 's': {
    const std::uint32_t n = *in_left - 1;
    take(n);
    d->subst_count = n + (past ? 2 : 1);
    return fail(d, CV_EILSEQ, 1);
  }
  case 'r': {
    const std::uint32_t n = *in_left;
    take(n);
    d->err_len = 0;
    return n + (past ? 1 : 0);
  }
  default:
    return fail(d, CV_EILSEQ, 0);
  }
}

// Copies its input, after waiting (at most ten seconds) for the test's release.
__attribute__((visibility("default"))) std::uint64_t
vukbsosj(conv_desc* d, in_t in, std::uint32_t* in_left, in_t out, std::uint32_t* out_left) {
  vuk_test_entered = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (vuk_test_release == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (*out_left < *in_left) return fail(d, CV_E2BIG, 1);
  for (; *in_left != 0; --*in_left, --*out_left) *(*out)++ = *(*in)++;
  d->subst_count = 0;
  d->err_len = 0;
  return 0;
}

}  // extern "C"
