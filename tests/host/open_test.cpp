// Opening a conversion by name: names and aliases, the errors of open, the module found by
// default and by path, and where a conversion reports that it stopped.
#ifdef VUK_HAVE_HOST
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/default_tables.h"
#include "tests/host/host_support.h"

namespace {

using namespace vuk::test;
using vuk::host::conversion;

vuk_options extended_options() { return rules_options(1); }

// Opens with `o` and expects a failure of `code` whose message holds every one of `parts`.
void expect_open_fails(const char* to, const char* from, const vuk_options* o, int code,
                       std::initializer_list<std::string> parts) {
  vuk_error e{};
  e.code = -1;
  errno = 0;
  vuk_conv* c = vuk_open(to, from, o, &e);
  EXPECT_EQ(c, nullptr);
  if (c != nullptr) vuk_close(c);
  EXPECT_EQ(e.code, code);
  EXPECT_EQ(errno, code);
  for (const std::string& part : parts)
    EXPECT_NE(std::string{e.message}.find(part), std::string::npos)
        << "'" << part << "' not in: " << e.message;
}

TEST(HostOpen, ListsTheSevenCodeSetsAndTheirPairs) {
  ASSERT_EQ(vuk_code_set_count(), 7u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < vuk_code_set_count(); ++i) {
    names.emplace_back(vuk_code_set_name(i));
    EXPECT_NE(vuk_code_set_description(i), nullptr);
    EXPECT_NE(vuk_code_set_aliases(i), nullptr);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh",
                                             "so", "uh"}));
  EXPECT_EQ(vuk_code_set_name(7), nullptr);

  int exists = 0;
  for (const std::string& from : names)
    for (const std::string& to : names) exists += vuk_pair_exists(to.c_str(), from.c_str());
  // Every pair of names; of them the converters join 3 x 4 names of the two families, both ways,
  // less sh-uh, and the rest go through the Unicode readings.
  EXPECT_EQ(exists, 49);
  int through_unicode = 0;
  for (const std::string& from : names)
    for (const std::string& to : names)
      through_unicode += vuk_pair_through_unicode(to.c_str(), from.c_str());
  EXPECT_EQ(through_unicode, 49 - 22);
  for (const direction& d : all_directions) {
    EXPECT_TRUE(vuk_pair_exists(d.to, d.from));
    EXPECT_FALSE(vuk_pair_through_unicode(d.to, d.from));
  }
  for (const auto& [to, from] : {std::pair{"uh", "sh"}, std::pair{"sh", "uh"},
                                 std::pair{"CP932", "sj"}, std::pair{"uj", "EUC-JP"}})
    EXPECT_TRUE(vuk_pair_through_unicode(to, from)) << from << "->" << to;
  EXPECT_FALSE(vuk_pair_through_unicode("UTF-8", "sj"));
  EXPECT_FALSE(vuk_pair_through_unicode("latin1", "sj"));
  EXPECT_FALSE(vuk_pair_through_unicode(nullptr, "sj"));
}

// glibc's names and aliases (iconv -l), the spellings people type, the short names; any case.
TEST(HostOpen, NamesAndAliasesInAnyCase) {
  const std::pair<const char*, const char*> same[] = {
      {"SHIFT_JIS", "sj"},
      {"SHIFT_JIS", "SJIS"},
      {"SHIFT_JIS", "shift-jis"},
      {"SHIFT_JIS", "Shift-JIS"},
      {"SHIFT_JIS", "MS_KANJI"},
      {"SHIFT_JIS", "csShiftJIS"},
      {"SHIFT_JIS", "x-sjis"},
      {"CP932", "ms"},
      {"CP932", "windows-31j"},
      {"CP932", "MS932"},
      {"CP932", "SJIS-WIN"},
      {"CP932", "sjis-open"},
      {"CP932", "CSWINDOWS31J"},
      {"EUC-JP", "uj"},
      {"EUC-JP", "eucJP"},
      {"EUC-JP", "EUC_JP"},
      {"EUC-JP", "ujis"},
      {"EUC-JP", "CSEUCPKDFMTJAPANESE"},
      {"EUC-JP", "OSF00030010"},
      {"EUC-JP-MS", "eucJP-ms"},
      {"EUC-JP-MS", "eucjpms"},
      {"EUC-JP-MS", "EUCJP-MS"},
      {"EUC-JP-MS", "EUCJP-WIN"},
      {"EUC-JP-MS", "eucjp-open"},
      {"sh", "SH"},
      {"so", "So"},
      {"uh", "UH"},
  };
  for (const auto& [name, alias] : same) {
    SCOPED_TRACE(alias);
    EXPECT_STREQ(vuk_code_set_canonical(alias), name);
    EXPECT_STREQ(vuk_code_set_canonical(name), name);
  }
  for (const char* unknown : {"", "s", "sjx", "EUC", "Shift_JIS,SJIS", "utf-8", "IBM932"})
    EXPECT_EQ(vuk_code_set_canonical(unknown), nullptr) << unknown;
}

