// The host's boundary: what it refuses to open, what it refuses to believe of a module, and how
// it says so.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;
using vuk::host::conversion;
using vuk::host::convert_result;

// Opens a pair just to see how it fails. The conversion is closed at once; code gets the error's
// code, or 0 on success, and the returned text stays empty when the open leaves the zeroed e
// alone.
std::string open_error(const char* to, const char* from, const vuk_options& o, int& code) {
  vuk_error e{};
  vuk_conv* c = vuk_open(to, from, &o, &e);
  if (c != nullptr) vuk_close(c);
  code = c != nullptr ? 0 : e.code;
  return e.message;
}

#ifdef VUK_MISBEHAVING_MODULE_PATH
// A module that returned an error length past the input made the host's message read beyond
// the buffer, and one that returned success without progress hung the feed loop.
TEST(HostBoundary, AModuleThatBreaksTheContractIsAnError) {
  // The pair picks which breach the module commits; why is the middle of the expected message,
  // between the fixed prefix and the position.
  struct row {
    const char* from;
    const char* to;
    const char* why;
  };
  const row rows[] = {
      {"sj", "uj", "an error length outside the input left"},
      {"uj", "sj", "success without consuming the input"},
      {"sj", "so", "a pointer moved apart from its count"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string{r.from} + "->" + r.to);
    vuk_options o;
    vuk_options_init(&o);
    o.extended = VUK_BASIC;  // the misbehaving module has basic converters only
    o.module_path = VUK_MISBEHAVING_MODULE_PATH;
    conversion c;
    // open takes the target first, the reverse of the order of the row's fields.
    ASSERT_TRUE(c.open(r.to, r.from, &o)) << c.error().message;
    std::uint8_t in[4] = {0x41, 0x42, 0x43, 0x44};
    std::uint8_t out[8];
    const convert_result got = c.convert(in, out);
    EXPECT_EQ(got.code, EIO);
    EXPECT_EQ(std::string{c.error().message},
              std::string{"the converter module broke the call contract: "} + r.why + " at byte 0");
  }
}

