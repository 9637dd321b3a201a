// The call contract, over every converter the built module exports: each is looked up by name
// in the loaded library as a host would, and run on exact-size, sentinel-filled buffers (the
// fixture's run() checks pointers, counts, bytes past the output and the read-only records).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/module.h"
#include "tests/support/vuk_test.h"

namespace {

using namespace vuk::test;

class contract : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    f = find_converter(GetParam());
    ASSERT_NE(f, nullptr);
  }
  test_desc d{source_of(GetParam())};
  vuk_converter f = nullptr;

  // A double-byte character that every converter of the source family converts by arithmetic
  // to two bytes: hiragana A.
  bytes_t double_byte() const {
    return hex(source_of(GetParam()) == source::shift_jis ? "82 A0" : "A4 A2");
  }
};

TEST_P(contract, empty_call_is_a_no_op) {
  for (std::uint32_t room : {0u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "room " << room);
    d.desc.char_len = 5;
    d.desc.err_no = CV_E2BIG;
    d.desc.subst_count = 9;
    d.desc.err_len = 9;
    const call_result r = run(f, d, {}, room);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.subst_count, 0u);
    EXPECT_EQ(r.err_len, 0u);
    EXPECT_EQ(r.char_len, 5) << "char_len untouched";
    EXPECT_EQ(r.err_no, CV_E2BIG) << "err_no untouched";
    EXPECT_EQ(r.out_left, room);
  }
}

TEST_P(contract, truncated_lead_at_the_end_is_einval) {
  bytes_t input = hex("41");
  input.push_back(double_byte()[0]);
  const call_result r = run(f, d, input, 4);
  EXPECT_EQ(r.result, failed);
  EXPECT_EQ(r.err_no, CV_EINVAL);
  EXPECT_EQ(r.err_len, 1u);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(to_hex(r.out), "41");
}

TEST_P(contract, one_byte_of_room_short_writes_nothing_of_the_character) {
  const call_result alone = run(f, d, double_byte(), 1);
  EXPECT_EQ(alone.result, failed);
  EXPECT_EQ(alone.err_no, CV_E2BIG);
  EXPECT_EQ(alone.err_len, 2u);
  EXPECT_EQ(alone.consumed, 0u);
  EXPECT_EQ(alone.written, 0u);

  bytes_t input = hex("41");
  const bytes_t db = double_byte();
  input.insert(input.end(), db.begin(), db.end());
  const call_result after = run(f, d, input, 2);
  EXPECT_EQ(after.err_no, CV_E2BIG);
  EXPECT_EQ(after.consumed, 1u);
  EXPECT_EQ(to_hex(after.out), "41");
}

TEST_P(contract, exact_room_is_enough) {
  bytes_t input = hex("41");
  const bytes_t db = double_byte();
  input.insert(input.end(), db.begin(), db.end());
  const call_result r = run(f, d, input, 3);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.out_left, 0u);
}

// Every input of one and two bytes, with room for none, one and three output bytes per input
// byte: the fixture checks each call's bookkeeping, AddressSanitizer its buffer accesses.
TEST_P(contract, every_one_and_two_byte_input_keeps_the_contract) {
  const auto call = [&](const bytes_t& input, std::uint32_t room) {
    run(f, d, input, room);
    if (HasFailure()) ADD_FAILURE() << "input " << to_hex(input) << " room " << room;
    return !HasFailure();
  };
  for (unsigned a = 0; a < 256; ++a) {
    for (std::uint32_t room : {0u, 1u, 3u}) {
      if (!call({static_cast<std::uint8_t>(a)}, room)) return;
      for (unsigned b = 0; b < 256; ++b)
        if (!call({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)}, room * 2)) return;
    }
  }
}

// A call of one byte takes its own short way through the driver; it must end as the same byte
// ends a longer call (after 41, which every converter writes as itself here): same stop, err_len,
// char_len, count and output. Each byte alone and after 41, with room for nothing, one byte and
// two, on the usual tables and with every single byte but 41 unmapped under three policies.
TEST_P(contract, a_one_byte_call_ends_as_the_last_byte_of_a_longer_one) {
  struct setup {
    const char* name;
    std::uint32_t policy;  // 0: the usual tables
  };
  const setup setups[] = {{"usual", 0},
                          {"unmapped, skipped", SP_SKIP},
                          {"unmapped, refused", SP_REFUSE},
                          {"unmapped, kana byte", SP_SUB_BYTE}};
  for (const setup& s : setups) {
    test_desc t{source_of(GetParam())};
    if (s.policy != 0) {
      t.sb_table.fill(0xFF);
      t.sb_table[0x41] = 0x41;
      t.option.subst_policy = s.policy;
      t.option.subst_byte = 0xB1;
      t.option.subst_byte_kind = SUBST_KIND_KANA;
    }
    for (unsigned b = 0; b < 256; ++b)
      for (const std::uint32_t room : {0u, 1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << s.name << ", byte " << b << ", room " << room);
        const auto call = [&](const bytes_t& input, std::uint32_t out_room) {
          t.desc.char_len = 1;
          t.desc.err_no = err_no_kept;
          return run(f, t, input, out_room);
        };
        const call_result alone = call({static_cast<std::uint8_t>(b)}, room);
        const call_result after = call({0x41, static_cast<std::uint8_t>(b)}, room + 1);
        EXPECT_EQ(after.result, alone.result);
        EXPECT_EQ(after.consumed, alone.consumed + 1);
        bytes_t expected_out{0x41};
        expected_out.insert(expected_out.end(), alone.out.begin(), alone.out.end());
        EXPECT_EQ(to_hex(after.out), to_hex(expected_out));
        EXPECT_EQ(after.err_no, alone.err_no);
        EXPECT_EQ(after.err_len, alone.err_len);
        EXPECT_EQ(after.char_len, alone.char_len);
        EXPECT_EQ(after.subst_count, alone.subst_count);
        if (HasFailure()) return;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(built, contract, ::testing::ValuesIn(built_converter_names()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