// EUC-JP and EUC-JP-MS are both uj in bytes, but EUC-JP holds no NEC row 13: the pair of names,
// not the pair of forms, decides what converts.
TEST(HostOpen, ThePairOfNamesDecidesTheRepertoire) {
  const bytes_t nec_circled_one = hex("87 40");
  conversion ms, plain;
  ASSERT_TRUE(ms.open("EUC-JP-MS", "CP932")) << ms.error().message;
  ASSERT_TRUE(plain.open("EUC-JP", "CP932")) << plain.error().message;
  EXPECT_EQ(to_hex(convert_once(ms, nec_circled_one).out), "AD A1");
  const host_result h = convert_once(plain, nec_circled_one);
  EXPECT_EQ(h.code, EILSEQ);
  EXPECT_EQ(h.module_err_no, CV_EREFUSED);
  EXPECT_STREQ(plain.error().reason, "CP932 87 40 has no code in EUC-JP");
  // A code that SHIFT_JIS leaves empty is not a character of it, whatever the arithmetic says.
  conversion sj;
  ASSERT_TRUE(sj.open("EUC-JP", "SHIFT_JIS"));
  EXPECT_EQ(convert_once(sj, hex("81 AD")).code, EILSEQ);
  EXPECT_STREQ(sj.error().reason, "81 AD is not a character of SHIFT_JIS");
  // Told so at the stop, before any message is built: -c goes past it asking vuk_last_stop.
  vuk_conv* raw = vuk_open("EUC-JP", "SHIFT_JIS", nullptr, nullptr);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(convert_c(raw, hex("81 AD 41")).result, static_cast<size_t>(-1));
  const vuk_error* stop = vuk_last_stop(raw);
  EXPECT_EQ(stop->code, EILSEQ);
  EXPECT_EQ(stop->module_err_no, CV_EILSEQ);
  EXPECT_EQ(stop->err_len, 2u);
  EXPECT_STREQ(vuk_last_error(raw)->reason, "81 AD is not a character of SHIFT_JIS");
  vuk_close(raw);
  // The basic converter keeps the forms' built-in rules.
  vuk_options basic = rules_options(0);
  conversion b;
  ASSERT_TRUE(b.open("EUC-JP", "CP932", &basic));
  EXPECT_EQ(to_hex(convert_once(b, nec_circled_one).out), "AD A1");
}

// A caller's table merged over the pair's: its entries win over a default entry and over a
// code the default refuses, every other default stays, and a refusal says whose it is.
TEST(HostOpen, ACallersTableIsMergedOverThePairsOwn) {
  static constexpr char table[] = "ED40 -> A4 A2\n81AD -> A4 A4\n41 refuse\n";
  vuk_options o;
  vuk_options_init(&o);
  o.user_table_text = table;
  o.user_table_size = sizeof table - 1;
  struct merge_case {
    const char* to;
    const char* from;
    const char* in;
    const char* out;
    const char* reason;  // of the stop after `out`, or null for none
  };
  // clang-format off
  const merge_case cases[] = {
      {"EUC-JP", "CP932", "ED 40 ED 41", "A4 A2 8F DC DF", nullptr},  // IBM ED 41: the default's
      {"EUC-JP", "CP932", "ED 41 41", "8F DC DF", "the user table refuses CP932 41"},
      {"EUC-JP", "SHIFT_JIS", "81 AD 81 AE", "A4 A4", "81 AE is not a character of SHIFT_JIS"},
  };
  // clang-format on
  for (const merge_case& m : cases) {
    SCOPED_TRACE(std::string{m.from} + "->" + m.to + " " + m.in);
    conversion c;
    ASSERT_TRUE(c.open(m.to, m.from, &o)) << c.error().message;
    const host_result r = convert_once(c, hex(m.in));
    EXPECT_EQ(to_hex(r.out), m.out);
    if (m.reason == nullptr) {
      EXPECT_EQ(r.code, 0);
    } else {
      EXPECT_EQ(r.code, EILSEQ);
      EXPECT_STREQ(c.error().reason, m.reason);
    }
  }
}

