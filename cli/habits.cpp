/*
 * Settles the code set names and option combinations of a command line, and detects or rewrites
 * line ends. apply_iconv_habits has to run before the checks that look at c.to, because a name
 * with its suffix still on, or an empty one, would not be recognised there. UTF-16 is recognised
 * through utf16_name throughout the command-line checks, and a target that is not UTF-16 and has
 * no canonical name at the host is taken as UTF-8. What cannot be done is thrown as usage_error.
 * line_ends_of examines bytes already read, while line_end_writer carries state from one stretch
 * of output to the next.
 */
#include "cli/habits.h"

#include "cli/guess.h"
#include "cli/messages.h"
#include "host/vukhost.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace vuk::cli {
namespace {

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, which a plain char above 7F may be;
  // hence the cast.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The name before its first "//", and the suffixes after it.
std::string split_suffixes(const std::string& name, std::vector<std::string>& suffixes) {
  // "UTF-8//TRANSLIT//IGNORE" gives "UTF-8" with two suffixes; "UTF-8//" gives "UTF-8" with none,
  // as the empty stretch is skipped.
  const std::size_t at = name.find("//");
  if (at == std::string::npos) return name;
  std::size_t from = at + 2;
  while (from <= name.size()) {
    // Without a further "//", min turns npos into the length: the last suffix runs to the end, and
    // the next start lies past it and ends the loop.
    const std::size_t end = std::min(name.find("//", from), name.size());
    if (end > from) suffixes.push_back(name.substr(from, end - from));
    from = end + 2;
  }
  return name.substr(0, at);
}

// The code set of the user's locale, as iconv takes it when -t is not given; read without
// changing the tool's own locale (numbers in messages keep their form).
std::string locale_code_set() {
  // The empty name takes the locale from the environment. An environment naming a locale that is
  // not installed gives no object, and the result is empty.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return {};
  const char* set = nl_langinfo_l(CODESET, loc);
  // The string belongs to the locale object, so it is copied before freelocale.
  std::string name = set != nullptr ? set : "";
  freelocale(loc);
  return name;
}

// "UTF-16", "UTF-16LE" or "UTF-16BE" when the name is one of UTF-16's; empty otherwise.
std::string utf16_name(const std::string& name) {
  std::string u = upper(name);
  // Accepts the spelling without a hyphen: "utf16le" becomes "UTF16LE", then "UTF-16LE".
  if (u.starts_with("UTF16")) u.insert(3, "-");
  return u == "UTF-16" || u == "UTF-16LE" || u == "UTF-16BE" ? u : std::string();
}

bool writes(const std::string& name) {
  // A target such as UTF-8 has no canonical name here, so the pair test is what lets it through.
  return vuk_code_set_canonical(name.c_str()) != nullptr ||
         vuk_pair_exists(name.c_str(), "CP932") != 0;
}

}  // namespace

void apply_iconv_habits(command_line& c) {
  std::vector<std::string> ignored;
  c.from = split_suffixes(c.from, ignored);
  std::vector<std::string> suffixes;
  const std::string to = split_suffixes(c.to, suffixes);
  for (const std::string& s : suffixes) {
    const std::string u = upper(s);
    if (u == "IGNORE")
      c.run.omit_invalid = true;
    else if (u == "TRANSLIT")
      c.subst = true;
    else
      throw usage_error("-t " + printable(c.to) + ": unknown suffix //" + printable(s) +
                        "; -t takes //IGNORE (as -c) and //TRANSLIT (as --subst)");
  }
  // Stored only after the loop, whose error message quotes -t as it was typed. A -t of just
  // "//IGNORE" leaves an empty name, so it sets -c and still takes the locale's code set.
  c.to = to;
  if (!c.to.empty()) return;
  const std::string set = locale_code_set();
  if (!writes(set))
    throw usage_error("no -t, and the locale's code set " +
                      (set.empty() ? std::string("is unknown") : printable(set) + " is none") +
                      " that vukconv writes; name the target with -t (vukconv -l lists them)");
  c.to = set;
}

void refuse_inapplicable(const command_line& c) {
  // Means UTF-8 only once UTF-16 is ruled out, which is why the test on utf16 comes first below.
  const bool utf8_out = vuk_code_set_canonical(c.to.c_str()) == nullptr;
  const std::string utf16 = utf16_name(c.to);
  if (c.bom && !utf16.empty())
    throw usage_error("--bom: the output is " + utf16 +
                      ", and only UTF-8 output begins with a byte order mark on request (UTF-16 "
                      "begins with its own, UTF-16LE and UTF-16BE with none)");
  if (c.bom && !utf8_out)
    throw usage_error("--bom: the output is " + printable(vuk_code_set_canonical(c.to.c_str())) +
                      ", and only UTF-8 output begins with a byte order mark");
  // The rewriting looks at single bytes, and in UTF-16 these can be half of another character:
  // U+0A05 is 05 0A in little-endian order.
  if (c.eol && !utf16.empty())
    throw usage_error("--eol rewrites the line ends of output in bytes, and the output is " +
                      utf16 + "; convert to UTF-8 with --eol, then to " + utf16);
}

