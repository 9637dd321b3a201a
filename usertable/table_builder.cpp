// Builds user conversion tables whose every index slot is safe to read.
//
// The lookups trust the index: the single-byte lookup compares only src[0] of the entry a slot
// names, so a slot left at 0 would hit whenever entries[0] happened to start with that byte. Two
// sentinel entries therefore stand in front of all others, one starting with 0x00 and one with
// 0xFF; a slot without an entry names the one that differs from its byte. Being below
// first_entry of every kind, the sentinels also end the kana, double-byte and three-byte lookups
// at their lower-bound test and never cut a slice short in the scan for a slice's end.
#include "usertable/table_builder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>

namespace vuk::usertable {

namespace {

constexpr std::uint64_t SENTINEL_LOW = 0;   // src 00 00 00
constexpr std::uint64_t SENTINEL_HIGH = 1;  // src FF FF FF
constexpr std::uint64_t SENTINELS = 2;

constexpr std::uint64_t miss_slot(unsigned b) { return b == 0 ? SENTINEL_HIGH : SENTINEL_LOW; }

// Source kinds, in the order their groups stand in `entries`.
constexpr std::array<int, 4> source_kinds{UT_SINGLE, UT_KANA, UT_DOUBLE, UT_TRIPLE};

constexpr bool in(unsigned b, unsigned lo, unsigned hi) { return b - lo <= hi - lo; }
constexpr bool sjis_lead(unsigned b) { return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC); }
constexpr bool sjis_kana(unsigned b) { return in(b, 0xA1, 0xDF); }
constexpr bool sjis_trail(unsigned b) { return in(b, 0x40, 0xFC) && b != 0x7F; }
constexpr bool euc_byte(unsigned b) { return in(b, 0xA1, 0xFE); }

struct classified {
  int kind = 0;               // the source kind, 0 when malformed
  const char* why = nullptr;  // for a malformed source
};

classified classify(source_family family, const std::vector<std::uint8_t>& s) {
  if (s.empty()) return {0, "an empty source"};
  const unsigned b0 = s[0];
  if (family == source_family::shift_jis) {
    if (s.size() == 1) {
      if (sjis_lead(b0)) return {0, "a lead byte without its trail"};
      return {sjis_kana(b0) ? UT_KANA : UT_SINGLE};
    }
    if (s.size() == 2) {
      if (!sjis_lead(b0)) return {0, "not a Shift-JIS lead byte first"};
      if (!sjis_trail(s[1])) return {0, "a trail byte outside 40-FC or 7F"};
      return {UT_DOUBLE};
    }
    return {0, "more than two bytes for a Shift-JIS character"};
  }
  if (s.size() == 1) {
    if (b0 == 0x8E || b0 == 0x8F || euc_byte(b0)) return {0, "a multi-byte start alone"};
    return {UT_SINGLE};
  }
  if (s.size() == 2) {
    if (b0 == 0x8E)
      return in(s[1], 0xA1, 0xDF) ? classified{UT_KANA}
                                  : classified{0, "SS2 not followed by a kana byte A1-DF"};
    if (euc_byte(b0) && euc_byte(s[1])) return {UT_DOUBLE};
    return {0, "not two EUC bytes A1-FE"};
  }
  if (s.size() == 3) {
    if (b0 == 0x8F && euc_byte(s[1]) && euc_byte(s[2])) return {UT_TRIPLE};
    return {0, "not SS3 followed by two EUC bytes A1-FE"};
  }
  return {0, "more than three bytes for an EUC character"};
}

// The bytes an entry of `kind` writes; the table's source family fixes the target's.
std::size_t writes(source_family family, std::uint8_t kind) {
  const bool euc_target = family == source_family::shift_jis;
  switch (kind) {
  case UT_SINGLE:
  case UT_SINGLE_X:
    return 1;
  case UT_KANA:
    return euc_target ? 2 : 1;
  case UT_DOUBLE:
    return 2;
  case UT_TRIPLE:
    return euc_target ? 3 : 0;  // a Shift-JIS target rejects it when it is met
  default:
    return 0;
  }
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  for (const std::uint8_t b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", b);
    s += buf;
  }
  return s;
}

std::string describe(std::size_t position, const table_entry& e) {
  return "entry " + std::to_string(position) + " (source " + hex(e.src) + ")";
}

// The byte an index of the source kind is keyed by, and the one the slice is sorted by.
std::uint8_t index_key(source_family family, int kind, const user_conv_entry& e) {
  const bool after_prefix = kind == UT_TRIPLE || (kind == UT_KANA && family == source_family::euc);
  return after_prefix ? e.src[1] : e.src[0];
}
std::uint8_t sort_key(int kind, const user_conv_entry& e) {
  return kind == UT_TRIPLE ? e.src[2] : e.src[1];
}

// The lookups' index for each source kind: Shift-JIS kana share the single-byte index.
int index_of(source_family family, int kind) {
  return kind == UT_KANA && family == source_family::shift_jis ? UT_SINGLE : kind;
}

std::uint8_t flag_of(int kind) { return static_cast<std::uint8_t>(1u << (kind - 1)); }

// The entries of each source kind, indexed by the kind.
using kind_groups = std::array<std::vector<user_conv_entry>, 6>;

// The order of a group: leads ascending, each lead's slice ascending by its second key.
// Within a kind the two keys are the whole source, so sources are in one order only.
bool before(source_family family, int kind, const user_conv_entry& a, const user_conv_entry& b) {
  const std::uint8_t ka = index_key(family, kind, a), kb = index_key(family, kind, b);
  return ka != kb ? ka < kb : sort_key(kind, a) < sort_key(kind, b);
}

// Checks the given entries and files each under the kind of its source, in the order given;
// the reason for the first that is refused, or nothing.
std::string group_entries(source_family family, std::span<const table_entry> given,
                          kind_groups& by_kind) {
  std::map<std::uint32_t, std::size_t> seen;  // source -> its position
  for (std::size_t i = 0; i < given.size(); ++i) {
    const table_entry& g = given[i];
    const auto refuse = [&](const std::string& why) { return describe(i, g) + ": " + why; };
    if (g.kind == 0 || g.kind > UT_DROP)
      return refuse("unknown kind " + std::to_string(g.kind) + ", kinds are 1 to 7");
    const classified c = classify(family, g.src);
    if (c.kind == 0) return refuse(std::string("malformed source: ") + c.why);
    if (g.dst.size() > 3) return refuse(std::to_string(g.dst.size()) + " output bytes, at most 3");
    if (g.dst.size() < writes(family, g.kind))
      return refuse("kind " + std::to_string(g.kind) + " writes " +
                    std::to_string(writes(family, g.kind)) + " bytes, " +
                    std::to_string(g.dst.size()) + " given");
    const auto [at, fresh] = seen.emplace(source_key(g.src), i);
    if (!fresh) return refuse("same source as entry " + std::to_string(at->second));

    user_conv_entry e{};
    std::copy(g.src.begin(), g.src.end(), e.src);
    e.kind = g.kind;
    std::copy(g.dst.begin(), g.dst.end(), e.dst);
    by_kind[static_cast<std::size_t>(c.kind)].push_back(e);
  }
  return {};
}

// Lays out groups, each in its order, into a table: the sentinels, then the groups of the
// source kinds, and every index slot.
void lay_out(source_family family, const kind_groups& by_kind, user_conv_table& t,
             std::vector<user_conv_entry>& entries) {
  std::size_t count = SENTINELS;
  for (const auto& group : by_kind) count += group.size();
  entries.reserve(count);
  entries.push_back({0, {0x00, 0x00, 0x00}, 0, {0, 0, 0}});
  entries.push_back({0, {0xFF, 0xFF, 0xFF}, 0, {0, 0, 0}});
  t.entry_count[0] = SENTINELS;
  for (auto& index : t.char_index)
    for (unsigned b = 0; b < 256; ++b) index[b] = miss_slot(b);

  for (const int kind : source_kinds) {
    const auto& group = by_kind[static_cast<std::size_t>(kind)];
    const std::uint64_t first = entries.size();
    t.first_entry[kind] = first;
    t.entry_count[kind] = group.size();
    if (!group.empty()) t.kind_flags = static_cast<std::uint8_t>(t.kind_flags | flag_of(kind));
    std::uint64_t* index = t.char_index[index_of(family, kind)];
    for (std::size_t k = group.size(); k-- > 0;)
      index[index_key(family, kind, group[k])] = first + k;  // backwards: the run's first wins
    entries.insert(entries.end(), group.begin(), group.end());
  }
  // The unused slot 2 sits between the single-byte and kana groups, empty.
  t.first_entry[UT_SINGLE_X] = t.first_entry[UT_KANA];
  t.entries = entries.data();
}

}  // namespace

