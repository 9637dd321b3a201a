// The host's default tables, through the module's basic and extended converters: names and
// pairs, single bytes and kana, every extension-list entry, the user-defined area of every pair
// both ways, and the generated files against their generator.
#if defined(VUK_HAVE_HOST) && defined(VUK_HAVE_BUILDERS)
#include "host/default_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "frame/ext_map_builder.h"
#include "host/pair_table.h"
#include "tests/support/vuk_test.h"
#include "usertable/table_builder.h"

namespace {

using vuk::frame::ext_entry;
using vuk::frame::ext_list;
using vuk::frame::ext_pair;
using vuk::host::pair_defaults;
using vuk::test::bytes_t;
using vuk::test::to_hex;

const std::map<std::string, vuk_converter, std::less<>>& exports() {
  static const std::map<std::string, vuk_converter, std::less<>> table{
#define VUK_CONVERTER(name, ordinal) {#name, &name},
#include "vuk_exports.inc"
#undef VUK_CONVERTER
  };
  return table;
}

vuk_converter basic(const pair_defaults& p) { return exports().at(p.basic_export); }
vuk_converter extended(const pair_defaults& p) { return exports().at(p.extended_export); }

// The two converters of a direction; the extended one runs with no user table and substitutes
// with subst_char, so on the default tables it must give what its basic twin gives.
using converter_of = vuk_converter (*)(const pair_defaults&);
constexpr std::pair<const char*, converter_of> variants[] = {{"basic", basic},
                                                             {"extended", extended}};

std::string where(const char* variant, const pair_defaults& p, const bytes_t& code) {
  return std::string(variant) + " " + p.from + " -> " + p.to + ", " + to_hex(code);
}

const pair_defaults& reverse(const pair_defaults& p) {
  const pair_defaults* r = vuk::host::find_pair(p.to, p.from);
  EXPECT_NE(r, nullptr) << p.from << " -> " << p.to;
  return *r;
}

// A descriptor filled from the defaults of a direction, as a host fills it. With
// `with_lists` false the block holds the layout with every list empty.
struct default_desc {
  std::vector<std::uint8_t> block;
  cs_attr attr{};
  cs_info cs{};
  udc_map udc{};
  conv_option option{};  // the extended converters: no user table, subst_char for the rest
  conv_desc desc{};

