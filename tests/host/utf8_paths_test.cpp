// The tight loop of the UTF-8 directions against the character path: the same text converted
// with room to spare (the loop takes most of it) and with three bytes of room at a time (the
// character path takes every character), with unmapped characters and an invalid byte mixed
// in, must give the same bytes, substitutions and stop.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <random>

#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;
using vuk::host::conversion;

struct run {
  bytes_t out;
  std::uint64_t substitutions = 0;
  int code = 0;
  std::uint64_t offset = 0;
};

// Converts in, giving at most `room` bytes of output per call (0: all it can need).
run convert_with_room(const char* to, const char* from, const bytes_t& in, std::size_t room) {
  conversion c;
  const vuk_options basic = vuk::test::rules_options(0);  // subst_char for the unmapped kanji
  EXPECT_TRUE(c.open(to, from, &basic)) << c.error().message;
  run r;
  const std::uint8_t* p = in.data();
  std::size_t p_left = in.size();
  std::vector<std::uint8_t> buffer(room == 0 ? 4 * in.size() + 8 : room);
  for (;;) {
    std::uint8_t* q = buffer.data();
    std::size_t q_left = buffer.size();
    const size_t result = vuk_convert(c.get(), &p, &p_left, &q, &q_left);
    r.out.insert(r.out.end(), buffer.data(), q);
    if (result != static_cast<size_t>(-1)) break;
    if (c.error().code == E2BIG && q != buffer.data()) continue;
    r.code = c.error().code;
    r.offset = c.error().offset;
    break;
  }
  r.substitutions = c.substitutions();
  return r;
}

TEST(Utf8Paths, TheTightLoopGivesWhatTheCharacterPathGives) {
  std::mt19937 rng{15};  // 32-bit results
  const char* const names[] = {"SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh", "so", "uh"};
  for (const char* name : names) {
    // Text in the code set from the host itself: random UTF-8 of the characters around it.
    bytes_t utf8;
    for (int i = 0; i < 4000; ++i) {
      const auto next = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
      const std::uint32_t pick = next(8);
      const std::uint32_t cp = pick < 3   ? 0x20 + next(0x5F)      // ASCII
                               : pick < 5 ? 0x3041 + next(0x60)    // kana
                               : pick < 7 ? 0x4E00 + next(0x5200)  // kanji, some unmapped
                                          : 0xFF61 + next(0x3F);   // half-width kana
      if (cp < 0x80) {
        utf8.push_back(static_cast<std::uint8_t>(cp));
      } else {
        utf8.push_back(static_cast<std::uint8_t>(0xE0 | cp >> 12));
        utf8.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        utf8.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
      }
    }
    const run legacy = convert_with_room(name, "UTF-8", utf8, 0);
    ASSERT_EQ(legacy.code, 0) << name;
    for (const auto& [from, to, text] :
         {std::tuple{"UTF-8", name, utf8}, std::tuple{name, "UTF-8", legacy.out}}) {
      SCOPED_TRACE(std::string{from} + "->" + to);
      for (const bool broken : {false, true}) {
        bytes_t in = text;
        if (broken) in.insert(in.begin() + static_cast<std::ptrdiff_t>(in.size() / 2), 0xFF);
        const run fast = convert_with_room(to, from, in, 0);
        // Three bytes of room hold any character but never the loop's word.
        const run slow = convert_with_room(to, from, in, 3);
        EXPECT_EQ(fast.out, slow.out) << (broken ? "with FF" : "");
        EXPECT_EQ(fast.substitutions, slow.substitutions);
        EXPECT_EQ(fast.code, slow.code);
        EXPECT_EQ(fast.offset, slow.offset);
      }
    }
  }
}

}  // namespace
#endif
