// Fuzzes the host's user-table text format: parsing and building must never crash, and a table
// the host accepts must be one the converters can search: every index slot inside the entries,
// each kind's slices in order, and every entry of the text found by the lookup that the
// converter makes for that character, with the kind and bytes the text gave. Read for a name
// whose form is the target (SHIFT_JIS, CP932, EUC-JP, EUC-JP-MS, sh, so, uh), every target the
// host takes is one character as glibc reads the name.
//
// Input layout: u8 direction (mod 16, in the host's order of directions), then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "fuzz/glibc_reading.h"
#include "host/default_tables.h"
#include "host/target_code.h"
#include "host/user_table_text.h"
#include "usertable/user_table.h"

namespace {

using vuk::host::code_set_defaults;
using vuk::usertable::table_entry;

// Trapping kills the process, so the fuzzer records a failed check as a crash and keeps the input
// that led to it.
[[noreturn]] void broken(const char* what, const char* from, const char* to, int line) {
  std::fprintf(stderr, "fuzz_user_table_text: %s -> %s: %s (line %d)\n", from, to, what, line);
  __builtin_trap();
}
// Expands to `from.name` and `to.name`, so both must be in scope wherever it is used; check_slices
// takes them for its messages alone.
#define REQUIRE(cond, what) ((cond) ? void() : broken(what, from.name, to.name, __LINE__))

// `key_at` is the offset in `src` of the byte that picks the index slot; the byte after it orders
// the entries within a slice.
void check_slices(const user_conv_table& t, std::size_t count, int kind, int key_at,
                  const code_set_defaults& from, const code_set_defaults& to) {
  const std::uint64_t first = t.first_entry[kind];
  const std::uint64_t end = first + t.entry_count[kind];
  // `first <= end` catches a sum that wrapped around.
  REQUIRE(first <= end && end <= count, "a kind's entries run past the entries");
  // Written as `i + 1 < end` so that a kind with no entries or one is skipped without computing
  // `end - 1`.
  for (std::uint64_t i = first; i + 1 < end; ++i) {
    const user_conv_entry& a = t.entries[i];
    const user_conv_entry& b = t.entries[i + 1];
    const bool ascending = a.src[key_at] < b.src[key_at] || (a.src[key_at] == b.src[key_at] &&
                                                             a.src[key_at + 1] < b.src[key_at + 1]);
    REQUIRE(ascending, "a kind's entries are not in ascending order without repeats");
  }
  const std::uint64_t* index = t.char_index[kind];
  // Start of the lowest non-empty slice met so far; UINT64_MAX until there is one, which leaves
  // the slots of lower bytes without this bound. With lead bytes 81, 81, 83 (hex) at entries 10 to
  // 12, slot 81 must be 10 and slot 83 must be 12, while slot 82 may be at most 10.
  std::uint64_t earliest_start = UINT64_MAX;
  for (unsigned b = 0; b < 256; ++b) {
    const auto has = [&](std::uint64_t i) { return i < end && t.entries[i].src[key_at] == b; };
    std::uint64_t start = first;
    while (start < end && t.entries[start].src[key_at] < b) ++start;
    if (has(start)) {
      REQUIRE(index[b] == start, "an index slot does not name the first entry of its slice");
      earliest_start = std::min(earliest_start, start);
    } else {
      // May lie outside this kind's range, so the read of `t.entries[i]` relies on check_table
      // having bounded every slot by `count`.
      const std::uint64_t i = index[b];
      REQUIRE(i < first || t.entries[i].src[key_at] != b,
              "the index slot of a byte without entries names an entry of that byte");
      REQUIRE(earliest_start == UINT64_MAX || i <= earliest_start,
              "the index slot of a byte without entries points past an earlier slice");
    }
  }
}

void check_table(const user_conv_table& t, std::size_t count, const std::vector<table_entry>& text,
                 const code_set_defaults& from, const code_set_defaults& to) {
  // Has to come before check_slices, which follows slots into the entries. It also means that an
  // accepted table cannot have zero entries.
  for (int k : {UT_SINGLE, UT_KANA, UT_DOUBLE, UT_TRIPLE})
    for (unsigned b = 0; b < 256; ++b)
      REQUIRE(t.char_index[k][b] < count, "an index slot outside the entries");
  check_slices(t, count, UT_DOUBLE, 0, from, to);
  // The triple lookup takes only the second and third bytes, so the slices are keyed from offset
  // 1.
  check_slices(t, count, UT_TRIPLE, 1, from, to);

  // The converter's lookup for each character of the text, chosen by the source's byte class.
  for (const table_entry& e : text) {
    const std::uint8_t b0 = e.src[0];
    const user_conv_entry* found = nullptr;
    switch (from.byte_class[b0]) {
    case BC_SINGLE:
    case BC_SINGLE_X:
      found = vuk::usertable::ut_find_single(&t, b0, vuk::usertable::UT_FLAGS_SINGLE);
      break;
    case BC_KANA:
      // Kana is a single byte in the Shift-JIS family; otherwise the lookup goes by the second
      // byte.
      found = from.shift_jis_family
                  ? vuk::usertable::ut_find_single(&t, b0, vuk::usertable::UT_FLAG_KANA)
                  : vuk::usertable::ut_find_euc_kana(&t, e.src[1]);
      break;
    case BC_DOUBLE:
      found = vuk::usertable::ut_find_double(&t, b0, e.src[1]);
      break;
    case BC_TRIPLE:
      found = vuk::usertable::ut_find_triple(&t, e.src[1], e.src[2]);
      break;
    default:
      REQUIRE(false, "an entry for a byte that cannot start a character");
    }
    REQUIRE(found != nullptr, "an entry of the text is not found by the converter's lookup");
    // Compares the whole source, including a first byte that the EUC kana and triple lookups are
    // never given.
    REQUIRE(std::equal(e.src.begin(), e.src.end(), found->src),
            "the lookup finds another character's entry");
    REQUIRE(found->kind == e.kind, "the entry found has another kind");
    // Two entries of the text for one character with different output would fail here, since the
    // lookup returns the same entry for both.
    REQUIRE(std::equal(e.dst.begin(), e.dst.end(), found->dst),
            "the entry found writes other bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto pairs = vuk::host::pairs();
  const vuk::host::pair_defaults& p = pairs[data[0] % pairs.size()];
  const code_set_defaults& from = *vuk::host::find_code_set(p.from);
  const code_set_defaults& to = *vuk::host::find_code_set(p.to);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const vuk::host::parsed_table parsed = vuk::host::parse_user_table(text, "fuzz.table", from, to);
  vuk::host::compiled_table compiled = vuk::host::compile_user_table(text, "fuzz.table", from, to);
  REQUIRE(parsed.entries.size() == parsed.lines.size(), "entries and their lines disagree");
  REQUIRE(parsed.error.empty() || parsed.entries.empty(), "a refused text keeps entries");
  if (!parsed.error.empty()) {
    REQUIRE(compiled.table == nullptr && compiled.code != 0 && !compiled.error.empty(),
            "a text the parser refuses is compiled");
    REQUIRE(parsed.error.rfind("fuzz.table:", 0) == 0, "a message that does not name the table");
    return 0;
  }
  if (compiled.table == nullptr) {
    REQUIRE(compiled.code != 0 && compiled.error.rfind("fuzz.table:", 0) == 0,
            "a refusal without a code or the table's name");
    return 0;
  }
  check_table(*compiled.table->get(), compiled.table->entry_count(), parsed.entries, from, to);
  for (const vuk::host::named_code_set& name : vuk::host::named_code_sets()) {
    if (name.form != &to) continue;
    const vuk::host::target_code_set target = vuk::host::find_target_code_set(name.name, true);
    const vuk::host::parsed_table exact =
        vuk::host::parse_user_table(text, "fuzz.table", from, to, &target);
    for (const table_entry& e : exact.entries) {
      if (e.kind == UT_REFUSE || e.kind == UT_DROP) continue;
      const long n = vuk::fuzz::glibc_characters(name.name, e.dst);  // -2: no reading here
      REQUIRE(n == 1 || n == -2,
              "a table target that glibc does not read as one character of the name");
    }
  }
  return 0;
}
