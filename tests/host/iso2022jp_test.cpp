// The stateful code sets through the C interface: the shift state across calls (cut characters
// and escape sequences carried, output drained), stray and unknown escape sequences, SO and SI,
// 8-bit bytes, CP50220's katakana held for a voiced mark, and the flush that returns to ASCII.
// The bytes expected are those glibc's iconv (ISO-2022-JP) and nkf (CP50220, CP50221) give.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;

// Feeds each conversion the same text in several cuts and output sizes and demands one result from
// all of them. A table row gives the input, the bytes expected and the stop, if any; the
// parameterized test passes it to stream(), which plays the caller and gathers output and stop
// into a result to compare. The conversion handle holds the shift state between calls, so the
// calls on one handle must come in stream order, with the flush last. The remaining tests call the
// interface directly for a flush without output, the copying of shift state, and names and
// options.
struct streamed {
  bytes_t out;
  int code = 0;  // 0, or the errno of the stop
  // Counted from the start of the whole text, escape sequences included, so it must not depend on
  // the cuts: in 1B 24 42 30 21 B0 A1 the byte B0 stops at 3 + 2 = 5.
  std::uint64_t offset = 0;
  std::uint64_t err_len = 0;
};

// A caller's loop as with iconv(3): input `piece` bytes at a time (a cut character carried to
// the next), an output of `room` bytes drained when full, and the flush at the end.
streamed stream(const char* to, const char* from, const bytes_t& text, std::size_t piece,
                std::size_t room) {
  vuk_conv* c = vuk_open(to, from, nullptr, nullptr);
  EXPECT_NE(c, nullptr) << to << " " << from;
  streamed s;
  if (c == nullptr) return s;
  bytes_t pending;
  bytes_t buf(room);
  const auto drain = [&](std::uint8_t* q) { s.out.insert(s.out.end(), buf.data(), q); };
  // A piece of 0 would never advance. An empty text skips the loop and goes straight to the flush.
  for (std::size_t at = 0; at < text.size() && s.code == 0; at += piece) {
    const std::size_t n = std::min(piece, text.size() - at);
    pending.insert(pending.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                   text.begin() + static_cast<std::ptrdiff_t>(at + n));
    // Only with the last piece is an incomplete character an error; before that, more bytes may
    // complete it.
    const bool last = at + n == text.size();
    const std::uint8_t* p = pending.data();
    std::size_t left = pending.size();
    while (left != 0) {
      std::uint8_t* q = buf.data();
      std::size_t q_left = room;
      const std::size_t r = vuk_convert(c, &p, &left, &q, &q_left);
      // Saved before drain, whose insert may allocate and change errno.
      const int e = errno;
      drain(q);
      if (r != static_cast<std::size_t>(-1)) break;
      // Go on only if something was written. The buffer is emptied for each call, so a call that
      // wrote nothing would fail the same way for ever; that E2BIG is recorded as the stop
      // instead.
      if (e == E2BIG && q != buf.data()) continue;
      // The unread bytes stay in pending and are seen again in front of the next piece: with
      // pieces of one byte, 1B waits, then 1B 51 is judged as a whole.
      if (e == EINVAL && !last) break;
      s.code = e;
      s.offset = vuk_last_stop(c)->offset;
      s.err_len = vuk_last_stop(c)->err_len;
      break;
    }
    // Keeps just the last `left` bytes, those not consumed.
    pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(left));
  }
  // Runs after a stop too, which is why a row that ends in EILSEQ can still expect a closing 1B 28
  // 42. The bound keeps a flush that never succeeds from hanging the test.
  for (int tries = 0; tries < 8; ++tries) {
    std::uint8_t* q = buf.data();
    std::size_t q_left = room;
    const std::size_t r = vuk_convert(c, nullptr, nullptr, &q, &q_left);
    drain(q);
    if (r == 0) break;
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(q, buf.data()) << "a flush that does not fit writes nothing";
  }
  vuk_close(c);
  return s;
}

// One row of the table. A row that leaves out the last three fields expects success.
struct stateful_case {
  const char* what;
  const char* to;
  const char* from;
  const char* in;   // hex
  const char* out;  // hex, after the flush
  int code = 0;
  std::uint64_t offset = 0;
  std::uint64_t err_len = 0;
};

