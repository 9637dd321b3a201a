/*
 * Builds the tool's listings and its errors about code sets from the host's tables, and opens
 * conversions. Each table is walked by index from 0 until its name lookup returns null, so no
 * count is kept here. Stateful code sets have a table of their own, and the UTF-8 and UTF-16 names
 * are spelled out by hand in both listings and in the unknown-name error, which must stay in step.
 * The host's pair functions take the target before the source, while the texts print source ->
 * target.
 */
#include "cli/code_sets.h"

#include "cli/messages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace vuk::cli {
namespace {

// Null gives no aliases, and empty entries are dropped: "A, B,,C" gives A, B and C. Only leading
// spaces are stripped, so a space before a comma would stay in the alias.
std::vector<std::string> split_aliases(const char* list) {
  std::vector<std::string> aliases;
  std::string_view rest = list != nullptr ? list : "";
  while (!rest.empty()) {
    // Without a comma find returns npos; clamped, it makes the rest the last alias. Unclamped,
    // comma + 1 would wrap to 0 and the loop would never end.
    std::size_t comma = std::min(rest.find(','), rest.size());
    std::string_view alias = rest.substr(0, comma);
    while (!alias.empty() && alias.front() == ' ') alias.remove_prefix(1);
    if (!alias.empty()) aliases.emplace_back(alias);
    // After the last alias comma equals rest.size(), so the step past the comma is clamped to what
    // is left.
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  return aliases;
}

}  // namespace

std::string canonical_name(const std::string& name) {
  const char* canonical = vuk_code_set_canonical(name.c_str());
  return canonical != nullptr ? canonical : name;
}

namespace {

std::string code_set_names() {
  std::string names;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    names += (i == 0 ? "" : ", ") + std::string(vuk_code_set_name(i));
  return names;
}

// A name is known when some pair uses it: every code set has a peer in the other family, and
// UTF-8 goes with every name that has a Unicode reading.
bool code_set_known(const std::string& name) {
  if (vuk_pair_exists("UTF-8", name.c_str())) return true;
  // Tried both as source and as target, since a pair is looked up in one direction only.
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    if (vuk_pair_exists(vuk_code_set_name(i), name.c_str()) ||
        vuk_pair_exists(name.c_str(), vuk_code_set_name(i)))
      return true;
  return false;
}

// The separator depends on the list being empty, not on i, because leading entries may be skipped.
std::string directions_from(const std::string& from) {
  std::string list;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    if (vuk_pair_exists(vuk_code_set_name(i), from.c_str()))
      list += (list.empty() ? "" : ", ") + canonical_name(from) + " -> " + vuk_code_set_name(i);
  return list;
}

}  // namespace

namespace {

int finish_listing() {
  // Output is buffered, so a failed write may show only at the flush; ferror also catches one that
  // failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    say(std::string("write error on standard output: ") + std::strerror(errno));
    return VC_EXIT_ERROR;
  }
  return 0;
}

}  // namespace

int list_names() {
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i) {
    std::printf("%s\n", vuk_code_set_name(i));
    for (const auto& alias : split_aliases(vuk_code_set_aliases(i)))
      std::printf("%s\n", alias.c_str());
  }
  for (std::size_t i = 0; vuk_stateful_code_set_name(i) != nullptr; ++i) {
    std::printf("%s\n", vuk_stateful_code_set_name(i));
    for (const auto& alias : split_aliases(vuk_stateful_code_set_aliases(i)))
      std::printf("%s\n", alias.c_str());
  }
  std::printf("UTF-8\nUTF8\nUTF-16\nUTF16\nUTF-16LE\nUTF16LE\nUTF-16BE\nUTF16BE\n");
  return finish_listing();
}