  explicit default_desc(const pair_defaults& p, bool with_lists = true) {
    desc.src_class = vuk::host::find_code_set(p.from)->byte_class;
    desc.dst_class = vuk::host::find_code_set(p.to)->byte_class;
    desc.sb_table = p.sb_table;
    desc.subst_char = p.subst_char;
    attr = {p.udc_first_lead, p.udc_last_lead};
    cs.cs_attr = &attr;
    udc.udc_mode = p.udc_mode;
    udc.udc_euc_base = p.udc_euc_base;
    udc.udc_sjis_base = p.udc_sjis_base;
    desc.udc = &udc;
    desc.cs = &cs;
    option.subst_policy = SP_SUB_CHAR;
    desc.option = &option;
    if (p.has_ext) {
      std::vector<vuk::frame::ext_list_entries> lists;
      if (with_lists)
        for (const vuk::host::ext_list_defaults& l : p.ext_lists)
          lists.push_back({l.list, l.entries});
      vuk::frame::ext_build_result built = vuk::frame::build_ext_block(p.ext, lists);
      EXPECT_EQ(built.error, "") << p.from << " -> " << p.to;
      block = std::move(built.block);
      desc.ext_table = block.data();
    }
  }
};

struct outcome {
  std::uint64_t result;
  bytes_t out;
  std::int64_t err_no;
  bool operator==(const outcome&) const = default;
};

outcome convert(vuk_converter f, default_desc& d, const bytes_t& in) {
  bytes_t input = in;
  std::array<std::uint8_t, 8> out{};
  std::uint8_t* ip = input.data();
  std::uint8_t* op = out.data();
  std::uint32_t in_left = static_cast<std::uint32_t>(input.size());
  std::uint32_t out_left = out.size();
  d.desc.err_no = 0;
  const std::uint64_t r = f(&d.desc, &ip, &in_left, &op, &out_left);
  return {r, bytes_t(out.data(), op), r == VUK_CONV_FAILED ? d.desc.err_no : 0};
}

bool shift_jis(const char* name) { return vuk::host::find_code_set(name)->shift_jis_family; }

std::vector<std::uint8_t> sjis_trails() {
  std::vector<std::uint8_t> t;
  for (unsigned b = 0x40; b <= 0xFC; ++b)
    if (b != 0x7F) t.push_back(static_cast<std::uint8_t>(b));
  return t;
}

TEST(DefaultTables, NamesFindTheirForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"sj", "sj"},       {"SJ", "sj"},    {"Shift_JIS", "sj"},   {"sjis", "sj"},
      {"MS_Kanji", "sj"}, {"cp932", "ms"}, {"WINDOWS-31J", "ms"}, {"ms", "ms"},
      {"euc-jp", "uj"},   {"eucJP", "uj"}, {"eucJP-ms", "uj"},    {"so", "so"},
      {"uh", "uh"},       {"SH", "sh"},
  };
  for (const auto& [name, form] : cases) {
    const vuk::host::named_code_set* c = vuk::host::find_named_code_set(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_STREQ(c->form->name, form) << name;
  }
  EXPECT_EQ(vuk::host::find_code_set("SJIS"), nullptr);  // the forms answer to short names only
  EXPECT_EQ(vuk::host::code_sets().size(), 6u);
  // Every pair of names has a record, converted by a module direction between its forms'
  // families.
  for (const vuk::host::named_pair& p : vuk::host::named_pairs()) {
    const auto* from = vuk::host::find_named_code_set(p.from);
    const auto* to = vuk::host::find_named_code_set(p.to);
    ASSERT_TRUE(from != nullptr && to != nullptr) << p.from << " " << p.to;
    EXPECT_EQ(vuk::host::find_named_pair(*from, *to), &p);
    EXPECT_STREQ(p.conversion.from, from->form->name);
    EXPECT_EQ(vuk::host::find_code_set(p.conversion.to)->shift_jis_family,
              to->form->shift_jis_family);
  }
}

// Sixteen directions, each with both converters in the module and a reverse, between the two
// families; none between sh and uh.
TEST(DefaultTables, SixteenDirectionsOfEightPairs) {
  ASSERT_EQ(vuk::host::pairs().size(), 16u);
  std::set<std::string> seen;
  for (const pair_defaults& p : vuk::host::pairs()) {
    EXPECT_TRUE(seen.insert(std::string(p.from) + p.to).second) << p.from << p.to;
    EXPECT_EQ(vuk::host::find_pair(p.from, p.to), &p);
    EXPECT_NE(shift_jis(p.from), shift_jis(p.to)) << p.from << p.to;
    EXPECT_EQ(std::string(p.basic_export), std::string("vukb") + p.from + p.to);
    EXPECT_EQ(std::string(p.extended_export), std::string("vuke") + p.from + p.to);
    EXPECT_TRUE(exports().contains(p.basic_export));
    EXPECT_TRUE(exports().contains(p.extended_export));
    reverse(p);
  }
  EXPECT_EQ(vuk::host::find_pair("sh", "uh"), nullptr);
  EXPECT_EQ(vuk::host::find_pair("uh", "sh"), nullptr);
  EXPECT_EQ(vuk::host::find_pair("SJ", "UJ"), nullptr);  // short names exactly
}

