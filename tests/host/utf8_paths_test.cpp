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

// The tight loop stores a whole word of output at a time, where its room test lets it: with
// every room from none to the whole output, the call writes the characters that fit and not a
// byte past its room (a sentinel stands there), in each direction and for characters of every
// length. A room test one byte short wrote into the sentinel; only the fuzzer caught it.
TEST(Utf8Paths, NoRoomIsOverrun) {
  const std::uint8_t sentinel = 0x5A;
  struct text {
    const char* name;
    std::vector<const char*> characters;  // of each length, each twice
  };
  const text texts[] = {
      {"SHIFT_JIS", {"41", "41", "B1", "B1", "82 A0", "82 A0", "5C", "5C"}},  // 5C: U+00A5
      {"CP932", {"41", "41", "B1", "B1", "82 A0", "82 A0", "87 40", "87 40"}},
      {"EUC-JP", {"41", "41", "8E B1", "8E B1", "A4 A2", "A4 A2", "8F B0 A1", "8F B0 A1"}},
      {"EUC-JP-MS", {"41", "8E B1", "8E B1", "AD A1", "AD A1", "8F B0 A1", "8F B0 A1"}},
  };
  for (const text& t : texts) {
    bytes_t legacy;
    std::vector<std::size_t> legacy_ends;
    for (const char* ch : t.characters) {
      const bytes_t b = hex(ch);
      legacy.insert(legacy.end(), b.begin(), b.end());
      legacy_ends.push_back(legacy.size());
    }
    const run whole = convert_with_room("UTF-8", t.name, legacy, 0);
    ASSERT_EQ(whole.code, 0) << t.name;
    std::vector<std::size_t> utf8_ends;
    for (std::size_t i = 1; i <= whole.out.size(); ++i)
      if (i == whole.out.size() || (whole.out[i] & 0xC0) != 0x80) utf8_ends.push_back(i);
    for (const auto& [from, to, in, out, ends] :
         {std::tuple{t.name, "UTF-8", legacy, whole.out, utf8_ends},
          std::tuple{"UTF-8", t.name, whole.out, legacy, legacy_ends}}) {
      SCOPED_TRACE(std::string{from} + "->" + to);
      for (std::size_t room = 0; room <= out.size(); ++room) {
        SCOPED_TRACE("room " + std::to_string(room));
        conversion c;
        ASSERT_TRUE(c.open(to, from)) << c.error().message;
        bytes_t buffer(room + 8, sentinel);
        const vuk::host::convert_result r = c.convert(in, std::span{buffer}.first(room));
        std::size_t fits = 0;  // the whole characters that the room holds
        for (const std::size_t end : ends)
          if (end <= room) fits = end;
        EXPECT_EQ(r.code, room == out.size() ? 0 : E2BIG);
        EXPECT_EQ(to_hex({buffer.data(), r.written}), to_hex({out.data(), fits}));
        EXPECT_EQ(to_hex({buffer.data() + room, 8}), to_hex(bytes_t(8, sentinel)));
      }
    }
  }
}

}  // namespace
#endif