TEST(HostOpen, UnknownNamesListWhatExists) {
  expect_open_fails("uj", "latin1", nullptr, EINVAL,
                    {"unknown code set 'latin1'", "SHIFT_JIS", "CP932", "EUC-JP-MS", "sh", "uh"});
  expect_open_fails("EUC-KR", "sj", nullptr, EINVAL, {"'EUC-KR'"});
  expect_open_fails("uj", nullptr, nullptr, EINVAL, {"unknown code set"});
  // A name is not matched by a prefix.
  expect_open_fails("uj", "s", nullptr, EINVAL, {"'s'"});
}

// The pairs no converter joins open through the Unicode readings (tests/reference compares them
// with glibc on every code); a user table is for the converters' pairs only.
TEST(HostOpen, PairsWithoutAConverterGoThroughUnicode) {
  conversion c;
  ASSERT_TRUE(c.open("uh", "sh")) << c.error().message;
  EXPECT_EQ(to_hex(convert_once(c, hex("61 82 A0")).out), "61 A4 A2");
  ASSERT_TRUE(c.open("CP932", "SHIFT_JIS")) << c.error().message;
  EXPECT_EQ(to_hex(convert_once(c, hex("5C 7E 81 60")).out), "5C 7E 81 60");
  vuk_options o;
  vuk_options_init(&o);
  o.user_table_text = "";
  o.user_table_size = 0;
  expect_open_fails("ms", "sj", &o, EINVAL,
                    {"not to SHIFT_JIS -> CP932, which goes through the Unicode readings"});
  o = vuk_options{};
  vuk_options_init(&o);
  o.utf8_bom = 1;
  expect_open_fails("ms", "sj", &o, EINVAL, {"a byte order mark is written only to UTF-8"});
}

TEST(HostOpen, ModuleByPathAndItsErrors) {
  // The module beside the host library, given by path, converts like the default.
  vuk_options o;
  vuk_options_init(&o);
  o.module_path = VUK_MODULE_PATH;
  conversion c;
  ASSERT_TRUE(c.open("uj", "sj", &o)) << c.error().message;
  EXPECT_EQ(to_hex(convert_once(c, hex("82 A0")).out), "A4 A2");

  o.module_path = "/nonexistent/libvukmod.so";
  expect_open_fails("uj", "sj", &o, ENOENT, {"/nonexistent/libvukmod.so"});
  // A library that loads but exports no converter: the host library beside the module.
  const std::string host =
      (std::filesystem::path{VUK_MODULE_PATH}.parent_path() / "libvukhost.so").string();
  o.module_path = host.c_str();
  expect_open_fails("uj", "sj", &o, ENOENT, {host, "no converter vukesjuj"});
}

TEST(HostOpen, OptionsThatNeedTheExtendedConverter) {
  vuk_options o = rules_options(0);
  o.user_table_path = "/dev/null";
  expect_open_fails("uj", "sj", &o, EINVAL, {"extended"});
  o = rules_options(0);
  o.udc_divert = 1;
  expect_open_fails("uj", "sj", &o, EINVAL, {"extended"});
  o.extended = 3;
  expect_open_fails("uj", "sj", &o, EINVAL, {"VUK_BASIC"});

  o = extended_options();
  std::memcpy(o.subst_string, "abc", 3);
  expect_open_fails("uj", "sj", &o, EINVAL, {"at most 2 bytes"});
  o = extended_options();
  o.subst_char = 256;
  expect_open_fails("uj", "sj", &o, EINVAL, {"substitute byte"});
}