// Worked example, the second row: the yen sign needs Roman (1B 28 4A 5C), and 61 is the same
// there, so no switch is made. The newline forces 1B 28 42 first, the overline goes back to Roman
// as 7E, and the final 5C needs ASCII again, because in Roman it would read as a yen sign. In the
// CP50220 row, 25 6F 21 2B shows a katakana with no voiced form: the mark follows as a character
// of its own.
const stateful_case cases[] = {
    {"kanji, then back to ASCII by the flush", "ISO-2022-JP", "UTF-8", "E3 81 82",
     "1B 24 42 24 22 1B 28 42"},
    {"ASCII before a newline, Roman kept for what it shares", "ISO-2022-JP", "UTF-8",
     "C2 A5 61 0A E2 80 BE 5C", "1B 28 4A 5C 61 1B 28 42 0A 1B 28 4A 7E 1B 28 42 5C"},
    {"state across cuts", "UTF-8", "ISO-2022-JP", "1B 24 42 30 21 0A 30 21 1B 28 42 41",
     "E4 BA 9C 0A E4 BA 9C 41"},
    {"Roman: yen sign and overline", "UTF-8", "ISO-2022-JP", "1B 28 4A 5C 7E 61 1B 28 42 5C",
     "C2 A5 E2 80 BE 61 5C"},
    {"ESC $ @ as ESC $ B", "UTF-8", "ISO-2022-JP", "1B 24 40 30 21", "E4 BA 9C"},
    {"a stray ESC", "UTF-8", "ISO-2022-JP", "61 1B 51 62", "61", EILSEQ, 1, 2},
    {"an escape sequence it lacks", "UTF-8", "ISO-2022-JP", "61 1B 28 49 31", "61", EILSEQ, 1, 3},
    {"a byte above 0x7F", "UTF-8", "ISO-2022-JP", "1B 24 42 30 21 B0 A1", "E4 BA 9C", EILSEQ, 5, 1},
    {"a code JIS X 0208 leaves empty", "UTF-8", "ISO-2022-JP", "1B 24 42 75 21", "", EILSEQ, 3, 2},
    {"a character cut by the end", "UTF-8", "ISO-2022-JP", "1B 24 42 30 21 30", "E4 BA 9C", EINVAL,
     5, 1},
    {"an escape cut by the end", "UTF-8", "ISO-2022-JP", "61 1B 24", "61", EINVAL, 1, 2},
    {"SO and SI are controls in ISO-2022-JP", "UTF-8", "ISO-2022-JP", "61 0E 31 0F", "61 0E 31 0F"},
    {"SO and SI shift CP50221 to katakana", "UTF-8", "CP50221", "61 0E 31 0F 62", "61 EF BD B1 62"},
    {"ESC ( I in CP50221", "UTF-8", "CP50221", "1B 28 49 31 5E 1B 28 42", "EF BD B1 EF BE 9E"},
    {"NEC row 13 and NEC's IBM rows", "UTF-8", "CP50221", "1B 24 42 2D 21 7C 71",
     "E2 91 A0 E2 85 B0"},
    {"katakana after ESC ( I", "CP50221", "UTF-8", "EF BD B1 EF BD B6 EF BE 9E 61",
     "1B 28 49 31 36 5E 1B 28 42 61"},
    {"full-width with the voiced mark joined", "CP50220", "UTF-8",
     "EF BD B6 EF BE 9E EF BE 8A EF BE 9F EF BD B3 EF BE 9E EF BE 9C EF BE 9E",
     "1B 24 42 25 2C 25 51 25 74 25 6F 21 2B 1B 28 42"},
    {"a held katakana written by the flush", "CP50220", "UTF-8", "EF BD B6",
     "1B 24 42 25 2B 1B 28 42"},
    {"IBM characters written as NEC's copies", "CP50221", "UTF-8", "E2 85 B0 EF BF A2",
     "1B 24 42 7C 71 22 4C 1B 28 42"},
    {"a character ISO-2022-JP lacks", "ISO-2022-JP", "UTF-8", "E3 81 82 EF BD B1",
     "1B 24 42 24 22 1B 28 42", EILSEQ, 3, 3},
    {"to EUC-JP through the readings", "EUC-JP", "ISO-2022-JP", "1B 24 42 30 21 1B 28 42 41",
     "B0 A1 41"},
    {"from Shift_JIS", "ISO-2022-JP", "SHIFT_JIS", "88 9F 41", "1B 24 42 30 21 1B 28 42 41"},
    {"ESC is no character of a stateful target", "CP50221", "UTF-8", "61 1B", "61", EILSEQ, 1, 1},
    {"between two of them", "ISO-2022-JP", "CP50221", "1B 24 40 30 21 1B 28 4A 41",
     "1B 24 42 30 21 1B 28 42 41"},
};

class stateful : public ::testing::TestWithParam<stateful_case> {};