std::string line_ends_of(const std::uint8_t* p, std::size_t n, bool whole, const char* code_set) {
  const std::string_view name = code_set != nullptr ? code_set : "";
  const std::size_t unit = name.starts_with("UTF-16") ? 2 : 1;
  // UTF-16 with a byte order mark: big-endian when it says so.
  const bool big_endian =
      name == "UTF-16BE" || (name == "UTF-16" && n >= 2 && p[0] == 0xFE && p[1] == 0xFF);
  // Takes a byte offset, not a unit index, and in UTF-16 reads two bytes from there.
  const auto at = [&](std::size_t i) -> unsigned {
    if (unit == 1) return p[i];
    const unsigned first = p[i], second = p[i + 1];
    return big_endian ? first << 8 | second : second << 8 | first;
  };
  // Rounds down, so an odd last byte of UTF-16 is left out and no unit reads past the end.
  const std::size_t units = n / unit;
  bool lf = false, crlf = false, cr = false;
  for (std::size_t i = 0; i < units; ++i) {
    const unsigned u = at(i * unit);
    if (u == '\n') lf = true;
    if (u != '\r') continue;
    // The LF is stepped over so that it does not count as a lone one. For "a", CR, LF, "b", CR the
    // answer is "mixed" when whole, but "CRLF" for a prefix, whose last CR stays open.
    if (i + 1 < units && at((i + 1) * unit) == '\n') {
      crlf = true;
      ++i;
    } else if (i + 1 < units || whole) {
      cr = true;
    }
  }
  const int kinds = int{lf} + int{crlf} + int{cr};
  if (kinds > 1) return "mixed";
  return lf ? "LF" : crlf ? "CRLF" : cr ? "CR" : "none";
}

std::string invalid_substitute(const command_line& c) {
  if (c.invalid.value_or("stop") != "replace") return {};
  const std::string utf16 = utf16_name(c.to);
  if (utf16 == "UTF-16")
    throw usage_error("--invalid replace: the output is UTF-16, which begins with its byte order "
                      "mark before the first character; name its byte order (-t UTF-16LE or "
                      "UTF-16BE)");
  // U+FFFD in the order of the target: FF FD big-endian, FD FF little-endian. Plain UTF-16 has
  // been refused above.
  if (!utf16.empty())
    return utf16 == "UTF-16BE" ? std::string("\xFF\xFD") : std::string("\xFD\xFF");
  if (vuk_code_set_canonical(c.to.c_str()) == nullptr) return "\xEF\xBF\xBD";  // UTF-8
  if (vuk_code_set_stateful(c.to.c_str()) != 0)
    throw usage_error("--invalid replace writes its byte as it is, which " +
                      std::string(vuk_code_set_canonical(c.to.c_str())) +
                      " would read in the set its last escape sequence chose; leave invalid "
                      "input out with -c instead");
  // Without --subst-char the byte is '?' (3F), which passes the check below; only 01 to 7F do.
  const auto byte = static_cast<std::uint8_t>(c.subst_char ? make_options(c).subst_char : '?');
  if (byte >= 0x80 || byte == 0)
    throw usage_error("--invalid replace: the substitute byte " + hex_bytes(&byte, 1) +
                      " is not a character of its own in " + vuk_code_set_canonical(c.to.c_str()) +
                      "; give an ASCII one with --subst-char");
  return std::string(1, static_cast<char>(byte));
}

std::size_t source_unit(const command_line& c) { return utf16_name(c.from).empty() ? 1 : 2; }

line_feed source_line_feed(const command_line& c) {
  const std::string utf16 = utf16_name(c.from);
  if (utf16.empty()) return line_feed::byte;
  // Plain UTF-16 falls to little-endian here, and source_order_by_mark tells the caller that a
  // mark may overrule it.
  return utf16 == "UTF-16BE" ? line_feed::utf16be : line_feed::utf16le;
}

bool source_order_by_mark(const command_line& c) { return utf16_name(c.from) == "UTF-16"; }

bool utf16_side(const command_line& c) {
  return !utf16_name(c.from).empty() || !utf16_name(c.to).empty();
}

void refuse_unused_guess_options(const command_line& c) {
  if (c.from == "auto" || c.from.empty()) return;
  // With both options given, the message names --guess-short.
  const char* option = c.guess_short                     ? "--guess-short"
                       : c.guess_bytes != VC_GUESS_BYTES ? "--guess-bytes"
                                                         : nullptr;
  if (option != nullptr)
    throw usage_error(std::string(option) + " applies to --guess and -f auto, and the input is " +
                      "named (-f " + printable(c.from) + "): nothing is guessed");
}

// Any case is accepted; line_end::keep has no spelling and is not returned.
line_end parse_line_end(const std::string& text) {
  const std::string u = upper(text);
  if (u == "LF") return line_end::lf;
  if (u == "CRLF") return line_end::crlf;
  if (u == "CR") return line_end::cr;
  throw usage_error("--eol: '" + printable(text) + "' is not lf, crlf or cr");
}

void line_end_writer::rewrite(const std::uint8_t* p, std::size_t n,
                              std::vector<std::uint8_t>& out) {
  const std::uint8_t* end = p + n;
  for (; p != end; ++p) {
    const std::uint8_t b = *p;
    // Read before after_cr_ is overwritten by the current byte. The flag outlives the call: toward
    // LF, a stretch "a", CR writes "a", LF, and an LF opening the next stretch is dropped. CR, LF,
    // LF still makes two line ends, since the first LF clears the flag.
    const bool lf_after_cr = b == '\n' && after_cr_;
    after_cr_ = b == '\r';
    if (lf_after_cr) continue;  // its line end is written with the CR
    if (b != '\r' && b != '\n') {
      out.push_back(b);
      continue;
    }
    // LF fails the first test and CR the second; CRLF passes both. line_end::keep would pass both
    // too, so to_ must be one of the other three.
    if (to_ != line_end::lf) out.push_back('\r');
    if (to_ != line_end::cr) out.push_back('\n');
  }
}

}  // namespace vuk::cli
