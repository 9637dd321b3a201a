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
    ASSERT_TRUE(c.open(r.to, r.from, &o)) << c.error().message;
    std::uint8_t in[4] = {0x41, 0x42, 0x43, 0x44};
    std::uint8_t out[8];
    const convert_result got = c.convert(in, out);
    EXPECT_EQ(got.code, EIO);
    EXPECT_EQ(std::string{c.error().message},
              std::string{"the converter module broke the call contract: "} + r.why + " at byte 0");
  }
}

// One conversion used by two threads at once raced on its position and counts; the second
// caller is now told.
TEST(HostBoundary, AConversionInUseOnAnotherThreadIsBusy) {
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
  convert_result first;
  std::thread other([&] {
    std::uint8_t in[2] = {0x41, 0x42};
    std::uint8_t out[2];
    first = c.convert(in, out);
  });
  while (entered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::uint8_t in[1] = {0x43};
  std::uint8_t out[1];
  const convert_result second = c.convert(in, out);
  release = 1;
  other.join();
  EXPECT_EQ(second.code, EBUSY);
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.written, 2u);
  EXPECT_EQ(vuk_bytes_consumed(c.get()), 2u);
  dlclose(module);
}
#endif

TEST(HostBoundary, TheModuleIsLoadedOnlyByAbsolutePath) {
  vuk_options o;
  vuk_options_init(&o);
  int code = 0;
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
  const std::string at_limit = "#" + std::string(VUK_USER_TABLE_MAX_LINE - 1, 'x') + "\n";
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
  const host_result r = convert_once(c, hex("41 82"));
  EXPECT_EQ(r.code, EINVAL);
  EXPECT_EQ(std::string{vuk_last_error(c.get())->message},
            "the input ends inside the character 82 at byte 1");
}

TEST(HostBoundary, VersionAndShortNames) {
  EXPECT_STREQ(vuk_version(), VUK_HOST_VERSION);
  EXPECT_EQ(std::to_string(VUK_HOST_VERSION_MAJOR) + "." + std::to_string(VUK_HOST_VERSION_MINOR) +
                "." + std::to_string(VUK_HOST_VERSION_PATCH),
            VUK_HOST_VERSION);
  // Every code set's name, in any case, gives the short name of its form.
  const char* const forms[] = {"sj", "ms", "uj", "uj", "sh", "so", "uh"};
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
