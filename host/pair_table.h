// The user table bound to a pair of names: its default entries, with a caller's entries merged
// over them. A converter call reads one user table at most, so a caller's table handed over on
// its own would switch the pair's default repertoire off; merged, it only overrides.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/default_tables.h"
#include "usertable/table_builder.h"

namespace vuk::host {

// The pair's default entries, and one UT_REFUSE entry for every code of the refused runs.
std::vector<usertable::table_entry> default_table_entries(const named_pair& pair);

// The pair's default table alone, as every open of the pair without a table of its own reads
// it: generated constant data, the table that build_user_table makes of default_table_entries.
const user_conv_table* default_pair_table(const named_pair& pair);

// Whether the pair's default table refuses `code` as no character of the source.
bool default_table_refuses(const named_pair& pair, std::span<const std::uint8_t> code);

// The table `defaults` (a pair's default table, or null for none) with `caller` over it: an
// entry of the caller replaces the default of the same source. The same table as the builder
// makes of the default entries and the caller's, without the defaults being rebuilt. Built for
// the source family of `from`; null and a reason when the builder refuses a caller's entry.
struct pair_table_result {
  std::unique_ptr<usertable::built_table> table;
  std::string error;
};
pair_table_result build_pair_table(const code_set_defaults& from, const user_conv_table* defaults,
                                   std::span<const usertable::table_entry> caller);

}  // namespace vuk::host
