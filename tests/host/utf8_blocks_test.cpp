// The block path toward UTF-8 (host/utf8_blocks.cpp) against the character path, at every level
// this machine runs: the same text, with every kind of character and stop at every offset of a
// block, and random text, converted with the level forced and with level none (the character
// loops alone), with ample room, with exactly the room the output needs and with rooms around the
// block's own, must give the same bytes, stops (err_no, err_len, where), substitutions and room
// left, and never write past the room.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "host/utf8.h"
#include "host/utf8_blocks.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;
using vuk::drivers::block_level;

const char* const names[] = {"SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh", "so", "uh"};

// One call's end: where it stood, how it ended.
struct event {
  std::size_t consumed;
  std::size_t written;
  bool failed;
  std::int64_t err_no;
  std::uint64_t err_len;
  std::uint64_t substitutions;
  bool operator==(const event&) const = default;
};

struct outcome {
  bytes_t out;
  std::vector<event> events;
};

constexpr std::uint8_t sentinel = 0xA5;

// Converts `in` in calls of `room` bytes of output; past a stop other than a full output, the
// failing bytes are stepped over (err_len, at least one) and the conversion goes on.
outcome convert(const char* name, const vuk::host::unicode_policy& policy, const bytes_t& in,
                std::size_t room) {
  auto opened = vuk::host::open_unicode("UTF-8", name, policy, false);
  EXPECT_NE(opened.conversion, nullptr) << opened.error;
  outcome o;
  if (opened.conversion == nullptr) return o;
  conv_desc d{};
  const std::uint8_t* p = in.data();
  std::size_t p_left = in.size();
  bytes_t buffer(room + 1);
  bool at_start = true;
  while (p_left != 0 && o.events.size() < 100000) {
    buffer.back() = sentinel;
    std::uint8_t* q = buffer.data();
    std::size_t q_left = room;
    const std::uint8_t* const from = p;
    const vuk::host::feed_result r =
        vuk::host::convert_unicode(*opened.conversion, d, at_start, p, p_left, q, q_left);
    at_start = false;
    EXPECT_EQ(buffer.back(), sentinel) << "written past the room of " << room;
    o.out.insert(o.out.end(), buffer.data(), q);
    o.events.push_back({static_cast<std::size_t>(p - from),
                        static_cast<std::size_t>(q - buffer.data()), r.failed,
                        r.failed ? d.err_no : 0, d.err_len, r.substitutions});
    if (!r.failed) break;
    if (d.err_no == CV_E2BIG && q != buffer.data()) continue;
    const std::size_t skip = std::min<std::size_t>(p_left, std::max<std::uint64_t>(d.err_len, 1));
    p += skip;
    p_left -= skip;
  }
  return o;
}

std::vector<block_level> levels() {
  std::vector<block_level> all;
  for (const block_level l : {block_level::sse2, block_level::avx2, block_level::avx512})
    if (vuk::drivers::machine_runs(l)) all.push_back(l);
  return all;
}

struct level_guard {
  block_level was = vuk::host::utf8_block_level();
  ~level_guard() { vuk::host::set_utf8_block_level(was); }
};

// The policies: the basic rule (unmapped codes become '?'), the extended refusal with the exact
// code sets' empty codes invalid, and skipping.
std::vector<vuk::host::unicode_policy> policies() {
  vuk::host::unicode_policy basic;
  vuk::host::unicode_policy refuse;
  refuse.extended = true;
  refuse.policy = SP_REFUSE;
  refuse.empty_codes_invalid = true;
  vuk::host::unicode_policy skip;
  skip.extended = true;
  skip.policy = SP_SKIP;
  return {basic, refuse, skip};
}

