// The substitution policy of the extended converters, driven through the state a call builds
// over a descriptor.
#include "usertable/substitute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/support/vuk_test.h"

namespace {

using vuk::test::bytes_t;
using vuk::test::hex;
using vuk::test::test_desc;
using vuk::test::to_hex;
using namespace vuk::usertable;

constexpr std::uint8_t SUBST_CHAR = 0x3F;  // the descriptor's
constexpr std::uint8_t SUBST_BYTE = 0x2A;  // the caller's

// A call's state over a descriptor whose records all stand, with exact-size buffers: n input
// bytes, `room` output bytes.
struct policy_call {
  test_desc d{vuk::test::source::shift_jis};
  bytes_t in, out;
  std::uint8_t* ip;
  std::uint8_t* op;
  std::uint32_t il, ol;
  std::unique_ptr<extended_state> s;

  policy_call(std::uint32_t policy, const char* subst_string, std::uint8_t byte_kind,
              std::uint32_t n, std::uint32_t room)
      : in(n, 0x82), out(room, 0x00) {
    d.desc.subst_char = SUBST_CHAR;
    d.desc.char_len = 77;
    d.option.subst_byte = SUBST_BYTE;
    d.option.subst_byte_kind = byte_kind;
    d.option.subst_policy = policy;
    const bytes_t str = hex(subst_string);
    std::copy(str.begin(), str.end(), d.option.subst_string);
    ip = in.data();
    op = out.data();
    il = n;
    ol = room;
    s = std::make_unique<extended_state>(&d.desc, &ip, &il, &op, &ol, false);
  }

