// Builds a valid user conversion table from a list of (source character, kind, output bytes).
// Host-side: the module only reads tables.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame/conv_desc.h"

namespace vuk::usertable {

// The family of the table's source code set decides which byte sequences are characters.
enum class source_family { shift_jis, euc };

struct table_entry {
  std::vector<std::uint8_t> src;  // the source character as it stands in the input (SS2/SS3 too)
  std::uint8_t kind;              // UT_SINGLE .. UT_DROP: what the converter does with it
  std::vector<std::uint8_t> dst;  // the output bytes the kind writes (up to 3)
};

// A source of at most three bytes as one number: its length, then its bytes, so that two sources
// are equal when their numbers are. A longer one gets a number that no such source has.
constexpr std::uint32_t source_key(std::span<const std::uint8_t> src) {
  if (src.size() > 3) return UINT32_MAX;
  std::uint32_t key = static_cast<std::uint32_t>(src.size());
  for (const std::uint8_t b : src) key = key << 8 | b;
  return key;
}

struct table_build_result;

// Owns the table record and its entries; the record points into the entries, so a table is
// neither copied nor moved.
class built_table {
public:
  built_table() = default;
  built_table(const built_table&) = delete;
  built_table& operator=(const built_table&) = delete;

  const user_conv_table* get() const { return &table_; }
  // Records in `entries`: the given entries and the sentinels in front of them.
  std::size_t entry_count() const { return entries_.size(); }

private:
  friend table_build_result build_user_table(source_family, std::span<const table_entry>);
  friend table_build_result build_user_table_over(source_family, const user_conv_table&,
                                                  std::span<const table_entry>);
  user_conv_table table_{};
  std::vector<user_conv_entry> entries_;
};

struct table_build_result {
  std::unique_ptr<built_table> table;  // null on error
  std::string error;                   // names the entry (its position and bytes)
};

// Refuses a duplicate source, an unknown kind (0 or above 7), output longer than 3 bytes or
// shorter than the kind writes, or a source that is not a well-formed character of the family.
// Every index slot is filled so that a byte without an entry can never hit.
table_build_result build_user_table(source_family family, std::span<const table_entry> entries);

// The table build_user_table makes of the entries of `base`, a table it made for `family`, and
// `over` together, where an entry of `over` replaces the base's entry of the same source: the
// base's entries are taken as they stand, already checked and in order, and only `over` is
// checked. A refusal names the entry of `over` by its position in `over`.
table_build_result build_user_table_over(source_family family, const user_conv_table& base,
                                         std::span<const table_entry> over);

}  // namespace vuk::usertable
