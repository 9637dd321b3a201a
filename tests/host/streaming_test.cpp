// Buffers of any size: input fed in small pieces with the incomplete character carried over
// after EINVAL, output drained after E2BIG, gives what one large call gives; and the host's own
// pieces for 32-bit counts, driven with a small limit.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <algorithm>

#include "host/default_tables.h"
#include "host/piece_feed.h"
#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;

// A text with a character of every class the source has, its user-defined area, and
// characters that the pair substitutes.
bytes_t sample_text(const direction& d) {
  const vuk::host::pair_defaults& p = *vuk::host::find_pair(d.from, d.to);
  bytes_t t;
  const auto add = [&](const char* h) {
    const bytes_t b = hex(h);
    t.insert(t.end(), b.begin(), b.end());
  };
  const std::string_view from = d.from;
  if (shift_jis_name(from)) {
    add("41 B1 82 A0 FC FC 88 9F 42 DF E0 40 FC FC 81 40");
    t.insert(t.end(), {p.udc_first_lead, 0x40, p.udc_last_lead, 0xFC});
    add("43 FC FC");
  } else {
    add("41 8E B1 A4 A2 B0 A1 42 8E DF A1 A1 A9 A1");
    if (from == "uj")
      t.insert(t.end(), {0x8F, p.udc_first_lead, 0xA1});
    else
      t.insert(t.end(), {p.udc_first_lead, 0xA1, p.udc_last_lead, 0xFE});
    if (from != "so") add("8F B0 A1 43 8F FE FE");
    add("44 A9 A1");
  }
  return t;
}

struct streamed {
  bytes_t out;
  std::uint64_t substitutions = 0;
};

// A caller's loop as with iconv(3): input arrives `piece` bytes at a time, the output buffer
// holds `room` bytes and is drained whenever it fills.
streamed stream(const direction& d, int extended, const bytes_t& text, std::size_t piece,
                std::size_t room) {
  vuk_options o = vuk::test::rules_options(extended);
  vuk::host::conversion c;
  EXPECT_TRUE(c.open(d.to, d.from, &o)) << c.error().message;
  streamed s;
  bytes_t pending;  // input received and not yet consumed
  bytes_t buf(room);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::size_t n = std::min(piece, text.size() - at);
    pending.insert(pending.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                   text.begin() + static_cast<std::ptrdiff_t>(at + n));
    for (;;) {
      const vuk::host::convert_result r = c.convert(pending, std::span{buf});
      s.out.insert(s.out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.written));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(r.consumed));
      if (r.code == E2BIG) continue;
      EXPECT_TRUE(r.code == 0 || r.code == EINVAL) << c.error().message;
      break;
    }
  }
  EXPECT_TRUE(pending.empty()) << to_hex(pending);
  s.substitutions = c.substitutions();
  return s;
}

class every_buffer_size : public ::testing::TestWithParam<std::tuple<direction, int>> {};

TEST_P(every_buffer_size, GivesTheOutputOfOneCall) {
  const auto& [d, extended] = GetParam();
  const bytes_t text = sample_text(d);
  const streamed whole = stream(d, extended, text, text.size(), 4 * text.size());
  if (shift_jis_name(d.from)) {
    ASSERT_GT(whole.substitutions, 0u);
  }
  // Room below 3 cannot take an SS3 character at all.
  for (std::size_t piece = 1; piece <= 7; ++piece)
    for (std::size_t room = 3; room <= 7; ++room) {
      SCOPED_TRACE(::testing::Message() << "piece " << piece << ", room " << room);
      const streamed s = stream(d, extended, text, piece, room);
      EXPECT_EQ(to_hex(s.out), to_hex(whole.out));
      EXPECT_EQ(s.substitutions, whole.substitutions);
    }
}

INSTANTIATE_TEST_SUITE_P(Host, every_buffer_size,
                         ::testing::Combine(::testing::ValuesIn(all_directions),
                                            ::testing::Values(0, 1)),
                         direction_name);

// The host's pieces: a converter whose counts could not hold the buffers is fed pieces of at
// most `limit` bytes each way. vukbsjuj counts a substituted double-byte character before its
// room test, which the host must not count twice.
struct fed {
  bytes_t out;
  vuk::host::feed_result r;
  std::size_t in_left;
  std::int64_t err_no;
};

fed feed(const bytes_t& in, std::size_t room, std::size_t limit) {
  test_desc d{source::shift_jis};
  fed f;
  f.out.resize(room);
  const std::uint8_t* p = in.data();
  std::size_t p_left = in.size();
  std::uint8_t* q = f.out.data();
  std::size_t q_left = room;
  f.r = vuk::host::feed_in_pieces(vukbsjuj, d.desc, p, p_left, q, q_left, limit);
  EXPECT_EQ(p, in.data() + (in.size() - p_left));
  EXPECT_EQ(q, f.out.data() + (room - q_left));
  f.out.resize(room - q_left);
  f.in_left = p_left;
  f.err_no = f.r.failed ? d.desc.err_no : 0;
  return f;
}

TEST(HostPieces, SmallPiecesGiveTheOutputOfOneCall) {
  const bytes_t text = hex("41 82 A0 FC FC B1 88 9F FC FC 42 82 A2 FC FC FC FC 43 81 40");
  const fed whole = feed(text, 64, SIZE_MAX);
  ASSERT_FALSE(whole.r.failed);
  EXPECT_EQ(whole.r.substitutions, 4u);
  for (std::size_t limit = 3; limit <= 9; ++limit) {
    SCOPED_TRACE(limit);
    const fed f = feed(text, 64, limit);
    EXPECT_FALSE(f.r.failed);
    EXPECT_EQ(f.in_left, 0u);
    EXPECT_EQ(to_hex(f.out), to_hex(whole.out));
    EXPECT_EQ(f.r.substitutions, whole.r.substitutions);
  }
}

TEST(HostPieces, StopsOnlyForTheCallersInputAndRoom) {
  for (const std::size_t limit : {std::size_t{3}, std::size_t{4}, std::size_t{5}, SIZE_MAX}) {
    SCOPED_TRACE(limit);
    // Invalid input, however far into a piece.
    fed f = feed(hex("41 42 43 44 45 80 46"), 16, limit);
    EXPECT_TRUE(f.r.failed);
    EXPECT_EQ(f.err_no, CV_EILSEQ);
    EXPECT_EQ(f.in_left, 2u);
    EXPECT_EQ(to_hex(f.out), "41 42 43 44 45");

    // A character that the caller's input cuts.
    f = feed(hex("41 42 43 44 82"), 16, limit);
    EXPECT_TRUE(f.r.failed);
    EXPECT_EQ(f.err_no, CV_EINVAL);
    EXPECT_EQ(f.in_left, 1u);

    // The caller's room, full before a substitute that was counted before the room test.
    f = feed(hex("41 42 43 FC FC 44"), 3, limit);
    EXPECT_TRUE(f.r.failed);
    EXPECT_EQ(f.err_no, CV_E2BIG);
    EXPECT_EQ(f.in_left, 3u);
    EXPECT_EQ(f.r.substitutions, 0u);
  }
}

}  // namespace
#endif  // VUK_HAVE_HOST
