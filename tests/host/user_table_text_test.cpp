// The user-table text format: the kind each line gives, the reasons a line is refused, and a
// table file of every kind through the host.
#ifdef VUK_HAVE_HOST
#include "host/user_table_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;
using vuk::host::find_code_set;

// Both names must be ones that find_code_set knows, because its result is dereferenced unchecked.
// The name t.txt is what the parser puts before the line number, so the errors expected below
// begin with it. The order is source, then target, the reverse of open_with.
vuk::host::parsed_table parse(const char* from, const char* to, std::string_view text) {
  return vuk::host::parse_user_table(text, "t.txt", *find_code_set(from), *find_code_set(to));
}

// The kind comes from the target bytes read in the target's family, not from the source: 82A0 ->
// 41 is UT_SINGLE although its source has two bytes. The same lead can mean different things: 8E
// B2 toward uj is UT_KANA, while 8E B1 toward ms is UT_DOUBLE.
TEST(UserTableText, KindsFollowFromTheTargetBytesAndFamily) {
  // The src and dst fields are spelled as to_hex prints bytes, in upper case with a space between
  // them. A refuse or drop line has no target bytes, so its dst is empty.
  struct row {
    const char* from;
    const char* to;
    const char* line;
    const char* src;
    std::uint8_t kind;
    const char* dst;
  };
  const row rows[] = {
      {"sj", "uj", "41 -> 61", "41", UT_SINGLE, "61"},
      {"sj", "uj", "41 61", "41", UT_SINGLE, "61"},  // the arrow may be left out
      {"sj", "uj", "B1 -> 8E B2", "B1", UT_KANA, "8E B2"},
      {"sj", "uj", "82A0 -> A4A4", "82 A0", UT_DOUBLE, "A4 A4"},
      {"sj", "uj", "82 A0 A4 A4", "82 A0", UT_DOUBLE, "A4 A4"},  // the lead says 2 bytes
      {"sj", "uj", "82A0 -> 8FB0A1", "82 A0", UT_TRIPLE, "8F B0 A1"},
      {"ms", "uh", "0x82A0 -> 0x8F 0xB0 0xA1", "82 A0", UT_TRIPLE, "8F B0 A1"},
      {"sj", "uj", "82A0 -> 41", "82 A0", UT_SINGLE, "41"},
      {"sj", "so", "82A0 refuse", "82 A0", UT_REFUSE, ""},
      {"sj", "so", "82A0 -> DROP", "82 A0", UT_DROP, ""},
      {"uj", "sj", "8E B1 -> B2", "8E B1", UT_KANA, "B2"},  // a kana byte of the target
      {"uj", "sj", "A4A2 -> B1", "A4 A2", UT_KANA, "B1"},
      {"uj", "sj", "A4A2 -> 41", "A4 A2", UT_SINGLE, "41"},
      {"uj", "sj", "8FB0A1 -> 889F", "8F B0 A1", UT_DOUBLE, "88 9F"},
      {"so", "ms", "41 -> 8E B1", "41", UT_DOUBLE, "8E B1"},  // 8E leads in Shift-JIS
      {"uh", "ms", "a4a2\t->\t82a0   # lower case, tabs", "A4 A2", UT_DOUBLE, "82 A0"},
  };
  // None of these lines ends in a newline, so the rows also show that the last line of a text
  // needs none.
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.from << "->" << r.to << ": " << r.line);
    const vuk::host::parsed_table t = parse(r.from, r.to, r.line);
    ASSERT_EQ(t.error, "");
    // This has to stop the test on a mismatch, since the lines after it index the first entry.
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(to_hex(t.entries[0].src), r.src);
    // Widening both sides to int makes a failure print plain numbers instead of characters.
    EXPECT_EQ(int{t.entries[0].kind}, int{r.kind});
    EXPECT_EQ(to_hex(t.entries[0].dst), r.dst);
  }
}

