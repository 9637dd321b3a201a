// The block path of the UTF-8 directions (host/utf8_blocks.cpp) against the character path, at
// every level this machine runs, toward UTF-8 and from it: the same text, with every kind of
// character, sequence and stop at every offset of a block, and random text, converted with the
// level forced and with level none (the character loops alone), with ample room, with exactly
// the room the output needs and with rooms around the block's own, must give the same bytes,
// stops (err_no, err_len, where), substitutions and room left, and never write past the room.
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
outcome convert(const char* to, const char* from, const vuk::host::unicode_policy& policy,
                const bytes_t& in, std::size_t room) {
  auto opened = vuk::host::open_unicode(to, from, policy, false);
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
    const std::uint8_t* const started = p;
    const vuk::host::feed_result r =
        vuk::host::convert_unicode(*opened.conversion, d, at_start, p, p_left, q, q_left);
    at_start = false;
    EXPECT_EQ(buffer.back(), sentinel) << "written past the room of " << room;
    o.out.insert(o.out.end(), buffer.data(), q);
    o.events.push_back({static_cast<std::size_t>(p - started),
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

void append_utf8(bytes_t& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<std::uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | cp >> 6));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xE0 | cp >> 12));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  }
}

// The code of a code point in the code set's reading, packed (0: none).
std::uint32_t code_of(const char* name, std::uint32_t cp) {
  const vuk::host::unicode_codec* k = vuk::host::find_unicode_codec(name);
  const std::uint32_t* page = cp <= 0xFFFF ? k->by_page[cp >> 8] : nullptr;
  return page != nullptr ? page[cp & 0xFF] : 0;
}

// A background of UTF-8 that the block path takes: ASCII, kana, kanji, Latin-1 (EUC-JP's
// accented letters three bytes from two), Greek, Cyrillic (leads C2-D1) and half-width kana that
// the code set holds.
bytes_t background_utf8(const char* name, std::mt19937& rng, std::size_t n) {
  constexpr std::uint32_t ranges[][2] = {{0x20, 0x5F},  {0x3041, 0x53}, {0x4E00, 0x5200},
                                         {0xA0, 0x60},  {0x0391, 0x39}, {0x0401, 0x51},
                                         {0xFF61, 0x3F}};
  bytes_t out;
  while (out.size() < n) {
    const auto& r = ranges[rng() % std::size(ranges)];
    const std::uint32_t cp = r[0] + static_cast<std::uint32_t>(rng() % r[1]);
    const std::uint32_t code = code_of(name, cp);
    if (code != 0) append_utf8(out, cp);
  }
  return out;
}

// Every kind of UTF-8 sequence, well-formed or not, and of what the code set makes of it: each a
// few bytes.
std::vector<bytes_t> kinds_utf8(const char* name) {
  std::vector<bytes_t> all;
  std::vector<std::tuple<std::size_t, bool, std::uint32_t>> seen;
  const auto add = [&](bytes_t b) {
    bool cut = false;
    std::uint32_t cp = 0;
    const std::size_t length = vuk::host::utf8_length(b.data(), b.size(), &cut, &cp);
    const std::uint32_t code = length != 0 ? code_of(name, cp) >> 24 : 0;
    // One of each length, cut or not, and length of code, and a few of each more.
    const auto key = std::tuple{length, cut, code};
    if (std::count(seen.begin(), seen.end(), key) < 6) all.push_back(b);
    seen.push_back(key);
  };
  for (unsigned b0 = 0; b0 < 0x100; ++b0) {
    const auto first = static_cast<std::uint8_t>(b0);
    add({first});
    for (unsigned b1 : {0x41u, 0x80u, 0x8Fu, 0x90u, 0x9Fu, 0xA0u, 0xBDu, 0xBFu, 0xC0u}) {
      const auto second = static_cast<std::uint8_t>(b1);
      add({first, second});
      for (unsigned b2 : {0x80u, 0xA1u, 0xBFu, 0x41u}) {
        add({first, second, static_cast<std::uint8_t>(b2)});
        add({first, second, static_cast<std::uint8_t>(b2), 0x80});
      }
    }
  }
  // The byte order mark, the ASCII bytes that a code set may lack, a code of three bytes
  // (EUC-JP's JIS X 0212), the user-defined area, a character past the BMP, overlong forms of
  // characters that the code sets hold (U+00A5, U+0391), a surrogate and the character before.
  for (const bytes_t& b :
       {bytes_t{0xEF, 0xBB, 0xBF}, bytes_t{0x5C}, bytes_t{0x7E}, bytes_t{0xE4, 0xB8, 0x82},
        bytes_t{0xEE, 0x80, 0x80}, bytes_t{0xF0, 0x9F, 0x98, 0x80}, bytes_t{0xC2, 0xA5},
        bytes_t{0xE2, 0x80, 0xBE}, bytes_t{0xE0, 0x82, 0xA5}, bytes_t{0xE0, 0x8E, 0x91},
        bytes_t{0xC1, 0xA5}, bytes_t{0xED, 0xA0, 0x80}, bytes_t{0xED, 0x9F, 0xBF}})
    all.push_back(b);
  return all;
}