// Every byte as a one-byte input, in every direction: ASCII unchanged, a kana byte to SS2 and
// back, the C1 bytes of an EUC source substituted, and every byte that starts no character
// refused.
TEST(DefaultTables, SingleBytesAndKanaInEveryDirection) {
  for (const pair_defaults& p : vuk::host::pairs()) {
    default_desc d(p);
    const bool from_sjis = shift_jis(p.from);
    for (const auto& [variant, pick] : variants) {
      const vuk_converter f = pick(p);
      for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        SCOPED_TRACE(where(variant, p, {byte}));
        if (b <= 0x7F) {
          EXPECT_EQ(convert(f, d, {byte}), (outcome{0, {byte}, 0}));
        } else if (b >= 0xA1 && b <= 0xDF) {
          const outcome kana = convert(f, d, from_sjis ? bytes_t{byte} : bytes_t{0x8E, byte});
          EXPECT_EQ(kana, (outcome{0, from_sjis ? bytes_t{0x8E, byte} : bytes_t{byte}, 0}));
        }
        const bool c1 = (b >= 0x80 && b <= 0x8D) || (b >= 0x90 && b <= 0x9F);
        if (!from_sjis && c1) {
          EXPECT_EQ(convert(f, d, {byte}), (outcome{1, {p.subst_char}, 0}));
        }
        const bool starts_nothing =
            from_sjis ? b == 0x80 || b == 0xA0 || b >= 0xFD : b == 0xA0 || b == 0xFF;
        if (starts_nothing) {
          EXPECT_EQ(convert(f, d, {byte, 0xA1}), (outcome{VUK_CONV_FAILED, {}, CV_EILSEQ}));
        }
      }
      // The byte after SS2 must be a kana byte of the Shift-JIS target.
      const std::uint8_t not_kana[] = {0xA0, 0xE0, 0xFE};
      for (std::uint8_t k : not_kana) {
        if (from_sjis) break;
        EXPECT_EQ(convert(f, d, {0x8E, k}), (outcome{VUK_CONV_FAILED, {}, CV_EILSEQ}))
            << where(variant, p, {0x8E, k});
      }
    }
  }
}

bytes_t key_input(ext_pair pair, const ext_list& list, const ext_entry& e) {
  if (pair == ext_pair::uj_ms &&
      list.offset == vuk::frame::ext_layout::uj_ms_from_three_byte.offset)
    return {0x8F, e.key1, e.key2};
  return {e.key1, e.key2};
}

outcome listed_outcome(const pair_defaults& p, const ext_list& list, const ext_entry& e) {
  if (list.entry_size == 2) return {1, {p.subst_char}, 0};
  if (p.ext == ext_pair::ms_uj && list.offset == vuk::frame::ext_layout::ms_uj_to_three_byte.offset)
    return {0, {0x8F, e.out1, e.out2}, 0};
  return {0, {e.out1, e.out2}, 0};
}

// Each list fits its room with the entry that ends the last run, the block builds, and every
// entry is reached: with the default block the converter gives what the entry says, with the
// lists empty it gives something else.
TEST(DefaultTables, EveryListEntryDecidesItsCharacter) {
  int entries = 0;
  for (const pair_defaults& p : vuk::host::pairs()) {
    if (!p.has_ext) {
      EXPECT_TRUE(p.ext_lists.empty());
      continue;
    }
    EXPECT_EQ(p.ext_lists.size(), vuk::frame::ext_pair_lists(p.ext).size());
    default_desc with(p);
    default_desc without(p, false);
    for (const vuk::host::ext_list_defaults& l : p.ext_lists) {
      EXPECT_LT(l.entries.size(), l.list.room);
      for (const ext_entry& e : l.entries) {
        const bytes_t in = key_input(p.ext, l.list, e);
        const outcome listed = listed_outcome(p, l.list, e);
        for (const auto& [variant, pick] : variants) {
          SCOPED_TRACE(where(variant, p, in));
          EXPECT_EQ(convert(pick(p), with, in), listed);
          EXPECT_NE(convert(pick(p), without, in), listed);
        }
        ++entries;
      }
    }
  }
  EXPECT_GT(entries, 0);
}

// The half rows of the default area that each direction's edge test drops (docs/codesets.md):
// from sj, SS3 row 0xFE belongs to the first half of lead 0xFC, so lead 0xF9's second half,
// which the area would send there, is left out.
std::optional<std::pair<std::uint8_t, bool>> dropped_half_row(const pair_defaults& p) {
  if (std::string(p.from) == "sj" && std::string(p.to) == "uj") return std::pair{0xF9, true};
  return std::nullopt;
}