// Each bound of the call contract, one step past it (refused) and at it (accepted): a check
// that tested only far past would let a module's result lie by one.
TEST(HostBoundary, EachBoundOfTheContractIsExact) {
  struct row {
    const char* in;   // vukbmsuj does what its first byte says
    const char* why;  // the broken rule, or null: the result is accepted
    int code;         // accepted: the stop (0 none), its offset and the substitutions
    std::uint64_t offset;
    std::uint64_t substitutions;
  };
  const row rows[] = {
      {"Lx", "an error length outside the input left", EIO, 0, 0},
      {"lx", nullptr, EILSEQ, 1, 0},
      {"M123", "an error length outside the input left", EIO, 0, 0},
      {"m123", nullptr, EILSEQ, 0, 0},
      {"Z", "an error length outside the input left", EIO, 0, 0},
      {"Sxyz", "more substitutions than bytes", EIO, 0, 0},
      {"sxyz", nullptr, EILSEQ, 3, 4},
      {"Rxy", "more substitutions than bytes", EIO, 0, 0},
      {"rxy", nullptr, 0, 0, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.in);
    vuk_options o;
    vuk_options_init(&o);
    o.extended = VUK_BASIC;  // the misbehaving module has basic converters only
    o.module_path = VUK_MISBEHAVING_MODULE_PATH;
    conversion c;
    ASSERT_TRUE(c.open("uj", "ms", &o)) << c.error().message;
    const std::string text = r.in;
    std::uint8_t out[8];
    const convert_result got =
        c.convert({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, out);
    EXPECT_EQ(got.code, r.code);
    if (r.why != nullptr) {
      EXPECT_EQ(std::string{c.error().message},
                std::string{"the converter module broke the call contract: "} + r.why +
                    " at byte 0");
      continue;
    }
    EXPECT_EQ(c.substitutions(), r.substitutions);
    if (r.code != 0) {
      EXPECT_EQ(c.error().offset, r.offset);
    }
  }
}

// A conversion in use on another thread: every call on it fails with EBUSY and leaves it and
// the caller's buffers alone, and this thread's vuk_last_error and vuk_last_stop tell EBUSY
// until its next vuk_convert on it. They told the other thread's stop (or none), read while
// that thread wrote it, and vuk_close freed what the other thread's call was using.
TEST(HostBoundary, EveryCallOnAConversionInUseElsewhereIsBusy) {
  void* module = dlopen(VUK_MISBEHAVING_MODULE_PATH, RTLD_NOW);
  ASSERT_NE(module, nullptr);
  auto& entered = *static_cast<std::atomic<int>*>(dlsym(module, "vuk_test_entered"));
  auto& release = *static_cast<std::atomic<int>*>(dlsym(module, "vuk_test_release"));
  entered = 0;
  release = 0;
  vuk_options o;
  vuk_options_init(&o);
  o.extended = VUK_BASIC;  // the misbehaving module has basic converters only
  o.module_path = VUK_MISBEHAVING_MODULE_PATH;
  conversion c;
  ASSERT_TRUE(c.open("sj", "so", &o)) << c.error().message;
  vuk_conv* const raw = c.get();
  convert_result first;
  int first_stop = 0;
  std::thread other([&] {
    std::uint8_t in[2] = {0x41, 0x42};
    std::uint8_t out[1];  // room for one of the two: E2BIG
    first = c.convert(in, out);
    first_stop = vuk_last_error(raw)->code;
  });
  while (entered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::uint8_t in[1] = {0x43};
  std::uint8_t out[1] = {0};
  const std::uint8_t* p = in;
  std::size_t p_left = sizeof in;
  std::uint8_t* q = out;
  std::size_t q_left = sizeof out;
  errno = 0;
  EXPECT_EQ(vuk_convert(raw, &p, &p_left, &q, &q_left), static_cast<size_t>(-1));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_TRUE(p == in && p_left == sizeof in && q == out && q_left == sizeof out);
  errno = 0;
  EXPECT_EQ(vuk_convert(raw, nullptr, nullptr, nullptr, nullptr), static_cast<size_t>(-1));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(vuk_last_error(raw)->code, EBUSY);
  EXPECT_STREQ(vuk_last_error(raw)->message, "the conversion is in use on another thread");
  EXPECT_EQ(vuk_last_stop(raw)->code, EBUSY);
  EXPECT_EQ(vuk_substitutions(raw), 0u);
  EXPECT_EQ(vuk_bytes_consumed(raw), 0u);
  errno = 0;
  vuk_close(raw);  // refused: the other thread's call uses it
  EXPECT_EQ(errno, EBUSY);
  release = 1;
  other.join();
  EXPECT_EQ(first.code, E2BIG);
  EXPECT_EQ(first_stop, E2BIG);  // the other thread hears of its own stop

  // This thread's last vuk_convert on it was refused, whatever the other thread did since.
  EXPECT_EQ(vuk_last_error(raw)->code, EBUSY);
  EXPECT_EQ(vuk_last_stop(raw)->code, EBUSY);
  // Its next call is its own again, on the conversion still open.
  EXPECT_EQ(vuk_convert(raw, &p, &p_left, &q, &q_left), 0u);
  EXPECT_EQ(out[0], 0x43);
  EXPECT_EQ(vuk_bytes_consumed(raw), 1u);
  EXPECT_EQ(vuk_last_error(raw)->code, E2BIG);  // the conversion's last stop, the other thread's
  dlclose(module);
}
#endif

// Two threads sharing a conversion in a loop, each converting up to a stop: every EBUSY is told
// as EBUSY (none was), and under ThreadSanitizer no call reads what the other thread writes.
TEST(HostBoundary, EveryBusyCallIsToldBusy) {
  for (const char* from : {"sj", "UTF-8"}) {
    SCOPED_TRACE(from);
    vuk_conv* c = vuk_open(std::string_view{from} == "sj" ? "uj" : "sj", from, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    std::atomic<long> busy{0}, told_otherwise{0};
    const auto share = [&] {
      const std::uint8_t text[] = {0x41, 0x42, 0xFF};  // invalid in both
      for (int i = 0; i < 20000 && busy < 400; ++i) {
        const std::uint8_t* p = text;
        std::size_t p_left = sizeof text;
        std::uint8_t out[8];
        std::uint8_t* q = out;
        std::size_t q_left = sizeof out;
        if (vuk_convert(c, &p, &p_left, &q, &q_left) == static_cast<size_t>(-1) && errno == EBUSY) {
          ++busy;
          if (vuk_last_error(c)->code != EBUSY || vuk_last_stop(c)->code != EBUSY) ++told_otherwise;
        }
        // Read while the other thread may convert (for ThreadSanitizer to see).
        (void)vuk_substitutions(c);
        (void)vuk_bytes_consumed(c);
      }
    };
    std::thread a{share}, b{share};
    a.join();
    b.join();
    EXPECT_EQ(told_otherwise, 0) << "of " << busy << " EBUSY";
    vuk_close(c);
  }
}

// A null buffer with a count was followed into the converter (SIGSEGV); it is EINVAL, as a null
// `out` is, and nothing moves. A null with no count is what it says: a flush, or no room.
TEST(HostBoundary, ANullBufferWithACountIsRefused) {
  for (const auto& [to, from] :
       {std::pair{"uj", "sj"}, std::pair{"UTF-8", "sj"}, std::pair{"sj", "UTF-8"}}) {
    SCOPED_TRACE(std::string{from} + "->" + to);
    vuk_conv* c = vuk_open(to, from, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    const std::uint8_t text[] = {0x41, 0x42};
    std::uint8_t room[4];
    struct row {
      bool null_in, null_out;
      std::size_t in_left, out_left;
      size_t result;
      int code;
    };
    const row rows[] = {
        {false, true, 2, 4, static_cast<size_t>(-1), EINVAL},
        {true, false, 2, 4, static_cast<size_t>(-1), EINVAL},
        {true, false, 0, 4, 0, 0},
        {false, true, 2, 0, static_cast<size_t>(-1), E2BIG},
    };
    for (const row& r : rows) {
      SCOPED_TRACE(std::to_string(r.null_in) + std::to_string(r.null_out) +
                   std::to_string(r.in_left) + std::to_string(r.out_left));
      const std::uint8_t* p = r.null_in ? nullptr : text;
      std::size_t p_left = r.in_left;
      std::uint8_t* q = r.null_out ? nullptr : room;
      std::size_t q_left = r.out_left;
      errno = 0;
      EXPECT_EQ(vuk_convert(c, &p, &p_left, &q, &q_left), r.result);
      if (r.code != 0) {
        EXPECT_EQ(errno, r.code);
      }
      EXPECT_EQ(p, r.null_in ? nullptr : text);
      EXPECT_EQ(p_left, r.in_left);
      EXPECT_EQ(q, r.null_out ? nullptr : room);
      EXPECT_EQ(q_left, r.out_left);
    }
    EXPECT_EQ(vuk_bytes_consumed(c), 0u);
    vuk_close(c);
  }
  vuk_close(nullptr);  // like free(NULL)
}

TEST(HostBoundary, TheModuleIsLoadedOnlyByAbsolutePath) {
  vuk_options o;
  vuk_options_init(&o);
  int code = 0;
  // dlopen would search the library path for the bare name and take the other two relative to the
  // working directory.
  for (const char* path : {"libvukmod.so", "./libvukmod.so", "build/libvukmod.so"}) {
    o.module_path = path;
    EXPECT_EQ(open_error("uj", "sj", o, code),
              std::string{"the converter module path "} + path + " is not absolute");
    EXPECT_EQ(code, EINVAL);
  }
}

TEST(HostBoundary, OptionsThatCannotTakeEffectAreRefused) {
  int code = 0;
  const auto basic_with = [](auto change) {
    vuk_options o;
    vuk_options_init(&o);
    o.extended = 0;
    change(o);
    return o;
  };
  for (const vuk_options& o :
       {basic_with([](vuk_options& x) { x.subst_policy = VUK_SP_SKIP; }),
        basic_with([](vuk_options& x) { x.subst_byte = '*'; }),
        basic_with([](vuk_options& x) { x.subst_byte_kind = VUK_SUBST_KIND_KANA; }),
        basic_with([](vuk_options& x) { x.subst_string[0] = 'x'; })}) {
    EXPECT_NE(open_error("uj", "sj", o, code).find("needs the extended converter"),
              std::string::npos);
    EXPECT_EQ(code, EINVAL);
  }
  // Only a policy is a policy, for any converter that takes one.
  for (const std::uint32_t policy : {0u, 6u, 99u, 0xFFFFFFFFu})
    for (const auto& [to, from] :
         {std::pair{"uj", "sj"}, std::pair{"UTF-8", "sj"}, std::pair{"sj", "UTF-8"}}) {
      vuk_options o;
      vuk_options_init(&o);
      o.subst_policy = policy;
      EXPECT_EQ(open_error(to, from, o, code),
                "the substitution policy " + std::to_string(policy) +
                    " is not one of VUK_SP_SUB_BYTE to VUK_SP_SUB_STRING (1 to 5)");
      EXPECT_EQ(code, EINVAL);
    }
  for (const std::uint32_t policy :
       {std::uint32_t{VUK_SP_SUB_BYTE}, std::uint32_t{VUK_SP_SKIP}, std::uint32_t{VUK_SP_REFUSE},
        std::uint32_t{VUK_SP_SUB_CHAR}, std::uint32_t{VUK_SP_SUB_STRING}}) {
    vuk_options o;
    vuk_options_init(&o);
    o.subst_policy = policy;
    EXPECT_EQ(open_error("uj", "sj", o, code), "");
    EXPECT_EQ(code, 0);
  }
  vuk_options both;
  vuk_options_init(&both);
  both.extended = 1;
  both.user_table_path = "/dev/null";
  both.user_table_text = "";
  EXPECT_EQ(open_error("uj", "sj", both, code),
            "a user table comes from a file or from memory, not both");
}

TEST(HostBoundary, AUserTableFromMemoryAndItsLimits) {
  vuk_options o;
  vuk_options_init(&o);
  o.extended = 1;
  const std::string table = "82A0 A4A4\n";
  o.user_table_text = table.data();
  o.user_table_size = table.size();
  conversion c;
  ASSERT_TRUE(c.open("uj", "sj", &o)) << c.error().message;
  EXPECT_EQ(to_hex(convert_once(c, hex("82 A0 41")).out), "A4 A4 41");

  int code = 0;
  const std::string long_line = "# " + std::string(VUK_USER_TABLE_MAX_LINE, 'x') + "\n";
  o.user_table_text = long_line.data();
  o.user_table_size = long_line.size();
  o.user_table_name = "mine";
  EXPECT_EQ(open_error("uj", "sj", o, code), "mine:1: line longer than 1024 bytes");
  EXPECT_EQ(code, EINVAL);
  const std::string huge(VUK_USER_TABLE_MAX_BYTES + 1, '\n');
  o.user_table_text = huge.data();
  o.user_table_size = huge.size();
  EXPECT_EQ(open_error("uj", "sj", o, code), "mine: larger than 16777216 bytes");
  EXPECT_EQ(code, EFBIG);
  // At the limits exactly the table is read.
  std::string at_limit(VUK_USER_TABLE_MAX_LINE + 1, 'x');  // a comment line of the longest length
  at_limit.front() = '#';
  at_limit.back() = '\n';
  o.user_table_text = at_limit.data();
  o.user_table_size = at_limit.size();
  EXPECT_EQ(open_error("uj", "sj", o, code), "");
  EXPECT_EQ(code, 0);
}

TEST(HostBoundary, MessagesEscapeOutsideBytes) {
  vuk_error e{};
  EXPECT_EQ(vuk_open("uj", "s\x1b[2Jj", nullptr, &e), nullptr);
  EXPECT_EQ(std::string{e.message}.rfind("unknown code set 's\\x1B[2Jj'", 0), 0u) << e.message;

  vuk_options o;
  vuk_options_init(&o);
  o.extended = 1;
  const std::string table{"41 4\x00\x07\n", 8};
  o.user_table_text = table.data();
  o.user_table_size = table.size();
  int code = 0;
  EXPECT_EQ(open_error("uj", "sj", o, code),
            "user table:1: bad hex '4\\x00\\x07': '\\x00' is not a hex digit");
}

TEST(HostBoundary, TheMessageOfAStopIsBuiltWhenAskedFor) {
  conversion c;
  ASSERT_TRUE(c.open("uj", "sj"));
  // 41 converts, then 82 is a lead without its trail, so the stop is at byte 1, counted from 0.
  const host_result r = convert_once(c, hex("41 82"));
  EXPECT_EQ(r.code, EINVAL);
  EXPECT_EQ(std::string{vuk_last_error(c.get())->message},
            "the input ends inside the character 82 at byte 1");
}

TEST(HostBoundary, VersionAndShortNames) {
  // Compares the version the library reports at run time with the one in the header this test was
  // compiled against.
  EXPECT_STREQ(vuk_version(), VUK_HOST_VERSION);
  EXPECT_EQ(std::to_string(VUK_HOST_VERSION_MAJOR) + "." + std::to_string(VUK_HOST_VERSION_MINOR) +
                "." + std::to_string(VUK_HOST_VERSION_PATCH),
            VUK_HOST_VERSION);
  // Every code set's name, in any case, gives the short name of its form.
  const char* const forms[] = {"sj", "ms", "uj", "uj", "sh", "so", "uh"};
  // Fatal on a mismatch, because the loop indexes forms by the library's count; the entries follow
  // the library's name order.
  ASSERT_EQ(vuk_code_set_count(), std::size(forms));
  for (std::size_t i = 0; i < vuk_code_set_count(); ++i) {
    std::string flipped = vuk_code_set_name(i);
    for (char& ch : flipped)
      ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch)
                                                                          : std::toupper(ch));
    EXPECT_STREQ(vuk_code_set_short_name(flipped.c_str()), forms[i]) << flipped;
  }
  EXPECT_EQ(vuk_code_set_short_name("latin1"), nullptr);
  EXPECT_EQ(vuk_code_set_short_name(nullptr), nullptr);
}

}  // namespace
#endif
