// Opening a conversion builds nothing an earlier open built: every conversion of a pair of names
// reads the pair's one default table, extension block, byte classes and single-byte map, every
// conversion of a code set with UTF-8 the code set's one set of Unicode tables, and a module
// once loaded stays loaded. A caller's table merged over the defaults is the conversion's own
// and leaves the shared table as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/direct_call.h"
#include "tests/host/host_support.h"

namespace vuk::test {
namespace {

using vuk::host::conversion;

// What a conversion reads that is not its own: the records the descriptor points at (or, for a
// conversion with UTF-8, the code set's Unicode tables) and the converter.
struct read_parts {
  const user_conv_table* table = nullptr;
  const std::uint8_t* ext_table = nullptr;
  const std::uint16_t* src_class = nullptr;
  const std::uint16_t* dst_class = nullptr;
  const std::uint8_t* sb_table = nullptr;
  vuk_converter convert = nullptr;
  const vuk::host::unicode_codec* codec = nullptr;
  bool operator==(const read_parts&) const = default;
};

read_parts parts_of(const conversion& c) {
  const vuk::host::direct_call call = vuk::host::direct_call_of(c.get());
  if (call.desc == nullptr) return {.codec = call.codec};
  const conv_desc& d = *call.desc;
  return {d.cs->default_table, d.ext_table, d.src_class, d.dst_class, d.sb_table, call.convert};
}

// The table's record and every entry it holds, as bytes.
std::vector<std::uint8_t> snapshot(const user_conv_table& t) {
  std::uint64_t entries = 0;
  for (int k = 0; k < 6; ++k) entries = std::max(entries, t.first_entry[k] + t.entry_count[k]);
  std::vector<std::uint8_t> bytes(sizeof t + entries * sizeof(user_conv_entry));
  std::memcpy(bytes.data(), &t, sizeof t);
  std::memcpy(bytes.data() + sizeof t, t.entries, entries * sizeof(user_conv_entry));
  return bytes;
}

struct named_pair_names {
  std::string from;
  std::string to;
};

std::vector<named_pair_names> every_named_pair() {
  std::vector<named_pair_names> pairs;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    for (std::size_t j = 0; vuk_code_set_name(j) != nullptr; ++j)
      if (vuk_pair_exists(vuk_code_set_name(j), vuk_code_set_name(i)) &&
          !vuk_pair_through_unicode(vuk_code_set_name(j), vuk_code_set_name(i)))
        pairs.push_back({vuk_code_set_name(i), vuk_code_set_name(j)});
  return pairs;
}

// The first alias of a code set, or its name when it has none.
std::string alias_of(const std::string& name) {
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    if (name == vuk_code_set_name(i)) {
      const std::string aliases = vuk_code_set_aliases(i);
      return aliases.empty() ? name : aliases.substr(0, aliases.find(','));
    }
  return name;
}

TEST(HostSharedTables, EveryOpenOfAPairReadsTheSameTables) {
  const std::vector<named_pair_names> pairs = every_named_pair();
  ASSERT_EQ(pairs.size(), 22u);
  vuk_options rules;
  vuk_options_init(&rules);
  rules.extended = VUK_RULES;
  for (const named_pair_names& p : pairs) {
    SCOPED_TRACE(p.from + "->" + p.to);
    conversion first, again, by_alias, first_rules, again_rules;
    ASSERT_TRUE(first.open(p.to.c_str(), p.from.c_str()));
    ASSERT_TRUE(again.open(p.to.c_str(), p.from.c_str()));
    ASSERT_TRUE(by_alias.open(alias_of(p.to).c_str(), alias_of(p.from).c_str()));
    const read_parts shared = parts_of(first);
    ASSERT_NE(shared.table, nullptr);
    ASSERT_NE(shared.convert, nullptr);
    EXPECT_EQ(parts_of(again), shared);
    EXPECT_EQ(parts_of(by_alias), shared);
    // The forms' rules: no pair table, and the direction's own records, shared the same way.
    ASSERT_TRUE(first_rules.open(p.to.c_str(), p.from.c_str(), &rules));
    ASSERT_TRUE(again_rules.open(p.to.c_str(), p.from.c_str(), &rules));
    EXPECT_EQ(parts_of(first_rules).table, nullptr);
    EXPECT_EQ(parts_of(again_rules), parts_of(first_rules));
  }
}

TEST(HostSharedTables, ACallersTableIsItsOwnAndLeavesTheSharedOneAsItWas) {
  static constexpr char table[] = "41 -> 61\n82A0 refuse\n";
  vuk_options with_table;
  vuk_options_init(&with_table);
  with_table.user_table_text = table;
  with_table.user_table_size = sizeof table - 1;
  const bytes_t text = hex("41 82 A0 82 A2");

  conversion before;
  ASSERT_TRUE(before.open("EUC-JP", "SHIFT_JIS"));
  const read_parts shared = parts_of(before);
  ASSERT_NE(shared.table, nullptr);
  const std::vector<std::uint8_t> shared_bytes = snapshot(*shared.table);
  {
    conversion own, own_again;
    ASSERT_TRUE(own.open("EUC-JP", "SHIFT_JIS", &with_table)) << own.error().message;
    ASSERT_TRUE(own_again.open("EUC-JP", "SHIFT_JIS", &with_table)) << own_again.error().message;
    // Each merged table is the conversion's own; the rest is the pair's.
    EXPECT_NE(parts_of(own).table, shared.table);
    EXPECT_NE(parts_of(own_again).table, parts_of(own).table);
    EXPECT_EQ(parts_of(own).ext_table, shared.ext_table);
    EXPECT_EQ(parts_of(own).convert, shared.convert);
    const host_result mine = convert_once(own, text);
    EXPECT_EQ(to_hex(mine.out), "61");
    EXPECT_EQ(mine.module_err_no, CV_EREFUSED);
    EXPECT_EQ(snapshot(*shared.table), shared_bytes);
    EXPECT_EQ(to_hex(convert_once(before, text).out), "41 A4 A2 A4 A4");
  }
  conversion after;
  ASSERT_TRUE(after.open("EUC-JP", "SHIFT_JIS"));
  EXPECT_EQ(parts_of(after), shared);
  EXPECT_EQ(snapshot(*shared.table), shared_bytes);
  EXPECT_EQ(to_hex(convert_once(after, text).out), "41 A4 A2 A4 A4");
}

TEST(HostSharedTables, ACodeSetsConversionsWithUtf8ReadItsOneSetOfUnicodeTables) {
  const auto codec_of = [](const char* to, const char* from) {
    conversion c;
    EXPECT_TRUE(c.open(to, from)) << from << "->" << to;
    return parts_of(c).codec;
  };
  const vuk::host::unicode_codec* cp932 = codec_of("UTF-8", "CP932");
  ASSERT_NE(cp932, nullptr);
  EXPECT_EQ(codec_of("CP932", "UTF-8"), cp932);
  EXPECT_EQ(codec_of("utf8", "Windows-31J"), cp932);
  // Another repertoire in the same bytes has tables of its own.
  const vuk::host::unicode_codec* euc_jp = codec_of("UTF-8", "EUC-JP");
  const vuk::host::unicode_codec* euc_jp_ms = codec_of("UTF-8", "EUC-JP-MS");
  EXPECT_NE(euc_jp, nullptr);
  EXPECT_NE(euc_jp, euc_jp_ms);
  EXPECT_EQ(codec_of("EUC-JP-MS", "UTF-8"), euc_jp_ms);
  EXPECT_EQ(codec_of("UTF-8", "UTF-8"), nullptr);
}

// Threads that open, convert and close at once (the first opens of the process among them, when
// the test runs alone) each find what the others built, and convert as one thread does.
TEST(HostSharedTables, ThreadsOpeningAtOnceShareWhatIsBuilt) {
  static constexpr char table[] = "41 -> 61\n";
  vuk_options with_table;
  vuk_options_init(&with_table);
  with_table.user_table_text = table;
  with_table.user_table_size = sizeof table - 1;
  struct open_case {
    const char* from;
    const char* to;
    const vuk_options* options;
    const char* in;
    const char* out;
  };
  const open_case cases[] = {
      {"SHIFT_JIS", "EUC-JP", nullptr, "41 82 A0", "41 A4 A2"},
      {"CP932", "EUC-JP-MS", nullptr, "87 40", "AD A1"},
      {"EUC-JP", "SHIFT_JIS", nullptr, "A4 A2 0A", "82 A0 0A"},
      {"SHIFT_JIS", "EUC-JP", &with_table, "41 82 A0", "61 A4 A2"},
      {"EUC-JP-MS", "UTF-8", nullptr, "A4 A2", "E3 81 82"},
      {"UTF-8", "CP932", nullptr, "E3 81 82", "82 A0"},
  };
  constexpr std::size_t threads = 8;
  constexpr std::size_t rounds = 40;
  std::vector<std::vector<read_parts>> seen(threads);
  std::vector<std::string> failures(threads);
  std::vector<std::thread> running;
  for (std::size_t t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      for (std::size_t r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < std::size(cases); ++i) {
          const open_case& k = cases[(i + t) % std::size(cases)];  // each thread its own order
          conversion c;
          if (!c.open(k.to, k.from, k.options)) {
            failures[t] = std::string{"open: "} + c.error().message;
            return;
          }
          if (r == 0) seen[t].push_back(parts_of(c));
          const std::string got = to_hex(convert_once(c, hex(k.in)).out);
          if (got != k.out) {
            failures[t] = std::string{k.from} + "->" + k.to + ": " + got;
            return;
          }
        }
    });
  for (std::thread& t : running) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const open_case& k = cases[i];
    SCOPED_TRACE(std::string{k.from} + "->" + k.to);
    conversion c;
    ASSERT_TRUE(c.open(k.to, k.from, k.options));
    const read_parts here = parts_of(c);
    for (std::size_t t = 0; t < threads; ++t) {
      ASSERT_EQ(seen[t].size(), std::size(cases));
      const read_parts& there =
          seen[t][(i + std::size(cases) - t % std::size(cases)) % std::size(cases)];
      if (k.options != nullptr) {  // a merged table is each conversion's own
        EXPECT_EQ(there.ext_table, here.ext_table);
        EXPECT_EQ(there.convert, here.convert);
      } else {
        EXPECT_EQ(there, here);
      }
    }
  }
}

#ifdef VUK_MISBEHAVING_MODULE_PATH
// A module not linked into this program: after its last conversion closes it stays loaded, so
// that the next open only finds its converter (loading it again maps, relocates and initialises
// it anew).
TEST(HostSharedTables, AModuleStaysLoadedAfterItsLastConversionCloses) {
  vuk_options o;
  vuk_options_init(&o);
  o.extended = VUK_BASIC;  // the misbehaving module has basic converters only
  o.module_path = VUK_MISBEHAVING_MODULE_PATH;
  vuk_converter first = nullptr;
  {
    conversion c;
    ASSERT_TRUE(c.open("uj", "sj", &o)) << c.error().message;
    first = parts_of(c).convert;
  }
  void* still = dlopen(VUK_MISBEHAVING_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still != nullptr) dlclose(still);
  conversion again;
  ASSERT_TRUE(again.open("uj", "sj", &o)) << again.error().message;
  EXPECT_EQ(parts_of(again).convert, first);
}
#endif

}  // namespace
}  // namespace vuk::test