// An editor's byte order mark before the first line is no part of it.
TEST(UserTableText, AByteOrderMarkBeforeTheFirstLine) {
  // The first literal is split after the mark because a hex escape takes every hex digit that
  // follows: unsplit, \xBF41 would be read as one escape. The second needs no split, as # is not a
  // hex digit.
  for (const char* text : {"\xEF\xBB\xBF"
                           "41 -> 61\n",
                           "\xEF\xBB\xBF# a table\n41 -> 61\n"}) {
    const vuk::host::parsed_table t = parse("sj", "uj", text);
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(to_hex(t.entries[0].src), "41");
  }
}

TEST(UserTableText, CommentsAndBlankLines) {
  // Six lines give two entries, 41 and 42, in the order of the text. The carriage return on the
  // fourth line falls inside its comment, and the last entry is indented and has no arrow.
  const vuk::host::parsed_table t =
      parse("sj", "uj", "# a table\n\n   \n41 -> 61 # a\r\n#82A0 -> A4A4\n  42 62\n");
  ASSERT_EQ(t.error, "");
  ASSERT_EQ(t.entries.size(), 2u);
  EXPECT_EQ(to_hex(t.entries[1].src), "42");
  EXPECT_TRUE(parse("sj", "uj", "").entries.empty());
}

