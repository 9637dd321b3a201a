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

// Owns the table record, its entries and index.
class built_table {
 public:
  const user_conv_table* get() const { return &table_; }
  std::size_t entry_count() const { return entries_.size(); }

 private:
  friend struct table_build_result build_user_table(source_family,
                                                    std::span<const table_entry>);
  user_conv_table table_{};
  std::vector<user_conv_entry> entries_;
};

struct table_build_result {
  std::unique_ptr<built_table> table;  // null on error
  std::string error;                   // names the entry (its position and bytes)
};

// Refuses a duplicate source, an unknown kind (0 or above 7), output longer than 3 bytes, or a
// source that is not a well-formed character of the family. Every index slot is filled so that
// a byte without an entry can never hit.
table_build_result build_user_table(source_family family, std::span<const table_entry> entries);

}  // namespace vuk::usertable