// Every character of a Shift-JIS default area converts and comes back through the reverse
// converter, except the half rows its edge test drops, which are substituted.
TEST(DefaultTables, ShiftJisAreaRoundTrips) {
  int pairs_seen = 0;
  for (const pair_defaults& p : vuk::host::pairs()) {
    if (!shift_jis(p.from)) continue;
    ++pairs_seen;
    ASSERT_LE(p.udc_first_lead, p.udc_last_lead) << p.from << " -> " << p.to;
    const pair_defaults& r = reverse(p);
    default_desc there(p);
    default_desc back(r);
    const auto dropped = dropped_half_row(p);
    for (const auto& [variant, pick] : variants) {
      int kept = 0;
      for (unsigned lead = p.udc_first_lead; lead <= p.udc_last_lead; ++lead) {
        for (std::uint8_t trail : sjis_trails()) {
          const bytes_t code{static_cast<std::uint8_t>(lead), trail};
          SCOPED_TRACE(where(variant, p, code));
          const outcome o = convert(pick(p), there, code);
          if (dropped && dropped->first == lead && dropped->second == (trail >= 0x9F)) {
            EXPECT_EQ(o, (outcome{1, {p.subst_char}, 0}));
            continue;
          }
          ASSERT_EQ(o.result, 0u);
          const std::uint8_t key = o.out.size() == 3 ? o.out[1] : o.out[0];
          EXPECT_TRUE(key >= r.udc_first_lead && key <= r.udc_last_lead);
          EXPECT_EQ(convert(pick(r), back, o.out), (outcome{0, code, 0}));
          ++kept;
        }
      }
      EXPECT_EQ(kept, (p.udc_last_lead - p.udc_first_lead + 1) * 188 - (dropped ? 94 : 0))
          << variant << " " << p.from << " -> " << p.to;
    }
  }
  EXPECT_EQ(pairs_seen, 8);
}

// Every character of an EUC default area (two-byte rows, or SS3 rows from uj) converts to
// Shift-JIS and comes back.
TEST(DefaultTables, EucAreaRoundTrips) {
  int pairs_seen = 0;
  for (const pair_defaults& p : vuk::host::pairs()) {
    if (shift_jis(p.from)) continue;
    ++pairs_seen;
    ASSERT_LE(p.udc_first_lead, p.udc_last_lead) << p.from << " -> " << p.to;
    const pair_defaults& r = reverse(p);
    default_desc there(p);
    default_desc back(r);
    const bool ss3 = std::string(p.from) == "uj";
    for (const auto& [variant, pick] : variants) {
      for (unsigned row = p.udc_first_lead; row <= p.udc_last_lead; ++row) {
        for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
          bytes_t code{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(cell)};
          if (ss3) code.insert(code.begin(), 0x8F);
          SCOPED_TRACE(where(variant, p, code));
          const outcome o = convert(pick(p), there, code);
          ASSERT_EQ(o.result, 0u);
          ASSERT_EQ(o.out.size(), 2u);
          EXPECT_TRUE(o.out[0] >= r.udc_first_lead && o.out[0] <= r.udc_last_lead);
          EXPECT_EQ(convert(pick(r), back, o.out), (outcome{0, code, 0}));
        }
      }
    }
  }
  EXPECT_EQ(pairs_seen, 8);
}

// Two tables alike field by field, slot by slot and entry by entry.
void expect_same_table(const user_conv_table& have, const vuk::usertable::built_table& want_built) {
  const user_conv_table& want = *want_built.get();
  EXPECT_EQ(have.reserved, want.reserved);
  EXPECT_EQ(have.kind_flags, want.kind_flags);
  EXPECT_EQ(have.reserved_a, want.reserved_a);
  EXPECT_EQ(have.reserved_b, want.reserved_b);
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(have.first_entry[k], want.first_entry[k]) << "kind " << k;
    EXPECT_EQ(have.entry_count[k], want.entry_count[k]) << "kind " << k;
    for (std::size_t b = 0; b < 256; ++b)
      ASSERT_EQ(have.char_index[k][b], want.char_index[k][b]) << "kind " << k << " slot " << b;
  }
  for (std::size_t i = 0; i < want_built.entry_count(); ++i) {
    const user_conv_entry& h = have.entries[i];
    const user_conv_entry& w = want.entries[i];
    ASSERT_EQ(to_hex({&h.reserved, sizeof h}), to_hex({&w.reserved, sizeof w})) << "entry " << i;
  }
}