int list_code_sets() {
  std::printf("Code sets:\n");
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i) {
    // Two spaces, nine columns and a space put descriptions at the twelve-space indent of the
    // alias lines; a longer name pushes its description right.
    std::printf("  %-9s %s\n", vuk_code_set_name(i), vuk_code_set_description(i));
    std::string aliases;
    for (const auto& alias : split_aliases(vuk_code_set_aliases(i)))
      aliases += (aliases.empty() ? "" : ", ") + alias;
    if (!aliases.empty()) std::printf("            aliases: %s\n", aliases.c_str());
  }
  for (std::size_t i = 0; vuk_stateful_code_set_name(i) != nullptr; ++i) {
    std::printf("  %-9s %s\n", vuk_stateful_code_set_name(i), vuk_stateful_code_set_description(i));
    std::string aliases;
    for (const auto& alias : split_aliases(vuk_stateful_code_set_aliases(i)))
      aliases += (aliases.empty() ? "" : ", ") + alias;
    if (!aliases.empty()) std::printf("            aliases: %s\n", aliases.c_str());
  }
  std::printf("  %-9s %s\n", "UTF-8", "Unicode, to and from every code set above");
  std::printf("  %-9s %s\n", "UTF-16",
              "Unicode in 16-bit units, to and from every code set above and UTF-8: read by its "
              "byte order mark (none: little-endian), written little-endian after FF FE");
  std::printf("            aliases: UTF16\n");
  std::printf("  %-9s %s\n", "UTF-16LE",
              "UTF-16 little-endian, without a byte order mark (FF FE is U+FEFF)");
  std::printf("            aliases: UTF16LE\n");
  std::printf("  %-9s %s\n", "UTF-16BE",
              "UTF-16 big-endian, without a byte order mark (FE FF is U+FEFF)");
  std::printf("            aliases: UTF16BE\n");
  // Collected before printing because the heading above them gives both totals.
  std::vector<std::string> lines;
  std::size_t count = 0, through_unicode = 0;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i) {
    std::string line;
    // One line per source i, with its targets j; i == j counts too when the host has that pair.
    for (std::size_t j = 0; vuk_code_set_name(j) != nullptr; ++j)
      if (vuk_pair_exists(vuk_code_set_name(j), vuk_code_set_name(i))) {
        const bool unicode = vuk_pair_through_unicode(vuk_code_set_name(j), vuk_code_set_name(i));
        line += (line.empty() ? "  " : ", ") + std::string(vuk_code_set_name(i)) + " -> " +
                vuk_code_set_name(j) + (unicode ? "*" : "");
        ++count;
        through_unicode += unicode;
      }
    if (!line.empty()) lines.push_back(line);
  }
  std::printf("Directions (%zu, and each code set to and from UTF-8 and UTF-16; the %zu marked * "
              "go through "
              "the Unicode readings, as glibc's iconv converts, and a name to itself validates, "
              "keeping every code):\n",
              count, through_unicode);
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  return finish_listing();
}

// The result is never null; the caller has to close it.
vuk_conv* open_conversion(const command_line& c, const vuk_options& options) {
  // The source is checked first, so it is the one named when both are unknown.
  for (const std::string* name : {&c.from, &c.to})
    if (!code_set_known(*name))
      throw usage_error("unknown code set '" + *name + "'; the code sets are " + code_set_names() +
                        ", ISO-2022-JP, CP50220, CP50221, UTF-8 and UTF-16 (vukconv -l lists "
                        "their aliases)");
  if (!vuk_pair_exists(c.to.c_str(), c.from.c_str()))
    throw usage_error("no conversion from " + canonical_name(c.from) + " to " +
                      canonical_name(c.to) + "; the directions from " + canonical_name(c.from) +
                      " are " + directions_from(c.from));
  // Zeroed so that an empty message means the host wrote none, and the text of the error code is
  // used instead.
  vuk_error error{};
  vuk_conv* conv = vuk_open(c.to.c_str(), c.from.c_str(), &options, &error);
  if (conv == nullptr)
    throw usage_error(error.message[0] != '\0' ? error.message : std::strerror(error.code));
  return conv;
}

}  // namespace vuk::cli
