// An output buffer laid over a record the converter reads: the call converts as if the output
// were elsewhere, since every record field it uses is read before its first output store. Each
// case's first character overwrites the field that decides the second.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;

struct alias_case {
  const char* name;
  vuk_converter convert;
  // Sets the descriptor up, moves one record into `arena` and returns where in it the output
  // starts.
  std::size_t (*place)(test_desc& d, std::byte* arena);
};

constexpr std::size_t arena_size = 64;

struct outcome {
  std::uint64_t result;
  bytes_t out;
  std::uint32_t in_left;
};

// One call on "41 F0 40"; the output goes into `arena` at `at`, or into a buffer of its own.
outcome call(const alias_case& c, bool aliased) {
  test_desc d{source::shift_jis};
  alignas(8) std::byte arena[arena_size];
  const std::size_t at = c.place(d, arena);
  std::uint8_t separate[arena_size];
  std::uint8_t* const start = aliased ? reinterpret_cast<std::uint8_t*>(arena) + at : separate;
  bytes_t input = hex("41 F0 40");
  std::uint8_t* p = input.data();
  std::uint32_t p_left = static_cast<std::uint32_t>(input.size());
  std::uint8_t* q = start;
  std::uint32_t q_left = 8;
  const std::uint64_t result = c.convert(&d.desc, &p, &p_left, &q, &q_left);
  return {result, bytes_t(start, q), p_left};
}

const alias_case cases[] = {
    // The area's last lead becomes 0x41: read late, F0 would fall outside it.
    {"cs_attr", vukbsjuj,
     [](test_desc& d, std::byte* arena) -> std::size_t {
       d.set_udc_area(0xF0, 0xF9);
       d.cs.cs_attr = new (arena) cs_attr(d.attr);
       return offsetof(cs_attr, udc_last_lead);
     }},
    // The low byte of udc_euc_base, and with it the row shift, becomes 0x41.
    {"udc_map", vukbsjuj,
     [](test_desc& d, std::byte* arena) -> std::size_t {
       d.set_udc_area(0xF0, 0xF9);
       d.set_bases(0x18, 0);
       d.desc.udc = new (arena) udc_map(d.udc);
       return offsetof(udc_map, udc_euc_base);
     }},
    // The substitute string's first byte becomes 0x41; F0 40 (no area) is substituted by it.
    {"conv_option", vukesjuj,
     [](test_desc& d, std::byte* arena) -> std::size_t {
       d.option.subst_policy = SP_SUB_STRING;
       d.option.subst_string[0] = 'X';
       d.option.subst_string[1] = 'Y';
       d.desc.option = new (arena) conv_option(d.option);
       return offsetof(conv_option, subst_string);
     }},
};

TEST(AliasedOutput, RecordsAreReadBeforeTheFirstStore) {
  for (const alias_case& c : cases) {
    SCOPED_TRACE(c.name);
    const outcome apart = call(c, false);
    const outcome over = call(c, true);
    EXPECT_NE(apart.result, VUK_CONV_FAILED);
    EXPECT_EQ(apart.in_left, 0u);
    EXPECT_EQ(to_hex(over.out), to_hex(apart.out));
    EXPECT_EQ(over.result, apart.result);
    EXPECT_EQ(over.in_left, apart.in_left);
  }
}

}  // namespace