  bool run(output_family family, std::uint32_t n) {
    return family == output_family::euc ? substitute<output_family::euc>(*s, n)
                                        : substitute<output_family::shift_jis>(*s, n);
  }
  std::string written() const {
    return to_hex(bytes_t(out.begin(), out.begin() + (s->out - out.data())));
  }
};

struct row {
  std::uint32_t policy;
  output_family family;
  std::uint32_t n;
  const char* subst_string;  // the field's 3 bytes
  std::uint8_t byte_kind;
  std::uint32_t room;
  const char* out;      // the bytes written
  std::int64_t err_no;  // 0: no stop
};

TEST(Substitute, EveryPolicy) {
  constexpr auto euc = output_family::euc, sj = output_family::shift_jis;
  constexpr std::int64_t ok = 0;
  // clang-format off
  const row rows[] = {
      // SP_SUB_BYTE: the caller's byte for every length.
      {SP_SUB_BYTE,   euc, 1, "41 42 00", 0, 1, "2A",    ok},
      {SP_SUB_BYTE,   sj,  2, "41 42 00", 0, 1, "2A",    ok},
      {SP_SUB_BYTE,   sj,  3, "41 42 00", 0, 1, "2A",    ok},
      {SP_SUB_BYTE,   euc, 2, "41 42 00", 0, 0, "",      CV_E2BIG},
      // SP_SKIP: nothing written, no room needed.
      {SP_SKIP,       euc, 1, "41 42 00", 0, 0, "",      ok},
      {SP_SKIP,       sj,  3, "41 42 00", 3, 0, "",      ok},
      // SP_REFUSE: stops whatever the room.
      {SP_REFUSE,     euc, 1, "41 42 00", 0, 3, "",      CV_EREFUSED},
      {SP_REFUSE,     euc, 2, "41 42 00", 0, 3, "",      CV_EREFUSED},
      {SP_REFUSE,     sj,  3, "41 42 00", 0, 0, "",      CV_EREFUSED},
      // SP_SUB_CHAR and every unknown value: the descriptor's byte.
      {SP_SUB_CHAR,   euc, 2, "41 42 00", 0, 1, "3F",    ok},
      {SP_SUB_CHAR,   sj,  3, "41 42 00", 0, 0, "",      CV_E2BIG},
      {0,             euc, 1, "41 42 00", 0, 1, "3F",    ok},
      {6,             sj,  2, "41 42 00", 0, 1, "3F",    ok},
      {7,             euc, 2, "41 42 00", 0, 1, "3F",    ok},
      {0xFFFFFFFF,    sj,  3, "41 42 00", 0, 1, "3F",    ok},
      // SP_SUB_STRING: the caller's byte for one byte, the string for two or three.
      {SP_SUB_STRING, euc, 1, "41 42 00", 0, 1, "2A",    ok},
      {SP_SUB_STRING, euc, 2, "41 42 00", 0, 2, "41 42", ok},
      {SP_SUB_STRING, sj,  3, "41 42 00", 0, 2, "41 42", ok},
      {SP_SUB_STRING, sj,  2, "41 00 43", 0, 1, "41",    ok},
      {SP_SUB_STRING, euc, 2, "00 42 43", 0, 0, "",      ok},   // empty: dropped, counted
      {SP_SUB_STRING, sj,  3, "00 42 43", 0, 0, "",      ok},
      {SP_SUB_STRING, euc, 2, "41 42 43", 0, 2, "41 42", ok},   // a third byte is never read
      {SP_SUB_STRING, euc, 2, "41 42 00", 0, 1, "",      CV_E2BIG},
      {SP_SUB_STRING, sj,  3, "41 00 00", 0, 0, "",      CV_E2BIG},
      {SP_SUB_STRING, euc, 1, "41 42 00", 0, 0, "",      CV_E2BIG},
      // subst_byte_kind 3: SS2 before the byte for an EUC target, for every policy that writes
      // a byte; a Shift-JIS target ignores it, and so does the string.
      {SP_SUB_BYTE,   euc, 1, "41 42 00", 3, 2, "8E 2A", ok},
      {SP_SUB_CHAR,   euc, 2, "41 42 00", 3, 2, "8E 3F", ok},
      {0,             euc, 2, "41 42 00", 3, 2, "8E 3F", ok},
      {SP_SUB_STRING, euc, 1, "41 42 00", 3, 2, "8E 2A", ok},
      {SP_SUB_STRING, euc, 2, "41 42 00", 3, 2, "41 42", ok},
      {SP_SUB_BYTE,   euc, 2, "41 42 00", 3, 1, "",      CV_E2BIG},
      {SP_SUB_CHAR,   euc, 1, "41 42 00", 3, 1, "",      CV_E2BIG},
      {SP_SUB_BYTE,   sj,  2, "41 42 00", 3, 1, "2A",    ok},
      {SP_SUB_CHAR,   sj,  3, "41 42 00", 3, 1, "3F",    ok},
      {SP_SUB_BYTE,   euc, 1, "41 42 00", 2, 1, "2A",    ok},   // only 3 marks kana
  };
  // clang-format on
  for (const row& r : rows) {
    SCOPED_TRACE("policy " + std::to_string(r.policy) + (r.family == euc ? " EUC" : " SJIS") +
                 " n " + std::to_string(r.n) + " string " + r.subst_string + " kind " +
                 std::to_string(r.byte_kind) + " room " + std::to_string(r.room));
    policy_call c(r.policy, r.subst_string, r.byte_kind, r.n, r.room);
    const bool stopped = r.err_no != ok;
    EXPECT_EQ(c.run(r.family, r.n), !stopped);
    EXPECT_EQ(c.written(), r.out);
    EXPECT_EQ(c.s->out_left, r.room - hex(r.out).size());
    EXPECT_EQ(c.s->in_left, stopped ? r.n : 0u);
    EXPECT_EQ(c.s->in, c.in.data() + (stopped ? 0 : r.n));
    EXPECT_EQ(c.s->subst_count, stopped ? 0u : 1u);
    EXPECT_EQ(c.s->stop_err_no, r.err_no);
    EXPECT_EQ(c.s->stop_err_len, stopped ? r.n : 0u);
    EXPECT_EQ(c.s->char_len, 77) << "char_len is the converter's to set";
  }
}

// Counts over several characters of one call; the policy is read at each one, the string only
// when the call begins.
TEST(Substitute, CountsAcrossACallAndReadsThePolicyEachTime) {
  policy_call c(SP_SKIP, "41 42 00", 0, 9, 3);
  EXPECT_TRUE(c.run(output_family::euc, 2));
  EXPECT_TRUE(c.run(output_family::euc, 1));
  c.d.option.subst_policy = SP_SUB_STRING;
  c.d.option.subst_string[0] = 0x58;  // too late for this call
  EXPECT_TRUE(c.run(output_family::euc, 2));
  c.d.option.subst_policy = SP_REFUSE;
  EXPECT_FALSE(c.run(output_family::euc, 3));
  EXPECT_EQ(c.s->stop_err_no, CV_EREFUSED);
  c.d.option.subst_policy = SP_SUB_CHAR;
  EXPECT_TRUE(c.run(output_family::euc, 3));
  EXPECT_FALSE(c.run(output_family::euc, 1)) << "the room is used up";
  EXPECT_EQ(c.s->stop_err_no, CV_E2BIG);
  EXPECT_EQ(c.s->subst_count, 4u);
  EXPECT_EQ(c.written(), "41 42 3F");
  EXPECT_EQ(c.s->in_left, 1u);
  EXPECT_EQ(c.s->out_left, 0u);
}

}  // namespace