TEST_P(stateful, gives_the_same_in_any_pieces_and_room) {
  const stateful_case& t = GetParam();
  const bytes_t in = hex(t.in);
  // The last size gives the whole input in one call. The explicit types let the list deduce a
  // single element type.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, in.size()}) {
    for (std::size_t room : {std::size_t{10}, std::size_t{11}, std::size_t{64}}) {
      SCOPED_TRACE("piece " + std::to_string(piece) + ", room " + std::to_string(room));
      const streamed s = stream(t.to, t.from, in, piece, room);
      // The expected text goes through hex and back so that spacing cannot matter and a failure
      // prints readable bytes.
      EXPECT_EQ(to_hex(s.out), to_hex(hex(t.out)));
      EXPECT_EQ(s.code, t.code);
      if (t.code != 0) {
        EXPECT_EQ(s.offset, t.offset);
        EXPECT_EQ(s.err_len, t.err_len);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(cases, stateful, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<stateful_case>& i) {
                           std::string name;
                           // GoogleTest takes only letters, digits and underscores in a name and
                           // needs each to be unique, so two descriptions must differ in more than
                           // punctuation. The cast matters because isalnum is undefined for
                           // negative values.
                           for (const char* p = i.param.what; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(stateful_flush, without_an_output_resets_and_writes_nothing) {
  vuk_conv* c = vuk_open("ISO-2022-JP", "UTF-8", nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  std::uint8_t buf[16];
  const bytes_t a = hex("E3 81 82");
  const std::uint8_t* p = a.data();
  std::size_t left = a.size();
  std::uint8_t* q = buf;
  std::size_t room = sizeof buf;
  ASSERT_EQ(vuk_convert(c, &p, &left, &q, &room), 0u);
  // The character before left the output in kanji. Without the reset, the letter below would come
  // out as 1B 28 42 61.
  EXPECT_EQ(vuk_convert(c, nullptr, nullptr, nullptr, nullptr), 0u);
  // The next stream starts in ASCII: "a" is written as it is.
  const std::uint8_t letter = 'a';
  p = &letter;
  left = 1;
  // The buffer is reused from its start while room keeps what the first call left, 16 - 5 = 11,
  // which is still within bounds.
  q = buf;
  ASSERT_EQ(vuk_convert(c, &p, &left, &q, &room), 0u);
  EXPECT_EQ(to_hex(bytes_t(buf, q)), "61");
  vuk_close(c);
}

TEST(stateful_copy, reads_on_in_the_state_of_another_conversion) {
  vuk_conv* a = vuk_open("UTF-8", "ISO-2022-JP", nullptr, nullptr);
  vuk_conv* b = vuk_open("UTF-8", "ISO-2022-JP", nullptr, nullptr);
  vuk_conv* plain = vuk_open("UTF-8", "EUC-JP", nullptr, nullptr);
  ASSERT_TRUE(a != nullptr && b != nullptr && plain != nullptr);
  std::uint8_t buf[16];
  // Expects the whole input to convert, and returns a string, so the shared buffer can be
  // overwritten by the next run.
  const auto run = [&](vuk_conv* c, const char* text) {
    const bytes_t in = hex(text);
    const std::uint8_t* p = in.data();
    std::size_t left = in.size();
    std::uint8_t* q = buf;
    std::size_t room = sizeof buf;
    EXPECT_EQ(vuk_convert(c, &p, &left, &q, &room), 0u);
    return to_hex(bytes_t(buf, q));
  };
  // An escape sequence alone writes nothing and only changes the state.
  EXPECT_EQ(run(a, "1B 24 42"), "");
  EXPECT_EQ(vuk_copy_shift_state(b, a), 0);
  // Read in ASCII, the initial state, these bytes would be the characters "0!" and come out as 30
  // 21; the kanji proves that the state was copied.
  EXPECT_EQ(run(b, "30 21"), "E4 BA 9C");
  // EUC-JP has no shift state to receive, so the copy fails.
  EXPECT_EQ(vuk_copy_shift_state(plain, a), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(vuk_copy_shift_state(nullptr, a), -1);
  EXPECT_EQ(run(a, "30 21"), "E4 BA 9C") << "the state copied from stays";
  vuk_close(a);
  vuk_close(b);
  vuk_close(plain);
}

TEST(stateful_names, are_known_and_listed) {
  for (const char* name : {"ISO-2022-JP", "iso2022jp", "csISO2022JP", "CP50220", "cp50221"}) {
    EXPECT_EQ(vuk_code_set_stateful(name), 1) << name;
    // The name under test is the target here; the last entry also covers pairs between two
    // stateful sets, even CP50221 with itself.
    for (const char* other : {"UTF-8", "CP932", "EUC-JP", "uh", "CP50221"})
      EXPECT_EQ(vuk_pair_exists(name, other), 1) << name << " " << other;
  }
  EXPECT_EQ(vuk_code_set_stateful("EUC-JP"), 0);
  EXPECT_STREQ(vuk_code_set_canonical("iso2022jp"), "ISO-2022-JP");
  EXPECT_EQ(vuk_pair_exists("ISO-2022-JP", "UTF-16"), 0);
  // The list ends with a null name, and its length must agree with the count.
  std::size_t listed = 0;
  while (vuk_stateful_code_set_name(listed) != nullptr) ++listed;
  EXPECT_EQ(listed, vuk_stateful_code_set_count());
  vuk_options o;
  vuk_options_init(&o);
  o.subst_policy = VUK_SP_SUB_BYTE;
  o.subst_byte = 0xB1;
  o.subst_byte_kind = VUK_SUBST_KIND_KANA;
  vuk_error e{};
  // The substitute is checked when opening, before any input needs it.
  EXPECT_EQ(vuk_open("ISO-2022-JP", "UTF-8", &o, &e), nullptr) << "katakana ISO-2022-JP lacks";
  EXPECT_NE(std::string(e.message).find("not a character of ISO-2022-JP"), std::string::npos)
      << e.message;
}

}  // namespace
#endif