// A substitute that the conversion would write must be one whole character of the target: of
// the name's code set, or on the forms' rules a well-formed code of the form. Only what the
// policy writes is checked, and toward UTF-8 the substitute must be UTF-8, as before.
TEST(HostOpen, SubstitutesAreCharactersOfTheTarget) {
  struct row {
    const char* to;
    const char* from;
    int extended;
    std::uint32_t policy;
    int subst_char;  // -1: the pair's
    std::uint8_t subst_byte;
    std::uint8_t kind;
    const char* subst_string;
    const char* error;  // nullptr: opens
  };
  const row rows[] = {
      {"EUC-JP", "CP932", VUK_NAMED, SP_SUB_BYTE, -1, 0xA4, 0, "",
       "the substitute byte A4 is "
       "not a character of EUC-JP: A4 starts a two-byte character"},
      {"EUC-JP", "CP932", VUK_NAMED, SP_SUB_BYTE, -1, 0xA4, SUBST_KIND_KANA, "", nullptr},
      {"EUC-JP", "CP932", VUK_NAMED, SP_SUB_BYTE, -1, 0x41, SUBST_KIND_KANA, "",
       "the substitute "
       "byte 41 (a kana byte, written after SS2 as 8E 41) is not a character of EUC-JP: 41 cannot "
       "follow 8E"},
      {"EUC-JP", "CP932", VUK_NAMED, SP_SUB_BYTE, -1, 0x85, 0, "", nullptr},  // a C1 byte
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, SP_SUB_CHAR, 0x82, '?', 0, "",
       "the substitute "
       "character 82 is not a character of SHIFT_JIS: 82 starts a two-byte character"},
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, SP_SUB_CHAR, 0xB1, '?', 0, "", nullptr},  // kana
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, SP_SUB_CHAR, 0x80, '?', 0, "",
       "the substitute "
       "character 80 is not a character of SHIFT_JIS: 80 starts no character"},
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, SP_SUB_STRING, -1, '?', 0, "\xFF\xFF",
       "the substitute "
       "string FF FF is not a character of SHIFT_JIS: FF starts no character"},
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, SP_SUB_STRING, -1, '?', 0, "\x81\x7F",
       "the substitute "
       "string 81 7F is not a character of SHIFT_JIS: 7F cannot follow 81"},
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, SP_SUB_STRING, -1, '?', 0, "\xF0\x40",
       "the substitute "
       "string F0 40 is not a character of SHIFT_JIS: no character has that code"},
      {"SHIFT_JIS", "EUC-JP", VUK_RULES, SP_SUB_STRING, -1, '?', 0, "\xF0\x40", nullptr},
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, SP_SUB_STRING, -1, 0x82, 0, "\x81\xAC",
       "the substitute "
       "byte 82 is not a character of SHIFT_JIS"},  // for a character of one byte
      {"EUC-JP", "CP932", VUK_NAMED, SP_SUB_STRING, -1, '?', 0, "AB",
       "the substitute string 41 "
       "42 is not a character of EUC-JP: more than one character (41 is one)"},
      {"EUC-JP", "CP932", VUK_NAMED, SP_SUB_STRING, -1, '?', 0, "", nullptr},  // writes nothing
      {"so", "CP932", VUK_NAMED, SP_SUB_STRING, -1, '?', 0, "\x8F\xA1",
       "the substitute string "
       "8F A1 is not a character of so: 8F starts no character"},
      {"uj", "sj", VUK_BASIC, SP_REFUSE, 0xA4, '?', 0, "",
       "the substitute character A4 is not a "
       "character of uj: A4 starts a two-byte character"},
      {"uj", "sj", VUK_BASIC, SP_REFUSE, 0x8E, '?', 0, "",
       "the substitute character 8E is not a "
       "character of uj"},  // the basic rules write no SS2
      // What a policy does not write is not checked.
      {"EUC-JP", "CP932", VUK_NAMED, SP_SKIP, 0xA4, 0xA4, 0, "\xFF\xFF", nullptr},
      {"EUC-JP", "CP932", VUK_NAMED, SP_REFUSE, 0xA4, 0xA4, 0, "\xFF\xFF", nullptr},
      {"EUC-JP", "CP932", VUK_NAMED, SP_SUB_BYTE, 0xA4, '?', 0, "\xFF\xFF", nullptr},
      // From UTF-8 as between the families; toward UTF-8 the substitute must be UTF-8.
      {"EUC-JP", "UTF-8", VUK_NAMED, SP_SUB_BYTE, -1, 0xA4, 0, "",
       "the substitute byte A4 is "
       "not a character of EUC-JP: A4 starts a two-byte character"},
      {"SHIFT_JIS", "UTF-8", VUK_BASIC, SP_REFUSE, 0x82, '?', 0, "",
       "the substitute character "
       "82 is not a character of sj"},
      {"EUC-JP", "UTF-8", VUK_NAMED, SP_SUB_STRING, -1, '?', 0, "\xF5\xA1",
       "the substitute "
       "string F5 A1 is not a character of EUC-JP: no character has that code"},
      {"EUC-JP", "UTF-8", VUK_RULES, SP_SUB_STRING, -1, '?', 0, "\xF5\xA1", nullptr},
      {"UTF-8", "sj", VUK_NAMED, SP_SUB_BYTE, -1, 0xA4, 0, "", "the substitute byte is not UTF-8"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << r.from << "->" << r.to << " " << r.extended << " " << r.policy);
    vuk_options o;
    vuk_options_init(&o);
    o.extended = r.extended;
    o.subst_char = r.subst_char;
    if (r.extended != VUK_BASIC) {
      o.subst_policy = r.policy;
      o.subst_byte = r.subst_byte;
      o.subst_byte_kind = r.kind;
      std::snprintf(o.subst_string, sizeof o.subst_string, "%s", r.subst_string);
    }
    if (r.error != nullptr) {
      expect_open_fails(r.to, r.from, &o, EINVAL, {r.error});
    } else {
      conversion c;
      EXPECT_TRUE(c.open(r.to, r.from, &o)) << c.error().message;
    }
  }
}