// Every kind of character of the code set: each a few bytes.
std::vector<bytes_t> kinds(const char* name) {
  const vuk::host::legacy_reading r = vuk::host::find_legacy_reading(name);
  std::vector<bytes_t> all;
  std::vector<std::tuple<vuk::host::legacy_scan::status_t, std::size_t>> seen;
  const auto add = [&](bytes_t b) {
    const vuk::host::legacy_scan s = vuk::host::scan_legacy(r, b.data(), b.size());
    // One of each status and length, and a few of each more.
    const auto key = std::tuple{s.status, s.length};
    if (std::count(seen.begin(), seen.end(), key) < 6) all.push_back(b);
    seen.push_back(key);
  };
  for (unsigned b0 = 0; b0 < 0x100; b0 += 1) {
    add({static_cast<std::uint8_t>(b0)});
    for (unsigned b1 :
         {0x40u, 0x5Cu, 0x7Eu, 0x7Fu, 0x80u, 0xA1u, 0xA5u, 0xDFu, 0xE0u, 0xFEu, 0xFFu})
      add({static_cast<std::uint8_t>(b0), static_cast<std::uint8_t>(b1)});
  }
  for (unsigned b1 : {0xA1u, 0xB0u, 0xF5u, 0xFEu, 0x41u})
    add({0x8F, static_cast<std::uint8_t>(b1), 0xA1});
  return all;
}

// A background of kanji and ASCII that the block path takes.
bytes_t background(const char* name, std::mt19937& rng, std::size_t n) {
  const vuk::host::legacy_reading r = vuk::host::find_legacy_reading(name);
  bytes_t out;
  while (out.size() < n) {
    const std::uint32_t pick = rng() % 4;
    bytes_t c = pick == 0 ? bytes_t{static_cast<std::uint8_t>(0x20 + rng() % 0x5F)}
                          : bytes_t{static_cast<std::uint8_t>(0x81 + rng() % 0x7E),
                                    static_cast<std::uint8_t>(0x40 + rng() % 0xBF)};
    const vuk::host::legacy_scan s = vuk::host::scan_legacy(r, c.data(), c.size());
    if (s.status == vuk::host::legacy_scan::ok && s.length == c.size())
      out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

void expect_same(const char* name, const bytes_t& in, const std::vector<std::size_t>& rooms) {
  const level_guard keep;
  for (const vuk::host::unicode_policy& policy : policies()) {
    vuk::host::set_utf8_block_level(block_level::none);
    const outcome whole = convert(name, policy, in, 4 * in.size() + 64);
    // The character path alone: three bytes of room never hold a block or the loop's word.
    const outcome characters = convert(name, policy, in, 3);
    ASSERT_EQ(whole.out, characters.out);
    for (const block_level l : levels()) {
      for (std::size_t room : rooms) {
        if (room == 0) room = whole.out.size();  // exactly the room it needs
        vuk::host::set_utf8_block_level(block_level::none);
        const outcome expected = convert(name, policy, in, room);
        vuk::host::set_utf8_block_level(l);
        const outcome got = convert(name, policy, in, room);
        ASSERT_EQ(got.out, expected.out) << name << " level " << int(l) << " room " << room;
        ASSERT_EQ(got.events, expected.events) << name << " level " << int(l) << " room " << room;
      }
    }
  }
}

TEST(Utf8Blocks, EveryKindOfCharacterAtEveryOffsetAsTheCharacterPathHasIt) {
  std::mt19937 rng{22};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    for (const bytes_t& kind : kinds(name)) {
      bytes_t in = background(name, rng, 80);
      // At every offset of the first two blocks of the widest level, and at the end.
      bytes_t text;
      for (std::size_t at = 0; at < 70; at += 1 + rng() % 3) {
        bytes_t copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at % in.size()));
        copy.insert(copy.end(), kind.begin(), kind.end());
        copy.insert(copy.end(), in.begin(), in.end());
        text.insert(text.end(), copy.begin(), copy.end());
      }
      text.insert(text.end(), kind.begin(), kind.end());
      expect_same(name, text, {0, 4096, 97, 98, 60});
    }
  }
}

TEST(Utf8Blocks, RandomTextAsTheCharacterPathHasIt) {
  std::mt19937 rng{2022};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::vector<bytes_t> all = kinds(name);
    for (int round = 0; round < 6; ++round) {
      bytes_t text = background(name, rng, 3000);
      for (int i = 0; i < 20; ++i) {
        const bytes_t& k = all[rng() % all.size()];
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(rng() % text.size()), k.begin(),
                    k.end());
      }
      // Runs of ASCII long enough for whole vectors.
      const bytes_t ascii(200, 'a');
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(rng() % text.size()), ascii.begin(),
                  ascii.end());
      expect_same(name, text, {0, 1 << 16, 97, 101, 160, 33});
    }
  }
}

}  // namespace
#endif