void expect_same(const char* to, const char* from, const bytes_t& in,
                 const std::vector<std::size_t>& rooms) {
  const level_guard keep;
  for (const vuk::host::unicode_policy& policy : policies()) {
    vuk::host::set_utf8_block_level(block_level::none);
    const outcome whole = convert(to, from, policy, in, 4 * in.size() + 64);
    // The character path alone: three bytes of room never hold a block or the loop's word.
    const outcome characters = convert(to, from, policy, in, 3);
    ASSERT_EQ(whole.out, characters.out);
    for (const block_level l : levels()) {
      for (std::size_t room : rooms) {
        if (room == 0) room = whole.out.size();  // exactly the room it needs
        vuk::host::set_utf8_block_level(block_level::none);
        const outcome expected = convert(to, from, policy, in, room);
        vuk::host::set_utf8_block_level(l);
        const outcome got = convert(to, from, policy, in, room);
        ASSERT_EQ(got.out, expected.out)
            << from << " to " << to << " level " << int(l) << " room " << room;
        ASSERT_EQ(got.events, expected.events)
            << from << " to " << to << " level " << int(l) << " room " << room;
      }
    }
  }
}

// Each direction of a code set: its background and its kinds of character, and the rooms about
// its levels' blocks (toward UTF-8 four vectors of room, from it three).
struct direction {
  const char* to;
  const char* from;
  bytes_t (*background)(const char*, std::mt19937&, std::size_t);
  std::vector<bytes_t> (*kinds)(const char*);
  std::vector<std::size_t> rooms;
};

std::vector<direction> directions(const char* name) {
  return {{"UTF-8", name, background, kinds, {0, 4096, 97, 98, 60}},
          {name, "UTF-8", background_utf8, kinds_utf8, {0, 4096, 95, 96, 97, 47, 48, 49}}};
}

TEST(Utf8Blocks, EveryKindOfCharacterAtEveryOffsetAsTheCharacterPathHasIt) {
  std::mt19937 rng{22};
  for (const char* name : names) {
    for (const direction& d : directions(name)) {
      SCOPED_TRACE(std::string{d.from} + " to " + d.to);
      for (const bytes_t& kind : d.kinds(name)) {
        bytes_t in = d.background(name, rng, 80);
        // At every offset of the first two blocks of the widest level, and at the end.
        bytes_t text;
        for (std::size_t at = 0; at < 70; at += 1 + rng() % 3) {
          bytes_t copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at % in.size()));
          copy.insert(copy.end(), kind.begin(), kind.end());
          copy.insert(copy.end(), in.begin(), in.end());
          text.insert(text.end(), copy.begin(), copy.end());
        }
        text.insert(text.end(), kind.begin(), kind.end());
        expect_same(d.to, d.from, text, d.rooms);
      }
    }
  }
}

TEST(Utf8Blocks, RandomTextAsTheCharacterPathHasIt) {
  std::mt19937 rng{2022};
  for (const char* name : names) {
    for (const direction& d : directions(name)) {
      SCOPED_TRACE(std::string{d.from} + " to " + d.to);
      const std::vector<bytes_t> all = d.kinds(name);
      for (int round = 0; round < 6; ++round) {
        bytes_t text = d.background(name, rng, 3000);
        for (int i = 0; i < 20; ++i) {
          const bytes_t& k = all[rng() % all.size()];
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(rng() % text.size()), k.begin(),
                      k.end());
        }
        // Runs of ASCII long enough for whole vectors.
        const bytes_t ascii(200, 'a');
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(rng() % text.size()), ascii.begin(),
                    ascii.end());
        std::vector<std::size_t> rooms = d.rooms;
        rooms.insert(rooms.end(), {1 << 16, 101, 160, 33});
        expect_same(d.to, d.from, text, rooms);
      }
    }
  }
}

}  // namespace
#endif