// subst_string_bytes: any one whole character of the target, written as it is where the host
// converts (from and to UTF-8, and between two code sets through their readings); toward the
// converters, whose field holds two bytes, a longer one is refused at open with the reason.
TEST(HostOpen, ASubstituteStringOfAnyOneCharacterOfTheTarget) {
  struct row {
    const char* to;
    const char* from;
    const char* string;  // hex
    const char* in;
    const char* out;    // nullptr: the open fails
    const char* error;  // part of the message of the failed open
  };
  const row rows[] = {
      {"UTF-8", "uh", "E3 80 93", "41 8F A1 A1 42", "41 E3 80 93 42", nullptr},  // GETA MARK
      {"UTF-8", "uh", "F0 9F 98 80", "8F A1 A1", "F0 9F 98 80", nullptr},
      {"EUC-JP", "UTF-8", "8F B0 A1", "41 E2 91 A0 42", "41 8F B0 A1 42", nullptr},  // JIS X 0212
      {"EUC-JP", "EUC-JP-MS", "8F B0 A1", "41 AD A1 42", "41 8F B0 A1 42", nullptr},
      {"EUC-JP", "CP932", "A2 AE", "41 87 40 42", "41 A2 AE 42", nullptr},  // by the converter
      {"EUC-JP", "CP932", "8F B0 A1", "", nullptr,
       "the substitute string 8F B0 A1 is a character of EUC-JP but of 3 bytes, and the "
       "converters of CP932 -> EUC-JP write at most 2"},
      {"UTF-8", "uh", "E3 80", "", nullptr, "the substitute string is not UTF-8"},
      {"UTF-8", "uh", "41 42", "", nullptr,
       "the substitute string is more than one character of UTF-8"},
      {"EUC-JP", "UTF-8", "8F B0", "", nullptr,
       "the substitute string 8F B0 is not a character of EUC-JP: 8F starts a three-byte"},
      {"EUC-JP", "UTF-8", "E3 80 93", "", nullptr,
       "the substitute string E3 80 93 is not a character of EUC-JP: 80 cannot follow E3"},
      {"UTF-8", "uh", "F0 9F 98 80 41", "", nullptr, "at most 4 bytes; 5 given"},
      {"UTF-8", "uh", "41 00", "", nullptr, "no zero byte"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string{r.from} + "->" + r.to + " [" + r.string + "]");
    const bytes_t str = hex(r.string);
    vuk_options o = extended_options();
    o.extended = VUK_NAMED;
    o.subst_policy = SP_SUB_STRING;
    o.subst_string_bytes = reinterpret_cast<const char*>(str.data());
    o.subst_string_size = str.size();
    if (r.out == nullptr) {
      expect_open_fails(r.to, r.from, &o, EINVAL, {r.error});
      continue;
    }
    conversion c;
    ASSERT_TRUE(c.open(r.to, r.from, &o)) << c.error().message;
    const host_result h = convert_once(c, hex(r.in));
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(to_hex(h.out), to_hex(hex(r.out)));
    EXPECT_EQ(h.substitutions, 1u);
  }
  // The two fields are one string: given in both, or as NULL bytes of a size, it is refused;
  // the basic converter takes neither.
  const char geta[] = "\xA2\xAE";
  vuk_options o = extended_options();
  o.subst_policy = SP_SUB_STRING;
  o.subst_string_bytes = geta;
  o.subst_string_size = 2;
  std::memcpy(o.subst_string, geta, 3);
  expect_open_fails("uj", "sj", &o, EINVAL, {"given twice"});
  o.subst_string[0] = 0;
  o.subst_string_bytes = nullptr;
  expect_open_fails("uj", "sj", &o, EINVAL, {"subst_string_bytes is NULL"});
  o = rules_options(0);
  o.subst_string_bytes = geta;
  o.subst_string_size = 2;
  expect_open_fails("uj", "sj", &o, EINVAL, {"needs the extended converter"});
}