vuk::usertable::source_family family_of(const vuk::host::named_pair& pair) {
  return vuk::host::find_code_set(pair.conversion.from)->shift_jis_family
             ? vuk::usertable::source_family::shift_jis
             : vuk::usertable::source_family::euc;
}

// Each pair's generated default table is, field by field and slot by slot, the one the table
// builder makes of the pair's entries and refused runs: the converters read it in its place.
TEST(DefaultTables, GeneratedPairTablesAreTheBuildersOwn) {
  for (const vuk::host::named_pair& pair : vuk::host::named_pairs()) {
    SCOPED_TRACE(std::string{pair.from} + "->" + pair.to);
    const vuk::usertable::table_build_result built =
        vuk::usertable::build_user_table(family_of(pair), vuk::host::default_table_entries(pair));
    ASSERT_TRUE(built.table) << built.error;
    expect_same_table(*vuk::host::default_pair_table(pair), *built.table);
  }
}

// What the host calls no character of the source, at a refusal, is exactly what the pair's
// default entries refuse (its entries of the refuse kind and the codes of its refused runs):
// every code of one and two bytes, and every three-byte code after the first two bytes of each
// refused three-byte code and of their neighbours; no empty or four-byte code.
TEST(DefaultTables, RefusedAsNoCharacterIsWhatTheDefaultEntriesRefuse) {
  for (const vuk::host::named_pair& pair : vuk::host::named_pairs()) {
    SCOPED_TRACE(std::string{pair.from} + "->" + pair.to);
    // By a packed key (length, then the bytes), not by the bytes: GCC 12's bounds check at -O3
    // follows a set of vectors' compare into lengths no code has.
    const auto key = [](const bytes_t& code) {
      std::uint32_t k = static_cast<std::uint32_t>(code.size()) << 24;
      for (std::size_t i = 0; i < code.size() && i < 3; ++i)
        k |= std::uint32_t{code[i]} << (16 - 8 * i);
      return k;
    };
    std::set<std::uint32_t> refused;
    bytes_t first_refused;
    std::set<std::pair<std::uint8_t, std::uint8_t>> heads_of_three{
        {0x8F, 0xA1}, {0x8F, 0xFE}, {0x81, 0x40}};
    for (const vuk::usertable::table_entry& e : vuk::host::default_table_entries(pair))
      if (e.kind == UT_REFUSE) {
        if (refused.empty()) first_refused = e.src;
        refused.insert(key(e.src));
        if (e.src.size() == 3)
          for (int d : {-1, 0, 1})
            heads_of_three.insert({e.src[0], static_cast<std::uint8_t>(e.src[1] + d)});
      }
    ASSERT_FALSE(refused.empty());
    std::size_t mismatches = 0;
    const auto check = [&](const bytes_t& code) {
      const bool expected = refused.count(key(code)) != 0;
      if (vuk::host::default_table_refuses(pair, code) != expected && ++mismatches <= 5)
        ADD_FAILURE() << to_hex(code) << (expected ? " not refused" : " refused");
    };
    for (unsigned a = 0; a < 256; ++a) {
      check({static_cast<std::uint8_t>(a)});
      for (unsigned b = 0; b < 256; ++b)
        check({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
    }
    for (const auto& [first, second] : heads_of_three)
      for (unsigned c = 0; c < 256; ++c) check({first, second, static_cast<std::uint8_t>(c)});
    EXPECT_FALSE(vuk::host::default_table_refuses(pair, {}));
    bytes_t longer = first_refused;
    longer.resize(4, longer.back());
    EXPECT_FALSE(vuk::host::default_table_refuses(pair, longer)) << to_hex(longer);
    EXPECT_EQ(mismatches, 0u);
  }
}

// A caller's table merged over the generated default table is the table the builder makes of
// the default entries, less those the caller's replace, and the caller's: overriding the first,
// the middle and the last default entry and a refused code, and adding a character of each
// source kind; and none at all.
TEST(DefaultTables, CallersTableOverTheDefaultsIsTheBuildersMerge) {
  using vuk::usertable::table_entry;
  for (const vuk::host::named_pair& pair : vuk::host::named_pairs()) {
    SCOPED_TRACE(std::string{pair.from} + "->" + pair.to);
    const std::vector<table_entry> defaults = vuk::host::default_table_entries(pair);
    ASSERT_FALSE(defaults.empty());
    const bool shift_jis = family_of(pair) == vuk::usertable::source_family::shift_jis;
    std::vector<bytes_t> sources{defaults.front().src, defaults[defaults.size() / 2].src,
                                 defaults.back().src};
    for (const table_entry& d : defaults)
      if (d.kind == UT_REFUSE) {
        sources.push_back(d.src);
        break;
      }
    const std::vector<bytes_t> one_of_each_kind =
        shift_jis ? std::vector<bytes_t>{{0x41}, {0xB1}, {0x88, 0x9F}}
                  : std::vector<bytes_t>{{0x41}, {0x8E, 0xB1}, {0xB0, 0xA1}, {0x8F, 0xB0, 0xA1}};
    sources.insert(sources.end(), one_of_each_kind.begin(), one_of_each_kind.end());
    std::vector<table_entry> caller;
    for (const bytes_t& src : sources)
      if (std::none_of(caller.begin(), caller.end(),
                       [&](const table_entry& e) { return e.src == src; }))
        caller.push_back({src,
                          caller.size() % 2 == 0 ? std::uint8_t{UT_DOUBLE} : std::uint8_t{UT_DROP},
                          {0xA4, 0xA2}});

    for (const std::span<const table_entry> over :
         {std::span<const table_entry>{caller}, std::span<const table_entry>{}}) {
      std::vector<table_entry> merged;
      for (const table_entry& d : defaults)
        if (std::none_of(over.begin(), over.end(),
                         [&](const table_entry& e) { return e.src == d.src; }))
          merged.push_back(d);
      merged.insert(merged.end(), over.begin(), over.end());
      const vuk::usertable::table_build_result want =
          vuk::usertable::build_user_table(family_of(pair), merged);
      ASSERT_TRUE(want.table) << want.error;
      const vuk::host::pair_table_result have =
          vuk::host::build_pair_table(*vuk::host::find_code_set(pair.conversion.from),
                                      vuk::host::default_pair_table(pair), over);
      ASSERT_TRUE(have.table) << have.error;
      SCOPED_TRACE(over.size());
      expect_same_table(*have.table->get(), *want.table);
    }
  }
}

// The caller's entries are checked as the builder checks them, and a refusal names the entry by
// its place in the caller's table.
TEST(DefaultTables, CallersEntriesOverTheDefaultsAreChecked) {
  const vuk::host::named_pair& pair = vuk::host::named_pairs()[0];
  const std::vector<vuk::usertable::table_entry> caller{{{0x41}, UT_SINGLE, {0x61}},
                                                        {{0x42}, 9, {0x62}}};
  const vuk::host::pair_table_result r = vuk::host::build_pair_table(
      *vuk::host::find_code_set(pair.conversion.from), vuk::host::default_pair_table(pair), caller);
  EXPECT_FALSE(r.table);
  EXPECT_EQ(r.error, "entry 1 (source 42): unknown kind 9, kinds are 1 to 7");
}

// The committed generated files and the generated parts of docs/codesets.md are what
// the generator makes of the committed dumps and of this build's converters.
TEST(DefaultTables, GeneratedFilesAreUpToDate) {
  if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
#ifdef VUK_MODULE_PRELOAD
  const std::string preload = "LD_PRELOAD=" VUK_MODULE_PRELOAD " ASAN_OPTIONS=detect_leaks=0 ";
#else
  const std::string preload;
#endif
  const std::string command =
      preload + "python3 " VUK_CONVERTER_SOURCE_DIR
                "/../tools/gen_default_tables.py --check --module '" VUK_MODULE_PATH "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
#endif
