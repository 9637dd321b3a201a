// A converter module that breaks the call contract, for the host's checks: each export the host
// opens for a pair misbehaves in its own way. vukbsosj converts like a good one but waits inside
// the call until the test lets it go, so that a second caller finds the conversion in use.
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
