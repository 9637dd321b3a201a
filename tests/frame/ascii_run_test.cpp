// The copied ASCII runs give exactly what the single-byte step gives one byte at a time: every
// converter, random text with runs of ASCII between other characters, random output room, with
// tables that allow the copy and with tables that rule it out (byte 0x00 made invalid, so inputs
// here never hold 0x00).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "tests/support/module.h"
#include "tests/support/vuk_test.h"

namespace {

using vuk::test::bytes_t;

bytes_t random_text(std::mt19937& rng, vuk::test::source src) {
  std::uniform_int_distribution<int> pick(0, 99);
  bytes_t text;
  const int pieces = pick(rng) % 12;
  for (int p = 0; p < pieces; ++p) {
    const int kind = pick(rng);
    if (kind < 50) {
      for (int i = 0, n = 1 + pick(rng) % 20; i < n; ++i)
        text.push_back(static_cast<std::uint8_t>(1 + pick(rng) % 0x7F));
    } else if (kind < 90) {
      const bool euc = src == vuk::test::source::euc;
      text.push_back(
          static_cast<std::uint8_t>(euc ? 0xA1 + pick(rng) % 0x5E : 0x81 + pick(rng) % 0x1F));
      text.push_back(
          static_cast<std::uint8_t>(euc ? 0xA1 + pick(rng) % 0x5E : 0x40 + pick(rng) % 0x3F));
    } else {
      text.push_back(static_cast<std::uint8_t>(0x80 + pick(rng) % 0x80));
    }
  }
  return text;
}

TEST(AsciiRuns, CopyingARunEqualsConvertingItByteByByte) {
  std::mt19937 rng(20261222);
  for (const std::string& name : vuk::test::built_converter_names()) {
    const vuk_converter f = vuk::test::find_converter(name);
    const auto src = vuk::test::source_of(name);
    for (int i = 0; i < 2000; ++i) {
      const bytes_t text = random_text(rng, src);
      const auto room = static_cast<std::uint32_t>(rng() % (text.size() * 2 + 2));
      vuk::test::test_desc copying{src};
      vuk::test::test_desc stepping{src};
      stepping.src_class[0x00] = BC_INVALID;
      const auto a = vuk::test::run(f, copying, text, room);
      const auto b = vuk::test::run(f, stepping, text, room);
      SCOPED_TRACE(name + " input " + vuk::test::to_hex(text) + " room " + std::to_string(room));
      ASSERT_EQ(a.result, b.result);
      ASSERT_EQ(vuk::test::to_hex(a.out), vuk::test::to_hex(b.out));
      ASSERT_EQ(a.consumed, b.consumed);
      ASSERT_EQ(a.char_len, b.char_len);
      ASSERT_EQ(a.subst_count, b.subst_count);
      if (a.failed()) {
        ASSERT_EQ(a.err_no, b.err_no);
        ASSERT_EQ(a.err_len, b.err_len);
      }
    }
  }
}

}  // namespace
