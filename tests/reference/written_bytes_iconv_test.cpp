// What a caller tells the host to write, against this machine's glibc iconv(3): every substitute
// (subst_char, subst_byte, the kana kind, every two-byte subst_string) and every user-table
// target of one, two and three bytes toward each glibc name. The host must take exactly those
// that glibc reads as one whole character of the name, refuse every other when the conversion
// is opened, and write the ones it takes as they are: whatever it writes, glibc reads.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/default_tables.h"
#include "host/target_code.h"
#include "host/user_table_text.h"
#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;
using vuk::host::conversion;

// glibc's reading of a name: how many characters bytes hold, when they are valid whole.
class glibc_reader {
public:
  explicit glibc_reader(const char* name) : cd_(iconv_open("UTF-32LE", name)) {}
  ~glibc_reader() {
    if (ok()) iconv_close(cd_);
  }
  glibc_reader(const glibc_reader&) = delete;
  glibc_reader& operator=(const glibc_reader&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The number of characters of `in`, or nothing when glibc refuses any of it or finds it cut.
  std::optional<std::size_t> characters(const bytes_t& in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    bytes_t src = in;
    std::vector<char> out(4 * in.size() + 4);
    char* ip = reinterpret_cast<char*>(src.data());
    char* op = out.data();
    std::size_t in_left = src.size();
    std::size_t out_left = out.size();
    if (iconv(cd_, &ip, &in_left, &op, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
      return std::nullopt;
    return static_cast<std::size_t>(op - out.data()) / 4;
  }
  bool one_character(const bytes_t& in) { return characters(in) == std::size_t{1}; }

private:
  iconv_t cd_;
};

// A target name, and what it cannot hold from a source, on the names' code sets and on the
// forms' rules alike: the source and the character's bytes.
struct target_case {
  const char* to;
  bool euc;
  const char* from;
  const char* unconvertible;
};
constexpr target_case cases[] = {
    {"SHIFT_JIS", false, "UTF-8", "EF BF BD"},   // U+FFFD
    {"SHIFT_JIS", false, "EUC-JP", "8F B0 A1"},  // JIS X 0212
    {"CP932", false, "UTF-8", "EF BF BD"},       //
    {"CP932", false, "EUC-JP-MS", "8F A2 AF"},   // JIS X 0212 that CP932 lacks
    {"EUC-JP", true, "UTF-8", "EF BF BD"},       //
    {"EUC-JP", true, "CP932", "FA 40"},          // an IBM extension
    {"EUC-JP-MS", true, "UTF-8", "EF BF BD"},    // (no Shift-JIS name holds what it lacks)
};

struct substitute_options {
  vuk_options options;
  bytes_t written;  // what the converter writes for a multi-byte character
};

// Every substitute of every policy: a byte of 0 to 255 as subst_char of the basic rules and of
// SP_SUB_CHAR, as subst_byte of SP_SUB_BYTE (those two also as a kana byte, which goes after
// SS2 toward EUC), and every string of one and two bytes of SP_SUB_STRING.
std::vector<substitute_options> every_substitute(bool euc) {
  std::vector<substitute_options> all;
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    vuk_options o;
    vuk_options_init(&o);
    o.extended = VUK_BASIC;
    o.subst_char = byte;
    all.push_back({o, {byte}});
    for (const std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{SUBST_KIND_KANA}}) {
      const bytes_t written = euc && kind == SUBST_KIND_KANA ? bytes_t{0x8E, byte} : bytes_t{byte};
      vuk_options_init(&o);
      o.subst_byte_kind = kind;
      o.subst_policy = SP_SUB_CHAR;
      o.subst_char = byte;
      all.push_back({o, written});
      vuk_options_init(&o);
      o.subst_byte_kind = kind;
      o.subst_policy = SP_SUB_BYTE;
      o.subst_byte = byte;
      all.push_back({o, written});
    }
  }
  for (unsigned first = 1; first < 256; ++first)
    for (unsigned second = 0; second < 256; ++second) {
      vuk_options o;
      vuk_options_init(&o);
      o.subst_policy = SP_SUB_STRING;
      o.subst_string[0] = static_cast<char>(first);
      o.subst_string[1] = static_cast<char>(second);
      bytes_t written{static_cast<std::uint8_t>(first)};
      if (second != 0) written.push_back(static_cast<std::uint8_t>(second));
      all.push_back({o, written});
    }
  return all;
}

TEST(reference_written_bytes, SubstitutesAreWhatGlibcReadsAsOneCharacter) {
  for (const target_case& t : cases) {
    SCOPED_TRACE(std::string{t.from} + " -> " + t.to);
    glibc_reader glibc(t.to);
    if (!glibc.ok()) GTEST_SKIP() << "glibc iconv without " << t.to;
    const bytes_t unconvertible = hex(t.unconvertible);
    std::size_t taken = 0, refused = 0, differing = 0;
    const auto differ = [&differing](const std::string& what) {
      if (differing++ < 10) ADD_FAILURE() << what;
    };
    for (const substitute_options& s : every_substitute(t.euc)) {
      conversion c;
      const bool opened = c.open(t.to, t.from, &s.options);
      const bool valid = glibc.one_character(s.written);
      if (opened != valid) {
        differ(to_hex(s.written) + (valid ? " is a character, refused: " : " is none, taken") +
               c.error().message);
        continue;
      }
      if (!opened) {
        ++refused;
        continue;
      }
      ++taken;
      // Written as it is, after a character that converts.
      bytes_t in{0x41}, want{0x41};
      in.insert(in.end(), unconvertible.begin(), unconvertible.end());
      want.insert(want.end(), s.written.begin(), s.written.end());
      const host_result r = convert_once(c, in);
      if (r.code != 0 || r.out != want || !glibc.one_character(s.written))
        differ(to_hex(s.written) + " written as " + to_hex(r.out));
    }
    std::printf("%-9s <- %-9s: %6zu substitutes taken, %6zu refused, %zu differing from glibc\n",
                t.to, t.from, taken, refused, differing);
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(taken, 0u);
    EXPECT_GT(refused, 0u);
  }
}

// Every code of one, two and three bytes as the target of a table line, under each glibc pair:
// the parser takes it exactly when glibc reads it as one character of the target (for the
// lengths the converter writes), and a table of many of them converts to bytes glibc reads.
TEST(reference_written_bytes, TableTargetsAreWhatGlibcReadsAsOneCharacter) {
  struct pair_case {
    const char* from;
    const char* to;
  };
  for (const pair_case p : {pair_case{"SHIFT_JIS", "EUC-JP"}, pair_case{"EUC-JP", "SHIFT_JIS"},
                            pair_case{"CP932", "EUC-JP-MS"}, pair_case{"EUC-JP-MS", "CP932"},
                            pair_case{"CP932", "EUC-JP"}}) {
    SCOPED_TRACE(std::string{p.from} + " -> " + p.to);
    glibc_reader glibc(p.to);
    if (!glibc.ok()) GTEST_SKIP() << "glibc iconv without " << p.to;
    const vuk::host::named_code_set& from = *vuk::host::find_named_code_set(p.from);
    const vuk::host::named_code_set& to = *vuk::host::find_named_code_set(p.to);
    const vuk::host::named_pair& pair = *vuk::host::find_named_pair(from, to);
    const vuk::host::code_set_defaults& src_form = *vuk::host::find_code_set(pair.conversion.from);
    const vuk::host::code_set_defaults& dst_form = *vuk::host::find_code_set(pair.conversion.to);
    const vuk::host::target_code_set target = vuk::host::find_target_code_set(p.to, true);
    const bool three_bytes =
        std::string_view{dst_form.name} == "uj" || std::string_view{dst_form.name} == "uh";
    std::vector<bytes_t> codes;
    for (unsigned a = 0; a < 256; ++a) {
      codes.push_back({static_cast<std::uint8_t>(a)});
      for (unsigned b = 0; b < 256; ++b) {
        codes.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
        if (three_bytes)
          codes.push_back({0x8F, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
      }
    }
    // Three-byte targets are written only by some directions, whatever they hold.
    const bool writes_three =
        three_bytes &&
        vuk::host::parse_user_table("41 -> 8FB0A1", "t.tbl", src_form, dst_form).error.empty();
    std::vector<bytes_t> taken;
    std::size_t refused = 0, differing = 0;
    for (const bytes_t& code : codes) {
      const std::string text = "41 -> " + to_hex(code) + "\n";
      const vuk::host::parsed_table t =
          vuk::host::parse_user_table(text, "t.tbl", src_form, dst_form, &target);
      const bool valid = (code.size() < 3 || writes_three) && glibc.one_character(code);
      if (t.error.empty() != valid) {
        if (differing++ < 10)
          ADD_FAILURE() << to_hex(code) << (valid ? " refused: " : " taken") << t.error;
      } else if (valid) {
        taken.push_back(code);
      } else {
        ++refused;
      }
    }
    // Each character of the source that the pair converts alone, mapped to a taken target in
    // turn: the output is those targets, which glibc reads as as many characters.
    std::string text;
    bytes_t input, want;
    std::size_t entries = 0;
    glibc_reader source_glibc(p.from);
    for (unsigned lead = 0x81; lead <= 0xFE && entries < taken.size(); ++lead)
      for (unsigned trail = 0x40; trail <= 0xFE && entries < taken.size(); ++trail) {
        const bytes_t src{static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
        if (!source_glibc.one_character(src)) continue;
        const bytes_t& dst = taken[entries++ * 7919 % taken.size()];
        text += to_hex(src) + " -> " + to_hex(dst) + "\n";
        input.insert(input.end(), src.begin(), src.end());
        want.insert(want.end(), dst.begin(), dst.end());
      }
    vuk_options o;
    vuk_options_init(&o);
    o.user_table_text = text.c_str();
    o.user_table_size = text.size();
    conversion c;
    ASSERT_TRUE(c.open(p.to, p.from, &o)) << c.error().message;
    std::vector<std::uint8_t> out(want.size() + 16);
    const vuk::host::convert_result r = c.convert(input, std::span{out});
    out.resize(r.written);
    EXPECT_EQ(r.code, 0) << c.error().message;
    EXPECT_EQ(to_hex(out), to_hex(want));
    EXPECT_EQ(glibc.characters(out), entries);
    std::printf("%-9s -> %-9s: %6zu table targets taken, %6zu refused, %zu differing from glibc; "
                "%zu converted through one table\n",
                p.from, p.to, taken.size(), refused, differing, entries);
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
#endif
