// vuk_options.omit: one conversion that leaves out what `iconv -c` leaves out gives what a caller
// gets who skips each stop itself (the first byte of invalid input, a refused character whole):
// the same output, substitutions and counts, each first omission at its offset, a character cut
// by the end of the input still EINVAL, through the module and through the Unicode readings, in
// one call, with little room and in small pieces.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "host/vukhost.h"
#include "tests/host/host_support.h"
#include "tests/support/vuk_test.h"

namespace {

using vuk::test::bytes_t;
using vuk::test::hex;

struct omit_case {
  const char* name;
  const char* from;
  const char* to;
  std::uint32_t policy;  // of the extended converter
  // Pieces the text is drawn from: characters that convert, invalid bytes and sequences,
  // characters the target lacks, runs of bytes no character starts.
  std::vector<const char*> pieces;
  std::size_t unit = 1;  // of the source: what -c leaves out of invalid input
};

const std::vector<const char*> euc_pieces = {
    "41 42 43 0A", "A4 A2 A4 A4 B0 A1", "8E B1",    "FF",    "FF FF FF FF FF", "A4 41",
    "8E 41",       "8F B0 A1",          "8F FE FE", "A9 A1", "AD A1",          "80",
    "A1"};
const std::vector<const char*> sjis_pieces = {"41 42 43 0A", "82 A0 82 A2 88 9F",
                                              "B1",          "FD",
                                              "A0 A0 A0",    "82 20",
                                              "87 40",       "ED 40",
                                              "F0 40",       "FA 40",
                                              "85 40",       "82"};
const std::vector<const char*> utf8_pieces = {
    "41 42 0A", "E3 81 82", "E4 BA 9C", "C3 A9", "F0 9F 98 80", "FF", "E3 81", "80 80", "E2 84 A2"};

const std::vector<const char*> utf16le_pieces = {
    "41 00 42 00 0A 00", "42 30 44 30", "00 D8", "00 DC", "3D D8 00 DE", "A9 00", "00 D8 41 00"};

const omit_case cases[] = {
    {"eucjp_sjis", "EUC-JP", "SHIFT_JIS", VUK_SP_REFUSE, euc_pieces},
    {"eucjpms_cp932", "EUC-JP-MS", "CP932", VUK_SP_REFUSE, euc_pieces},
    {"sjis_eucjp", "SHIFT_JIS", "EUC-JP", VUK_SP_REFUSE, sjis_pieces},
    {"cp932_so", "CP932", "so", VUK_SP_REFUSE, sjis_pieces},
    {"cp932_so_substituted", "CP932", "so", VUK_SP_SUB_BYTE, sjis_pieces},
    {"cp932_sjis_by_unicode", "CP932", "SHIFT_JIS", VUK_SP_REFUSE, sjis_pieces},
    {"eucjp_utf8", "EUC-JP", "UTF-8", VUK_SP_REFUSE, euc_pieces},
    {"utf8_sjis", "UTF-8", "SHIFT_JIS", VUK_SP_REFUSE, utf8_pieces},
    {"utf16le_sjis", "UTF-16LE", "SHIFT_JIS", VUK_SP_REFUSE, utf16le_pieces, 2},
};

// What a conversion gave: output, substitutions, the input left, the last failure, and what was
// left out.
struct outcome {
  bytes_t out;
  std::uint64_t substitutions = 0;
  std::size_t left = 0;
  int code = 0;
  vuk_omissions omitted{0, 0, UINT64_MAX, UINT64_MAX};
};

vuk_conv* open_case(const omit_case& c, int omit) {
  vuk_options o;
  vuk_options_init(&o);
  o.subst_policy = c.policy;
  o.omit = omit;
  vuk_error e{};
  vuk_conv* conv = vuk_open(c.to, c.from, &o, &e);
  EXPECT_NE(conv, nullptr) << e.message;
  return conv;
}

// The caller's own -c: at each stop that -c leaves out, skips it and calls again.
outcome skipping_by_hand(const omit_case& c, const bytes_t& in) {
  outcome r;
  vuk_conv* conv = open_case(c, 0);
  if (conv == nullptr) return r;
  r.out.resize(4 * in.size() + 16);
  const std::uint8_t* p = in.data();
  std::size_t left = in.size();
  std::uint8_t* q = r.out.data();
  std::size_t room = r.out.size();
  while (left != 0) {
    if (vuk_convert(conv, &p, &left, &q, &room) != static_cast<std::size_t>(-1)) break;
    r.code = errno;
    const vuk_error& stop = *vuk_last_stop(conv);
    const bool refused =
        stop.module_err_no == VUK_CV_EREFUSED || stop.module_err_no == VUK_CV_EBADENTRY;
    if (r.code != EILSEQ || !(refused || stop.module_err_no == VUK_CV_EILSEQ)) break;
    r.code = 0;
    const std::uint64_t at = static_cast<std::uint64_t>(p - in.data());
    const std::size_t n = std::min<std::size_t>(refused ? stop.err_len : c.unit, left);
    (refused ? r.omitted.refused : r.omitted.invalid_bytes) += refused ? 1 : n;
    std::uint64_t& first = refused ? r.omitted.first_refused : r.omitted.first_invalid;
    if (first == UINT64_MAX) first = at;
    p += n;
    left -= n;
  }
  r.out.resize(static_cast<std::size_t>(q - r.out.data()));
  r.substitutions = vuk_substitutions(conv);
  r.left = left;
  vuk_close(conv);
  return r;
}

// The conversion that omits, fed `piece` bytes of input and `room` bytes of output at a time
// (an incomplete character carried into the next piece, a full output drained); the firsts are
// those of the first calls that left anything out.
outcome omitting(const omit_case& c, const bytes_t& in, std::size_t piece, std::size_t room) {
  outcome r;
  vuk_conv* conv = open_case(c, 1);
  if (conv == nullptr) return r;
  std::size_t from = 0, taken = 0;  // input consumed, and given so far
  std::vector<std::uint8_t> buffer(room);
  for (;;) {
    taken = std::min(in.size(), std::max(taken, from) + piece);
    const std::uint8_t* p = in.data() + from;
    std::size_t left = taken - from;
    std::uint8_t* q = buffer.data();
    std::size_t q_left = buffer.size();
    const std::size_t result = vuk_convert(conv, &p, &left, &q, &q_left);
    r.code = result == static_cast<std::size_t>(-1) ? errno : 0;
    r.out.insert(r.out.end(), buffer.data(), q);
    from = static_cast<std::size_t>(p - in.data());
    const vuk_omissions o = vuk_omitted(conv);
    r.omitted.invalid_bytes = o.invalid_bytes;
    r.omitted.refused = o.refused;
    if (r.omitted.first_invalid == UINT64_MAX) r.omitted.first_invalid = o.first_invalid;
    if (r.omitted.first_refused == UINT64_MAX) r.omitted.first_refused = o.first_refused;
    const bool more = r.code == E2BIG || (r.code == EINVAL && taken < in.size()) ||
                      (r.code == 0 && taken < in.size());
    if (!more) break;
  }
  r.substitutions = vuk_substitutions(conv);
  r.left = in.size() - from;
  EXPECT_EQ(vuk_bytes_consumed(conv), from);
  vuk_close(conv);
  return r;
}

class HostOmits : public ::testing::TestWithParam<omit_case> {};

TEST_P(HostOmits, LeavesOutWhatACallerSkippingEachStopLeavesOut) {
  const omit_case& c = GetParam();
  std::mt19937 random{20270104};
  for (const bool cut_at_end : {false, true}) {
    bytes_t in;
    for (int k = 0; k < 3000; ++k) {
      const bytes_t b = hex(c.pieces[random() % c.pieces.size()]);
      in.insert(in.end(), b.begin(), b.end());
    }
    // A two-byte character's first byte at the end: cut, whatever omits.
    if (cut_at_end) in.push_back(hex(c.pieces[1])[0]);
    const outcome want = skipping_by_hand(c, in);
    ASSERT_NE(want.omitted.invalid_bytes + want.omitted.refused, 0u);
    ASSERT_EQ(want.code, cut_at_end ? EINVAL : 0);
    for (const auto& [piece, room] : {std::pair<std::size_t, std::size_t>{in.size(), 4 * in.size()},
                                      {in.size(), 7},
                                      {5, 4 * in.size()},
                                      {64, 33}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + ", room " + std::to_string(room) +
                   (cut_at_end ? ", cut at the end" : ""));
      const outcome got = omitting(c, in, piece, room);
      EXPECT_EQ(got.code, want.code);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.substitutions, want.substitutions);
      EXPECT_EQ(got.omitted.invalid_bytes, want.omitted.invalid_bytes);
      EXPECT_EQ(got.omitted.refused, want.omitted.refused);
      EXPECT_EQ(got.omitted.first_invalid, want.omitted.first_invalid);
      EXPECT_EQ(got.omitted.first_refused, want.omitted.first_refused);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, HostOmits, ::testing::ValuesIn(cases),
                         [](const auto& param) { return std::string{param.param.name}; });

TEST(HostOmits, CountsNothingAndStopsAsEverWithoutTheOption) {
  vuk_conv* conv = vuk_open("SHIFT_JIS", "EUC-JP", nullptr, nullptr);
  ASSERT_NE(conv, nullptr);
  const vuk::test::c_call r = vuk::test::convert_c(conv, hex("41 FF 42"));
  EXPECT_EQ(r.result, static_cast<std::size_t>(-1));
  EXPECT_EQ(r.err, EILSEQ);
  EXPECT_EQ(r.in_left, 2u);
  const vuk_omissions o = vuk_omitted(conv);
  EXPECT_EQ(o.invalid_bytes + o.refused, 0u);
  EXPECT_EQ(o.first_invalid, UINT64_MAX);
  vuk_close(conv);
}

}  // namespace
#endif