TEST(HostOpen, BadUserTableNamesFileAndLineAndOpensNothing) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vuk_bad_table_" + std::to_string(getpid()));
  std::ofstream(path) << "# a table\n82A0 -> A4 A2\n\n82 A2 -> A4 ZZ\n";
  vuk_options o = extended_options();
  const std::string p = path.string();
  o.user_table_path = p.c_str();
  expect_open_fails("uj", "sj", &o, EINVAL, {p + ":4:", "bad hex 'ZZ'"});
  std::filesystem::remove(path);
  expect_open_fails("uj", "sj", &o, ENOENT, {p, "No such file"});
}

TEST(HostConvert, StopsReportTheErrorTheLengthAndTheOffsetSinceOpen) {
  conversion c;
  ASSERT_TRUE(c.open("uj", "sj"));
  // Offsets count every byte consumed since open, over calls.
  EXPECT_EQ(to_hex(convert_once(c, hex("41 42")).out), "41 42");
  host_result r = convert_once(c, hex("43 82 A0 80 44"));
  EXPECT_EQ(to_hex(r.out), "43 A4 A2");
  EXPECT_EQ(r.code, EILSEQ);
  EXPECT_EQ(r.module_err_no, CV_EILSEQ);
  EXPECT_EQ(r.err_len, 1u);
  EXPECT_EQ(r.offset, 5u);
  EXPECT_NE(std::string{c.error().message}.find("80 at byte 5"), std::string::npos)
      << c.error().message;

  // A trail that is not one: the whole character's length.
  r = convert_once(c, hex("82 7F"));
  EXPECT_EQ(r.code, EILSEQ);
  EXPECT_EQ(r.err_len, 2u);
  EXPECT_EQ(r.offset, 5u);

  // A lead at the end: EINVAL, nothing of it consumed.
  r = convert_once(c, hex("41 82"));
  EXPECT_EQ(r.code, EINVAL);
  EXPECT_EQ(r.module_err_no, CV_EINVAL);
  EXPECT_EQ(r.err_len, 1u);
  EXPECT_EQ(r.offset, 6u);
  EXPECT_EQ(c.bytes_consumed(), 6u);

  // Output full.
  std::uint8_t one[1];
  const vuk::host::convert_result cr = c.convert(hex("82 A0"), std::span{one});
  EXPECT_EQ(cr.code, E2BIG);
  EXPECT_EQ(cr.consumed, 0u);
  EXPECT_EQ(c.error().module_err_no, CV_E2BIG);
  EXPECT_EQ(c.error().err_len, 2u);

  // The flush of iconv(3): nothing to do.
  EXPECT_EQ(vuk_convert(c.get(), nullptr, nullptr, nullptr, nullptr), 0u);
}

