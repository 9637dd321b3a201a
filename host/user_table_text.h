// The text format of user tables (docs/user-tables.md): one mapping per line, the source
// character in hex, then the target bytes in hex or the word `refuse` or `drop`; `#` comments.
//
// Parsing takes the text and a name to show in messages, so the same code serves files, tests
// and the fuzzer. Entry kinds follow from the target bytes and the target code set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/default_tables.h"
#include "usertable/table_builder.h"

namespace vuk::host {

struct target_code_set;  // host/target_code.h

// The limits of a table's text (vukhost.h states them as VUK_USER_TABLE_MAX_*): a table of
// every character of a code set takes well under a megabyte, and a line under a hundred bytes.
inline constexpr std::size_t user_table_max_bytes = 16u * 1024u * 1024u;
inline constexpr std::size_t user_table_max_line = 1024;

// The source family of a table for conversions from `cs`.
usertable::source_family family_of(const code_set_defaults& cs);

// Bytes as the format writes them: "82 A0".
std::string hex_text(std::span<const std::uint8_t> bytes);

struct parsed_table {
  std::vector<usertable::table_entry> entries;  // in the order of the lines
  std::vector<std::size_t> lines;               // the line of each entry, from 1
  std::string error;                            // "<name>:<line>: <reason>", empty on success
  int code = 0;                                 // errno-style, on error
};

// Reads every line of `text` for a conversion from `from` to `to`. Checks the hex, that the
// source is exactly one character that the converter can look up, that the target is one whole
// character of `target` (a name's exact code set; null: a well-formed code of the form `to`)
// of a length the converter writes, and that no source is given twice. A byte order mark
// before the first line is skipped.
parsed_table parse_user_table(std::string_view text, std::string_view name,
                              const code_set_defaults& from, const code_set_defaults& to,
                              const target_code_set* target = nullptr);

struct compiled_table {
  std::unique_ptr<usertable::built_table> table;  // null on error
  int code = 0;                                   // errno-style, on error
  std::string error;
};

// Checks the limits and parses a text.
parsed_table check_and_parse_user_table(std::string_view text, std::string_view name,
                                        const code_set_defaults& from, const code_set_defaults& to,
                                        const target_code_set* target = nullptr);

// Checks the limits and parses a file.
parsed_table read_user_table(const std::string& path, const code_set_defaults& from,
                             const code_set_defaults& to, const target_code_set* target = nullptr);

// Checks the limits, parses and builds the table.
compiled_table compile_user_table(std::string_view text, std::string_view name,
                                  const code_set_defaults& from, const code_set_defaults& to,
                                  const target_code_set* target = nullptr);

// The same for a file.
compiled_table load_user_table(const std::string& path, const code_set_defaults& from,
                               const code_set_defaults& to,
                               const target_code_set* target = nullptr);

}  // namespace vuk::host