table_build_result build_user_table(source_family family, std::span<const table_entry> given) {
  kind_groups by_kind;
  if (std::string why = group_entries(family, given, by_kind); !why.empty())
    return {nullptr, std::move(why)};
  for (const int kind : source_kinds) {
    auto& group = by_kind[static_cast<std::size_t>(kind)];
    std::sort(group.begin(), group.end(), [&](const user_conv_entry& a, const user_conv_entry& b) {
      return before(family, kind, a, b);
    });
  }
  auto result = std::make_unique<built_table>();
  lay_out(family, by_kind, result->table_, result->entries_);
  return {std::move(result), {}};
}

table_build_result build_user_table_over(source_family family, const user_conv_table& base,
                                         std::span<const table_entry> over) {
  kind_groups added;
  if (std::string why = group_entries(family, over, added); !why.empty())
    return {nullptr, std::move(why)};
  kind_groups by_kind;
  for (const int kind : source_kinds) {
    const auto less = [&](const user_conv_entry& a, const user_conv_entry& b) {
      return before(family, kind, a, b);
    };
    auto& mine = added[static_cast<std::size_t>(kind)];
    std::sort(mine.begin(), mine.end(), less);
    const user_conv_entry* theirs = base.entries + base.first_entry[kind];
    const user_conv_entry* const theirs_end = theirs + base.entry_count[kind];
    // Both in the group's order: one merge, where an entry of `over` takes the place of the
    // base's of the same source.
    auto& merged = by_kind[static_cast<std::size_t>(kind)];
    merged.reserve(mine.size() + base.entry_count[kind]);
    for (const user_conv_entry& e : mine) {
      for (; theirs != theirs_end && less(*theirs, e); ++theirs) merged.push_back(*theirs);
      if (theirs != theirs_end && !less(e, *theirs)) ++theirs;
      merged.push_back(e);
    }
    merged.insert(merged.end(), theirs, theirs_end);
  }
  auto result = std::make_unique<built_table>();
  lay_out(family, by_kind, result->table_, result->entries_);
  return {std::move(result), {}};
}

}  // namespace vuk::usertable
