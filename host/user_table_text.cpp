#include "host/user_table_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <variant>

#include "frame/loop.h"
#include "host/printable_text.h"
#include "host/target_code.h"

namespace vuk::host {
namespace {

using bytes_t = std::vector<std::uint8_t>;
using usertable::table_entry;

// Carriage return counts as space, so lines ending in CR LF parse like lines ending in LF. Line
// feed is absent because parse_user_table has already split on it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words are views into s, so they are valid only as long as the text behind it.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    // Trailing spaces leave start at the end of s, which must not yield an empty word.
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Returns -1 for a character that is no hex digit, which append_hex tests before it combines two
// digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One word of hex bytes: "82A0", "82", "0x82A0". Appends to out, or gives the reason.
std::optional<std::string> append_hex(std::string_view word, bytes_t& out) {
  std::string_view digits = word;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  for (const char c : digits)
    if (hex_digit(c) < 0)
      return "bad hex '" + std::string{word} + "': '" + std::string{c} + "' is not a hex digit";
  if (digits.size() % 2 != 0) return "bad hex '" + std::string{word} + "': an odd number of digits";
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(hex_digit(digits[i]) << 4 | hex_digit(digits[i + 1])));
  return std::nullopt;
}

// Compares without regard to letter case, provided b is all lower-case letters: setting bit 0x20
// turns 'R' (0x52) into 'r' (0x72).
bool equals_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != b[i]) return false;
  return true;
}

// The pairs whose converters write three-byte entries; the others would substitute the
// character, which a hand-written table never means.
bool writes_three_byte_targets(std::string_view from, std::string_view to) {
  return (from == "ms" && (to == "uh" || to == "uj")) ||
         (to == "uj" && (from == "sh" || from == "sj"));
}

struct line_parser {
  const code_set_defaults& from;
  const code_set_defaults& to;
  const target_code_set& target;

  // The length of the character that `lead` starts, or the reason it starts none that the
  // converter looks up.
  std::variant<std::size_t, std::string> source_length(std::uint8_t lead) const {
    switch (from.byte_class[lead]) {
    case BC_SINGLE:
    case BC_SINGLE_X:
      return std::size_t{1};
    case BC_KANA:
      // In Shift-JIS a kana is one byte by itself, while in EUC the lead is SS2 and the kana byte
      // follows it.
      return std::size_t{from.shift_jis_family ? 1u : 2u};
    case BC_DOUBLE:
      return std::size_t{2};
    case BC_TRIPLE:
      if (std::string_view{from.name} == "uj") return std::size_t{3};
      return std::string{"three-byte characters are looked up only from uj"};
    default:
      return hex_text({&lead, 1}) + " cannot start a character of " + from.name;
    }
  }

  // Why the following bytes do not make a character that the converter validates, if so.
  std::optional<std::string> bad_following(const bytes_t& src) const {
    const auto fail = [&](const char* what) {
      return hex_text(src) + ": " + what + " of " + from.name;
    };
    // Relies on parse having matched the size to source_length: one-byte characters leave here,
    // and the cases below may read the second byte, or the third for BC_TRIPLE.
    if (src.size() < 2) return std::nullopt;
    switch (from.byte_class[src[0]]) {
    case BC_KANA:  // EUC: the byte after SS2 must be a kana byte of the target
      if (to.byte_class[src[1]] != BC_KANA) return fail("not a half-width kana");
      return std::nullopt;
    case BC_DOUBLE:
      if (from.shift_jis_family ? !frame::valid_sjis_trail(src[1]) : !frame::valid_euc_byte(src[1]))
        return fail("not a valid trail byte");
      return std::nullopt;
    default:  // BC_TRIPLE
      if (!frame::valid_euc_byte(src[1]) || !frame::valid_euc_byte(src[2]))
        return fail("not a valid three-byte character");
      return std::nullopt;
    }
  }

  // Derives the entry kind from the number of target bytes and the target's family. On failure
  // kind is left as it was.
  std::optional<std::string> kind_of(const bytes_t& dst, std::uint8_t& kind) const {
    const bool euc_target = !to.shift_jis_family;
    switch (dst.size()) {
    case 0:
      return std::string{"no target: give its bytes in hex, or refuse or drop"};
    case 1:
      // Both kinds write the one byte; a kana byte is marked as one.
      kind = !euc_target && to.byte_class[dst[0]] == BC_KANA ? UT_KANA : UT_SINGLE;
      return std::nullopt;
    case 2:
      // 0x8E is SS2 in EUC, so the target 8E B1 is a kana and not a double-byte character.
      kind = euc_target && dst[0] == 0x8E ? UT_KANA : UT_DOUBLE;
      return std::nullopt;
    case 3:
      if (!euc_target) return std::string{"a Shift-JIS target takes 1 or 2 bytes"};
      if (!writes_three_byte_targets(from.name, to.name))
        return std::string{"three-byte targets are written only from ms to uh and uj, and from "
                           "sh and sj to uj"};
      kind = UT_TRIPLE;
      return std::nullopt;
    default:
      return "too many target bytes (" + std::to_string(dst.size()) + "; at most 3)";
    }
  }

