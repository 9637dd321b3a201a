// No exception leaves a C function of the host: an allocation made to fail at each point of
// vuk_open, vuk_guess, vuk_pair_exists and vuk_last_error ends the call with ENOMEM (or, for
// another kind of exception, EIO) and no leak, or the call copes and succeeds; a conversion
// opened after a failed open of the same pair converts as one opened without it. vuk_guess once
// let every exception but std::bad_alloc through.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "tests/host/host_support.h"

namespace {

// The allocation that fails: the next one once this many more have been made; -1 none.
thread_local long allocations_until_failure = -1;
thread_local bool fail_with_other_exception = false;
thread_local long allocations_made = 0;
// Set when the failing allocation was one of `new (std::nothrow)`, which can only return null.
thread_local bool failed_without_exception = false;

void* allocate(std::size_t n) {
  ++allocations_made;
  if (allocations_until_failure == 0) {
    allocations_until_failure = -1;
    if (fail_with_other_exception) throw std::runtime_error("injected failure");
    throw std::bad_alloc();
  }
  if (allocations_until_failure > 0) --allocations_until_failure;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form the runtime would pair with malloc and free is replaced, so that a sanitizer sees
// matching calls.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    failed_without_exception = true;
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace vuk::test;

// A C call that returns whether it succeeded; on failure errno says why.
using c_call = std::function<bool()>;

// Runs `call` with the n-th allocation failing, for n from the first to past the last one a
// successful call makes (every n up to 64, then a spread of them), with both kinds of
// exception. Each run either succeeds or fails with ENOMEM or EIO, as the kind says.
void fail_each_allocation(const c_call& call) {
  allocations_made = 0;
  ASSERT_TRUE(call()) << "the call fails with no failing allocation";
  const long needed = allocations_made;
  for (const bool other : {false, true})
    for (long n = 0; n <= needed; n = n < 64 ? n + 1 : n + 1 + needed / 64) {
      SCOPED_TRACE(std::string{other ? "another exception" : "bad_alloc"} + " at allocation " +
                   std::to_string(n));
      fail_with_other_exception = other;
      allocations_until_failure = n;
      errno = 0;
      failed_without_exception = false;
      bool ok = false;
      EXPECT_NO_THROW(ok = call());
      const bool failed_on_time = allocations_until_failure == -1;
      allocations_until_failure = -1;
      if (!ok) {
        EXPECT_TRUE(failed_on_time) << "a failure without a failing allocation";
        EXPECT_EQ(errno, other && !failed_without_exception ? EIO : ENOMEM);
      }
    }
}

bool open_and_close(const char* to, const char* from, const vuk_options* o) {
  vuk_error e{};
  vuk_conv* c = vuk_open(to, from, o, &e);
  if (c == nullptr) {
    EXPECT_EQ(e.code, errno);
    return false;
  }
  vuk_close(c);
  return true;
}

TEST(HostCInterface, OpenFailsCleanlyAtEveryAllocation) {
  fail_each_allocation([] { return open_and_close("SHIFT_JIS", "so", nullptr); });
  fail_each_allocation([] { return open_and_close("EUC-JP-MS", "CP932", nullptr); });
  vuk_options rules;
  vuk_options_init(&rules);
  rules.extended = VUK_RULES;
  fail_each_allocation([&] { return open_and_close("uj", "ms", &rules); });
  vuk_options with_table;
  vuk_options_init(&with_table);
  static constexpr char table[] = "82A0 -> A4 A4\n41 refuse\n";
  with_table.user_table_text = table;
  with_table.user_table_size = sizeof table - 1;
  fail_each_allocation([&] { return open_and_close("EUC-JP", "SHIFT_JIS", &with_table); });
  fail_each_allocation([] { return open_and_close("UTF-8", "CP932", nullptr); });

  // What the failed opens left behind converts as it should: the shared table, and the
  // caller's table merged over it.
  const auto once = [](const char* to, const char* from, const vuk_options* o, const char* in) {
    vuk::host::conversion c;
    EXPECT_TRUE(c.open(to, from, o));
    return convert_once(c, hex(in));
  };
  EXPECT_EQ(to_hex(once("SHIFT_JIS", "so", nullptr, "A4 A2 A1 C0").out), "82 A0 81 5F");
  const host_result refused = once("EUC-JP", "SHIFT_JIS", &with_table, "82 A0 41");
  EXPECT_EQ(to_hex(refused.out), "A4 A4");
  EXPECT_EQ(refused.module_err_no, CV_EREFUSED);
}

TEST(HostCInterface, GuessAndLookupsFailCleanlyAtEveryAllocation) {
  const std::string text = "\x82\xA0\x87\x40\x41\x0A";
  fail_each_allocation([&] {
    vuk_guess_result g;
    errno = 0;
    return vuk_guess(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0, &g) != 0 ||
           errno == 0;
  });
  fail_each_allocation([] {
    errno = 0;
    return vuk_pair_exists("UTF-8", "EUC-JP-MS") != 0 || errno == 0;
  });
}

TEST(HostCInterface, LastErrorKeepsErrnoAtEveryAllocation) {
  vuk_conv* c = vuk_open("EUC-JP", "SHIFT_JIS", nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  const std::string text = "\x82\xA0\x85\x40";
  fail_each_allocation([&] {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t in_left = text.size();
    std::uint8_t out[16];
    std::uint8_t* o = out;
    std::size_t o_left = sizeof out;
    const bool stopped = vuk_convert(c, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1);
    errno = 12345;
    const vuk_error* e = vuk_last_error(c);
    return stopped && e != nullptr && errno == 12345;
  });
  vuk_close(c);
}

}  // namespace
#endif  // VUK_HAVE_HOST