// Each expected error is the beginning of the message, so the wording after it may change without
// breaking a row. The number and the reason may not.
TEST(UserTableText, BadLinesNameTheLineAndTheReason) {
  struct row {
    const char* from;
    const char* to;
    const char* text;
    const char* error;
  };
  const row rows[] = {
      {"sj", "uj", "41 61\n42 -> 6Z", "t.txt:2: bad hex '6Z': 'Z' is not a hex digit"},
      // A word of an odd length that is not hex at all (a byte order mark past the first line).
      {"sj", "uj", "41 -> 6Z1", "t.txt:1: bad hex '6Z1': 'Z' is not a hex digit"},
      {"sj", "uj",
       "41 -> 61\n\xEF\xBB\xBF"
       "42 -> 62",
       "t.txt:2: bad hex '\xEF\xBB\xBF"
       "42': '\\xEF' is not"},
      {"sj", "uj", "41 -> 616", "t.txt:1: bad hex '616': an odd number of digits"},
      {"sj", "uj", "82 -> A4A2", "t.txt:1: malformed source character 82: 82 starts a 2-byte"},
      {"sj", "uj", "82 A4A2", "t.txt:1: too many source bytes 82 A4 A2"},
      {"sj", "uj", "8241 42 -> 61", "t.txt:1: too many source bytes 82 41 42"},
      {"sj", "uj", "80 -> 61", "t.txt:1: 80 cannot start a character of sj"},
      {"sj", "uj", "827F -> A4A2", "t.txt:1: 82 7F: not a valid trail byte of sj"},
      {"uj", "sj", "A4 41 -> 82A0", "t.txt:1: A4 41: not a valid trail byte of uj"},
      {"uj", "sj", "8E 41 -> B1", "t.txt:1: 8E 41: not a half-width kana of uj"},
      {"uj", "sj", "8F A1 41 -> 8140", "t.txt:1: 8F A1 41: not a valid three-byte character"},
      {"uh", "sj", "8FB0A1 -> 889F", "t.txt:1: three-byte characters are looked up only from uj"},
      {"sj", "uj", "41 -> 01 02 03 04", "t.txt:1: too many target bytes (4; at most 3)"},
      {"uj", "sj", "41 -> 010203", "t.txt:1: a Shift-JIS target takes 1 or 2 bytes"},
      {"sj", "so", "82A0 -> 8FB0A1", "t.txt:1: three-byte targets are written only from ms"},
      {"sj", "uh", "82A0 -> 8FB0A1", "t.txt:1: three-byte targets are written only from ms"},
      {"sj", "uj", "41 ->", "t.txt:1: no target"},
      {"sj", "uj", "41", "t.txt:1: no target"},
      {"sj", "uj", "-> 61", "t.txt:1: no source character before '->'"},
      {"sj", "uj", "41 -> refuse drop", "t.txt:1: 'refuse' stands alone as the target"},
      // A target is written as it is: one whole character of the target's form.
      {"sj", "uj", "41 -> 8E", "t.txt:1: target 8E is not a character of uj: 8E starts a two-byte"},
      {"uj", "sj", "41 -> 82", "t.txt:1: target 82 is not a character of sj: 82 starts a two-byte"},
      {"sj", "uj", "41 -> A4", "t.txt:1: target A4 is not a character of uj: A4 starts a two-byte"},
      {"sj", "uj", "41 -> 8F A1",
       "t.txt:1: target 8F A1 is not a character of uj: 8F starts a "
       "three-byte"},
      {"sj", "uj", "41 -> FF FF", "t.txt:1: target FF FF is not a character of uj: FF starts no"},
      {"uj", "sj", "41 -> A0", "t.txt:1: target A0 is not a character of sj: A0 starts no"},
      {"sj", "uj", "41 -> 8F 41 41",
       "t.txt:1: target 8F 41 41 is not a character of uj: 41 "
       "cannot follow 8F"},
      {"sj", "uj", "41 -> 8E E0",
       "t.txt:1: target 8E E0 is not a character of uj: E0 cannot "
       "follow 8E"},
      {"uj", "sj", "A4A2 -> 82 7F", "t.txt:1: target 82 7F is not a character of sj: 7F cannot"},
      {"sj", "uj", "41 -> 42 43", "t.txt:1: target 42 43 is not a character of uj: more than one"},
      {"ms", "uh", "41 -> A4 A2 43", "t.txt:1: target A4 A2 43 is not a character of uh: more"},
      {"sj", "uj", "41 -> 42 -> 43", "t.txt:1: more than one '->'"},
      {"sj", "uj", "41 -> 61\n\n# c\n82A0 -> A4A4\n 82 A0 drop",
       "t.txt:5: source 82 A0 given twice (first on line 4)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const vuk::host::parsed_table t = parse(r.from, r.to, r.text);
    // Searching backwards from position 0 can match only at the start, so the result is 0 for a
    // message that begins with the expected text and npos otherwise.
    EXPECT_EQ(t.error.rfind(r.error, 0), 0u) << t.error;
    // One bad line discards the whole table: the first row has a good line, 41 61, before the bad
    // one and still leaves no entries.
    EXPECT_TRUE(t.entries.empty());
  }
}

// The example of docs/user-tables.md, its first code block, is a table for sj -> uj.
TEST(UserTableText, TheDocumentedExampleParses) {
  // The docs directory is a sibling of the converter's source directory. The macro must not end in
  // a slash, or parent_path would strip just the slash and stay in the same directory.
  const std::filesystem::path doc =
      std::filesystem::path{VUK_CONVERTER_SOURCE_DIR}.parent_path() / "docs" / "user-tables.md";
  std::ifstream file(doc);
  ASSERT_TRUE(file) << doc;
  std::string line, block;
  // The empty body skips to the opening fence, which must be three backticks and nothing else. An
  // opening fence with a language tag would be passed over and its closing fence taken for the
  // start. With no fence at all the block stays empty and the entry count below fails.
  while (std::getline(file, line) && line != "```") {
  }
  while (std::getline(file, line) && line != "```") block += line + "\n";
  const vuk::host::parsed_table t = parse("sj", "uj", block);
  EXPECT_EQ(t.error, "");
  // The count follows the documented example, so adding or removing a line there means changing it
  // here.
  EXPECT_EQ(t.entries.size(), 8u);
}

// Owns a table file on disk for as long as the object lives. The process id keeps test processes
// running at once apart, and the counter separates files within one process. Pass it by reference,
// because a copy's destructor would remove the file the original still names.
class table_file {
public:
  explicit table_file(const std::string& text)
      : path_((std::filesystem::temp_directory_path() /
               ("vuk_table_" + std::to_string(getpid()) + "_" + std::to_string(++count_)))
                  .string()) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before a conversion opens it.
    std::ofstream(path_) << text;
  }
  ~table_file() { std::filesystem::remove(path_); }
  const char* path() const { return path_.c_str(); }

private:
  static inline int count_ = 0;
  std::string path_;
};