  // One line without its comment, which holds at least one word.
  std::variant<table_entry, std::string> parse(std::string_view line) const {
    std::vector<std::string_view> src_words;
    std::vector<std::string_view> dst_words;
    const std::size_t arrow = line.find("->");
    const bool has_arrow = arrow != std::string_view::npos;
    if (has_arrow) {
      src_words = split_words(line.substr(0, arrow));
      dst_words = split_words(line.substr(arrow + 2));
      if (line.find("->", arrow + 2) != std::string_view::npos)
        return std::string{"more than one '->'"};
      if (src_words.empty()) return std::string{"no source character before '->'"};
    } else {
      src_words = split_words(line);
    }

    table_entry e;
    // Without an arrow the source ends where its first byte says, which must be at the end of
    // a word; the words after it are the target.
    std::size_t words_used = 0;
    std::optional<std::size_t> length;
    while (words_used < src_words.size() && (has_arrow || !length || e.src.size() < *length)) {
      if (auto why = append_hex(src_words[words_used++], e.src)) return *why;
      if (!length && !e.src.empty()) {
        auto n = source_length(e.src[0]);
        if (auto* why = std::get_if<std::string>(&n)) return *why;
        length = std::get<std::size_t>(n);
      }
    }
    if (!length) return std::string{"no source character"};
    if (e.src.size() < *length)
      return "malformed source character " + hex_text(e.src) + ": " + hex_text({e.src.data(), 1}) +
             " starts a " + std::to_string(*length) + "-byte character";
    if (e.src.size() > *length)
      return "too many source bytes " + hex_text(e.src) + ": " + hex_text({e.src.data(), 1}) +
             " starts a " + std::to_string(*length) + "-byte character";
    if (auto why = bad_following(e.src)) return *why;
    if (!has_arrow)
      dst_words.assign(src_words.begin() + static_cast<std::ptrdiff_t>(words_used),
                       src_words.end());

    if (dst_words.size() == 1 &&
        (equals_word(dst_words[0], "refuse") || equals_word(dst_words[0], "drop"))) {
      e.kind = equals_word(dst_words[0], "refuse") ? UT_REFUSE : UT_DROP;
      return e;
    }
    for (std::string_view w : dst_words) {
      if (equals_word(w, "refuse") || equals_word(w, "drop"))
        return "'" + std::string{w} + "' stands alone as the target";
      if (auto why = append_hex(w, e.dst)) return *why;
    }
    if (auto why = kind_of(e.dst, e.kind)) return *why;
    // The converter writes the bytes as they are: they must be a character of the target.
    if (const std::string why = why_not_one_character(target, e.dst); !why.empty())
      return "target " + hex_text(e.dst) + " is not a character of " + target.name + ": " + why;
    return e;
  }
};

// Names and reasons quote the table's own bytes, escaped for the terminal.
std::string at_line(std::string_view name, std::size_t line, const std::string& reason) {
  // Escapes the whole message at once, so a reason must arrive unescaped or its backslashes would
  // be doubled.
  return printable(std::string{name} + ":" + std::to_string(line) + ": " + reason);
}

// Follows the lines of a text that arrives in pieces and finds the first that is too long.
struct line_length_check {
  // Both counters carry over between calls, so a line split across two pieces is measured as one.
  std::size_t line = 1;
  std::size_t length = 0;

  // False when the piece makes the current line too long.
  bool take(std::string_view piece) {
    for (const char c : piece) {
      // The line feed is not part of the length: a line of exactly user_table_max_line bytes
      // passes, and one more byte fails. Comments and a carriage return do count.
      if (c == '\n') {
        ++line;
        length = 0;
      } else if (++length > user_table_max_line) {
        // The line number still names the offending line, which error then reports.
        return false;
      }
    }
    return true;
  }

  std::string error(std::string_view name) const {
    return at_line(name, line,
                   "line longer than " + std::to_string(user_table_max_line) + " bytes");
  }
};

std::string too_large(std::string_view name) {
  return printable(std::string{name}) + ": larger than " + std::to_string(user_table_max_bytes) +
         " bytes";
}

}  // namespace

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (const std::uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 0xF];
  }
  return s;
}