// A character cut by the end of the input stops with EINVAL, so that a caller reading on carries
// it; where its bytes already show that no character can come of them, module_err_no says it is
// invalid (CV_EILSEQ), which is what it is at the end of the input. The converters, given the
// rest, stop at it with EILSEQ.
TEST(HostConvert, ACutCharacterThatCannotCompleteIsInvalid) {
  struct row {
    const char* to;
    const char* from;
    int extended;
    const char* in;
    std::int64_t module_err_no;
    std::uint64_t err_len;
  };
  const row rows[] = {
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, "41 8F 41", CV_EILSEQ, 2},  // 41 follows no SS3
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, "41 8F A0", CV_EILSEQ, 2},
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, "41 8F A1", CV_EILSEQ, 2},  // a row EUC-JP leaves empty
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, "41 8F B0", CV_EINVAL, 2},
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, "41 8F", CV_EINVAL, 1},
      {"SHIFT_JIS", "EUC-JP", VUK_NAMED, "41 A4", CV_EINVAL, 1},
      {"sj", "uj", VUK_BASIC, "41 8F 41", CV_EILSEQ, 2},
      {"sj", "uj", VUK_BASIC, "41 8F A1", CV_EINVAL, 2},  // the forms' rules take the row
      {"CP932", "uh", VUK_NAMED, "41 8F 41", CV_EILSEQ, 2},
      {"CP932", "uh", VUK_NAMED, "41 8F A1", CV_EINVAL, 2},  // uh takes every SS3 code
      {"UTF-8", "EUC-JP", VUK_NAMED, "41 8F 41", CV_EILSEQ, 2},
      {"UTF-8", "EUC-JP-MS", VUK_NAMED, "41 8F A1", CV_EILSEQ, 2},
      {"UTF-8", "EUC-JP", VUK_NAMED, "41 8F B0", CV_EINVAL, 2},
      {"EUC-JP", "SHIFT_JIS", VUK_NAMED, "41 82", CV_EINVAL, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.from << "->" << r.to << " " << r.in);
    vuk_options o;
    vuk_options_init(&o);
    o.extended = r.extended;
    conversion c;
    ASSERT_TRUE(c.open(r.to, r.from, &o)) << c.error().message;
    const host_result h = convert_once(c, hex(r.in));
    EXPECT_EQ(h.code, EINVAL);
    EXPECT_EQ(h.module_err_no, r.module_err_no);
    EXPECT_EQ(h.err_len, r.err_len);
    EXPECT_EQ(h.offset, 1u);
    const std::string reason = c.error().reason;
    EXPECT_EQ(reason, (r.module_err_no == CV_EILSEQ ? "invalid input "
                                                    : "the input ends inside "
                                                      "the character ") +
                          to_hex(hex(r.in)).substr(3));
    // Carried to the next call with what follows: invalid there, as the converter has it.
    if (r.module_err_no == CV_EILSEQ) {
      bytes_t rest = hex(r.in);
      rest.erase(rest.begin());
      rest.push_back(0xA1);
      const host_result next = convert_once(c, rest);
      EXPECT_EQ(next.code, EILSEQ);
      EXPECT_EQ(next.module_err_no, CV_EILSEQ);
    }
  }
  // A lone SS3 byte of so starts no character: EILSEQ at once.
  conversion so;
  ASSERT_TRUE(so.open("CP932", "so"));
  const host_result h = convert_once(so, hex("41 8F"));
  EXPECT_EQ(h.code, EILSEQ);
  EXPECT_EQ(h.err_len, 1u);
}