// The target comes first, as in conversion::open. A failed open is reported with EXPECT_TRUE
// because the fatal ASSERT macros need a function returning void, so the caller still receives the
// conversion and goes on.
vuk::host::conversion open_with(const char* to, const char* from, const table_file& f) {
  vuk_options o;
  vuk_options_init(&o);
  o.extended = 1;
  o.user_table_path = f.path();
  vuk::host::conversion c;
  EXPECT_TRUE(c.open(to, from, &o)) << c.error().message;
  return c;
}

TEST(UserTableFile, EveryKindFromShiftJisToEuc) {
  const table_file f("# each kind once\n"
                     "41 -> 42        # single\n"
                     "B1 -> 8E B2     # kana\n"
                     "82A0 -> A4A4    # double\n"
                     "889F -> 8FB0A1  # triple\n"
                     "82A4 drop\n"
                     "82A2 refuse\n");
  vuk::host::conversion c = open_with("uj", "sj", f);
  // The first five characters meet the table: 41 gives 42, B1 gives 8E B2, 82 A0 gives A4 A4, 88
  // 9F gives 8F B0 A1, and 82 A4 gives nothing. Then 43 and 82 A6 are not in it and become 43 and
  // A4 A8.
  host_result r = convert_once(c, hex("41 B1 82 A0 88 9F 82 A4 43 82 A6"));
  EXPECT_EQ(r.code, 0) << c.error().message;
  // What the table does not hold converts by the rules.
  EXPECT_EQ(to_hex(r.out), "42 8E B2 A4 A4 8F B0 A1 43 A4 A8");
  // Neither a replacement from the table nor a dropped character counts as a substitution.
  EXPECT_EQ(r.substitutions, 0u);

  // The same conversion is used again. It writes 42 for the 41, then stops at 82 A2, and the error
  // length covers both bytes of the refused character.
  r = convert_once(c, hex("41 82 A2"));
  EXPECT_EQ(r.code, EILSEQ);
  // The caller sees a refusal as EILSEQ; the module's own number is what tells it from CV_EILSEQ.
  EXPECT_EQ(r.module_err_no, CV_EREFUSED);
  EXPECT_EQ(r.err_len, 2u);
  EXPECT_EQ(to_hex(r.out), "42");
}

TEST(UserTableFile, EveryKindFromEucToShiftJis) {
  const table_file f("A4A2 -> 41\n"
                     "8E B1 -> B2\n"
                     "A4A4 -> 82 A2\n"
                     "8F B0 A1 -> 88 9F\n"
                     "A4A6 drop\n"
                     "A4A8 refuse\n");
  vuk::host::conversion c = open_with("sj", "uj", f);
  // Sources of one, two and three bytes follow one another. The table turns the first four
  // characters into 41, B2, 82 A2 and 88 9F and drops A4 A6; A4 AA and the final 41 are not in it
  // and become 82 A8 and 41.
  host_result r = convert_once(c, hex("A4 A2 8E B1 A4 A4 8F B0 A1 A4 A6 A4 AA 41"));
  EXPECT_EQ(r.code, 0) << c.error().message;
  EXPECT_EQ(to_hex(r.out), "41 B2 82 A2 88 9F 82 A8 41");
  EXPECT_EQ(r.substitutions, 0u);

  r = convert_once(c, hex("A4 A8"));
  EXPECT_EQ(r.code, EILSEQ);
  EXPECT_EQ(r.module_err_no, CV_EREFUSED);
}