parsed_table parse_user_table(std::string_view text, std::string_view name,
                              const code_set_defaults& from, const code_set_defaults& to,
                              const target_code_set* target) {
  parsed_table r;
  const target_code_set form{to.name, &to, {}};
  const line_parser parser{from, to, target != nullptr ? *target : form};
  // A byte order mark, which an editor may put before the first line, is no part of it.
  static constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (text.substr(0, byte_order_mark.size()) == byte_order_mark)
    text.remove_prefix(byte_order_mark.size());
  std::map<std::uint32_t, std::size_t> seen;  // usertable::source_key of a source -> its line
  std::size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line = line.substr(0, line.find('#'));
    if (split_words(line).empty()) continue;

    auto parsed = parser.parse(line);
    if (auto* why = std::get_if<std::string>(&parsed)) {
      r.error = at_line(name, line_no, *why);
      break;
    }
    table_entry& e = std::get<table_entry>(parsed);
    if (auto [it, fresh] = seen.emplace(usertable::source_key(e.src), line_no); !fresh) {
      r.error = at_line(name, line_no,
                        "source " + hex_text(e.src) + " given twice (first on line " +
                            std::to_string(it->second) + ")");
      break;
    }
    r.entries.push_back(std::move(e));
    r.lines.push_back(line_no);
  }
  if (!r.error.empty()) {
    r.entries.clear();
    r.lines.clear();
  }
  return r;
}

usertable::source_family family_of(const code_set_defaults& cs) {
  return cs.shift_jis_family ? usertable::source_family::shift_jis : usertable::source_family::euc;
}

namespace {

parsed_table failed_table(int code, std::string error) {
  parsed_table r;
  r.code = code;
  r.error = std::move(error);
  return r;
}

compiled_table build_parsed(parsed_table parsed, std::string_view name,
                            const code_set_defaults& from) {
  compiled_table r;
  if (!parsed.error.empty()) {
    r.code = parsed.code;
    // Passed on as it is, since the message was already escaped where it was made.
    r.error = std::move(parsed.error);
    return r;
  }
  usertable::table_build_result built =
      usertable::build_user_table(family_of(from), parsed.entries);
  if (built.table) {
    r.table = std::move(built.table);
    return r;
  }
  // The parser checks all that the builder refuses, so this is a disagreement between the two.
  r.code = EINVAL;
  r.error = printable(std::string{name}) + ": " + built.error;
  return r;
}

}  // namespace

parsed_table check_and_parse_user_table(std::string_view text, std::string_view name,
                                        const code_set_defaults& from, const code_set_defaults& to,
                                        const target_code_set* target) {
  if (text.size() > user_table_max_bytes) return failed_table(EFBIG, too_large(name));
  if (line_length_check lines; !lines.take(text)) return failed_table(EINVAL, lines.error(name));
  parsed_table parsed = parse_user_table(text, name, from, to, target);
  if (!parsed.error.empty()) parsed.code = EINVAL;
  return parsed;
}

compiled_table compile_user_table(std::string_view text, std::string_view name,
                                  const code_set_defaults& from, const code_set_defaults& to,
                                  const target_code_set* target) {
  return build_parsed(check_and_parse_user_table(text, name, from, to, target), name, from);
}

parsed_table read_user_table(const std::string& path, const code_set_defaults& from,
                             const code_set_defaults& to, const target_code_set* target) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    const int code = errno;
    return failed_table(code, "cannot read the user table " + printable(path) + ": " +
                                  std::strerror(code));
  }
  // The limits are checked as the text comes in, so an endless file is not read to its end.
  std::string text;
  line_length_check lines;
  char buffer[4096];
  errno = 0;
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
    parsed_table stop;
    if (text.size() + n > user_table_max_bytes)
      stop = failed_table(EFBIG, too_large(path));
    else if (!lines.take({buffer, n}))
      stop = failed_table(EINVAL, lines.error(path));
    if (stop.code != 0) {
      std::fclose(file);
      return stop;
    }
    text.append(buffer, n);
  }
  // The reason of a failed read (a directory, an I/O error) before fclose can change errno.
  const int read_error = std::ferror(file) == 0 ? 0 : errno != 0 ? errno : EIO;
  std::fclose(file);
  if (read_error != 0)
    return failed_table(read_error, "cannot read the user table " + printable(path) + ": " +
                                        std::strerror(read_error));
  return check_and_parse_user_table(text, path, from, to, target);
}

compiled_table load_user_table(const std::string& path, const code_set_defaults& from,
                               const code_set_defaults& to, const target_code_set* target) {
  return build_parsed(read_user_table(path, from, to, target), path, from);
}

}  // namespace vuk::host