TEST(HostConvert, RefusalsArriveAsEilseqWithTheModulesNumber) {
  vuk_options o = extended_options();
  o.subst_policy = SP_REFUSE;
  conversion c;
  ASSERT_TRUE(c.open("uj", "sj", &o));
  const std::uint8_t* in = nullptr;
  const bytes_t text = hex("41 FC FC");  // FC FC: no EUC character, in every area
  in = text.data();
  std::size_t in_left = text.size();
  std::uint8_t buf[8];
  std::uint8_t* out = buf;
  std::size_t out_left = sizeof buf;
  errno = 0;
  EXPECT_EQ(vuk_convert(c.get(), &in, &in_left, &out, &out_left), static_cast<std::size_t>(-1));
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(in_left, 2u);
  EXPECT_EQ(c.error().code, EILSEQ);
  EXPECT_EQ(c.error().module_err_no, CV_EREFUSED);
  EXPECT_EQ(c.error().err_len, 2u);
  EXPECT_EQ(c.error().offset, 1u);
}

TEST(HostConvert, SubstituteOptionsReachTheConverter) {
  const bytes_t unconvertible = hex("41 FC FC 42");
  struct row {
    int extended;
    std::uint32_t policy;
    int subst_char;
    const char* subst_string;
    const char* out;
  };
  const row rows[] = {
      {0, SP_SUB_CHAR, -1, "", nullptr},  // the pair's default byte, whatever it is
      {0, SP_SUB_CHAR, '*', "", "41 2A 42"},
      {1, SP_SUB_CHAR, '*', "", "41 2A 42"},
      {1, SP_SUB_BYTE, '*', "", "41 23 42"},
      {1, SP_SKIP, '*', "", "41 42"},
      {1, SP_SUB_STRING, '*', "\xA2\xA3", "41 A2 A3 42"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.extended << " " << r.policy);
    vuk_options o = rules_options(r.extended);
    if (r.extended) o.subst_policy = r.policy;
    o.subst_char = r.subst_char;
    if (r.extended) o.subst_byte = '#';  // the basic converter has no policy to take it
    std::snprintf(o.subst_string, sizeof o.subst_string, "%s", r.subst_string);
    conversion c;
    ASSERT_TRUE(c.open("uj", "sj", &o));
    const host_result h = convert_once(c, unconvertible);
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.substitutions, 1u);
    if (r.out != nullptr)
      EXPECT_EQ(to_hex(h.out), r.out);
    else
      EXPECT_EQ(h.out.size(), 3u);
  }
}

// The area options reach the records: the bounds and udc_mode by set_udc, and the diversion
// (udc_flag 1 with table_mode 2) by udc_divert.
TEST(HostConvert, UserDefinedAreaOptions) {
  const vuk::host::pair_defaults& p = *vuk::host::find_pair("sj", "uj");
  const bytes_t in_area{p.udc_first_lead, 0x40};
  const auto run = [&](const vuk_options& o, const bytes_t& in) {
    conversion c;
    EXPECT_TRUE(c.open("uj", "sj", &o)) << c.error().message;
    return convert_once(c, in);
  };
  vuk_options o = extended_options();
  o.subst_policy = SP_SKIP;
  host_result r = run(o, in_area);
  EXPECT_EQ(r.out.size(), 3u) << "the default area goes to SS3 rows";
  EXPECT_EQ(r.substitutions, 0u);

  o.udc_divert = 1;
  r = run(o, in_area);
  EXPECT_EQ(to_hex(r.out), "");
  EXPECT_EQ(r.substitutions, 1u);

  // No area at all: the lead is beyond every row.
  o = extended_options();
  o.set_udc = 1;
  o.udc_first_lead = 0xFF;
  o.udc_last_lead = 0x00;
  o.udc_euc_base = p.udc_euc_base;
  o.udc_sjis_base = p.udc_sjis_base;
  r = run(o, in_area);
  EXPECT_EQ(r.substitutions, 1u);

  // udc_mode 1 leaves rows 85 and 86 (lead EB) of sj unconverted.
  o = extended_options();
  EXPECT_EQ(run(o, hex("EB 40")).substitutions, 0u);
  o.set_udc = 1;
  o.udc_first_lead = p.udc_first_lead;
  o.udc_last_lead = p.udc_last_lead;
  o.udc_euc_base = p.udc_euc_base;
  o.udc_sjis_base = p.udc_sjis_base;
  o.udc_mode = 1;
  EXPECT_EQ(run(o, hex("EB 40")).substitutions, 1u);
  EXPECT_EQ(to_hex(run(o, in_area).out), to_hex(run(extended_options(), in_area).out));
}

}  // namespace
#endif  // VUK_HAVE_HOST