// Under the names' exact code sets a target must be a character of the name; on the forms'
// rules, a well-formed code of the form (the forms write codes that glibc's charsets lack).
TEST(UserTableFile, TargetsAreCharactersOfTheTargetsName) {
  struct row {
    const char* from;
    const char* to;
    const char* line;
    const char* error;  // under the exact code sets; nullptr: accepted
    bool forms_accept;  // on the forms' rules
  };
  // Being well formed and being in the name's repertoire are separate tests. F5 A1 is a whole
  // two-byte code, so the forms accept it while EUC-JP refuses it; 8E alone is cut short, so both
  // refuse it. A drop line has no target to check.
  const row rows[] = {
      {"SHIFT_JIS", "EUC-JP", "41 -> F5A1", "target F5 A1 is not a character of EUC-JP: no", true},
      {"SHIFT_JIS", "EUC-JP", "41 -> 8FF5A1", "target 8F F5 A1 is not a character of EUC-JP", true},
      {"SHIFT_JIS", "EUC-JP", "41 -> A9A1", "target A9 A1 is not a character of EUC-JP", true},
      {"SHIFT_JIS", "EUC-JP", "41 -> ADA1", "target AD A1 is not a character of EUC-JP", true},
      {"SHIFT_JIS", "EUC-JP-MS", "41 -> ADA1", nullptr, true},
      {"SHIFT_JIS", "EUC-JP", "41 -> 8E", "target 8E is not a character of EUC-JP: 8E starts",
       false},
      {"SHIFT_JIS", "EUC-JP", "41 -> 8FB0A1", nullptr, true},
      {"SHIFT_JIS", "EUC-JP", "41 -> 85", nullptr, true},  // a C1 control of EUC-JP
      {"CP932", "uh", "41 -> 8FB0A1", "target 8F B0 A1 is not a character of uh", true},
      {"CP932", "so", "41 -> F5A1", nullptr, true},
      {"EUC-JP", "SHIFT_JIS", "41 -> F040", "target F0 40 is not a character of SHIFT_JIS", true},
      {"EUC-JP", "SHIFT_JIS", "41 -> 8740", "target 87 40 is not a character of SHIFT_JIS", true},
      {"EUC-JP-MS", "CP932", "41 -> F040", nullptr, true},
      {"EUC-JP", "SHIFT_JIS", "41 -> 82", "target 82 is not a character of SHIFT_JIS", false},
      {"EUC-JP", "SHIFT_JIS", "41 -> B1", nullptr, true},
      {"EUC-JP", "SHIFT_JIS", "41 -> 82A0", nullptr, true},
      {"EUC-JP", "SHIFT_JIS", "A4A2 drop", nullptr, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.from << "->" << r.to << ": " << r.line);
    for (const int extended : {VUK_NAMED, VUK_RULES}) {
      vuk_options o;
      vuk_options_init(&o);
      o.extended = extended;
      // The options hold a bare pointer into this string, so it is declared before the conversion
      // and outlives it.
      const std::string text = std::string{r.line} + "\n";
      o.user_table_text = text.c_str();
      o.user_table_size = text.size();
      // Takes the place of a file name in messages, which is why the expected errors begin with
      // t.tbl:1:.
      o.user_table_name = "t.tbl";
      vuk::host::conversion c;
      const bool opened = c.open(r.to, r.from, &o);
      // A named open is judged by the error field and a rules open by forms_accept. The last
      // branch is therefore reached just under VUK_RULES, for targets such as a lone 8E, and there
      // the message is not compared.
      if (extended == VUK_NAMED && r.error != nullptr) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(std::string{c.error().message}.rfind(std::string{"t.tbl:1: "} + r.error, 0), 0u)
            << c.error().message;
      } else if (extended == VUK_NAMED || r.forms_accept) {
        EXPECT_TRUE(opened) << c.error().message;
      } else {
        EXPECT_FALSE(opened) << extended;
      }
    }
  }
}

// The table is the caller's, so the pair's rules stay as they are for what it leaves out.
TEST(UserTableFile, AnEmptyTableChangesNothing) {
  const table_file f("# nothing\n");
  vuk::host::conversion with = open_with("ms", "uj", f);
  vuk::host::conversion without;
  ASSERT_TRUE(without.open("ms", "uj"));
  // Holds characters of one, two and three bytes, a kana, and the codes AD A1 and F5 A1, which the
  // rows above show to be outside EUC-JP's own repertoire.
  const bytes_t in = hex("41 8E B1 A4 A2 AD A1 8F B0 A1 F5 A1");
  EXPECT_EQ(to_hex(convert_once(with, in).out), to_hex(convert_once(without, in).out));
}

}  // namespace
#endif  // VUK_HAVE_HOST
