// iconv's and nkf's habits on the command line: the //IGNORE and //TRANSLIT suffixes of a name,
// the locale's code set as the target, line endings rewritten on output (--eol) and options
// refused where they cannot apply.
#ifndef VUK_CLI_HABITS_H
#define VUK_CLI_HABITS_H

#include "cli/messages.h"
#include "cli/options.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vuk::cli {

// Takes the suffixes off -f and -t as glibc's iconv reads them: on -t, //IGNORE is -c and
// //TRANSLIT the substitution of --subst (in any case, one or both, in any order); on -f
// they are ignored, as iconv ignores them. An empty suffix ("UTF-8//") is nothing; any other
// on -t is refused. A missing -t is the locale's code set (LC_ALL, LC_CTYPE, LANG), refused
// when the tool cannot write it. Throws usage_error.
void apply_iconv_habits(command_line& c);

// Refuses an option that cannot apply to the direction asked for, with the reason (--bom toward
// a code set other than UTF-8). Throws usage_error.
void refuse_inapplicable(const command_line& c);

// Refuses --guess-short and --guess-bytes on a conversion whose input is named (not -f auto),
// where nothing is guessed. Throws usage_error.
void refuse_unused_guess_options(const command_line& c);

// --guess: the line ends of the bytes read, in the code set guessed (two-byte units in UTF-16):
// "LF", "CRLF", "CR", "mixed" (more than one kind) or "none". A CR that ends a prefix (`whole`
// false) is not told, since an LF may follow it.
std::string line_ends_of(const std::uint8_t* p, std::size_t n, bool whole, const char* code_set);

// --invalid replace: the bytes written for an invalid byte of the input (U+FFFD into UTF-8, the
// substitute byte into any other code set, which must be ASCII there to be a character of its
// own); empty without it. Call once -t is known; throws usage_error.
std::string invalid_substitute(const command_line& c);

// The source's unit: 2 bytes in UTF-16, else 1.
std::size_t source_unit(const command_line& c);

// How -f writes a line feed (UTF-16 without BOM: little-endian), and whether its byte order mark
// tells the order.
line_feed source_line_feed(const command_line& c);
bool source_order_by_mark(const command_line& c);

// Whether -f or -t is UTF-16.
bool utf16_side(const command_line& c);

// The line end of --eol, or none.
enum class line_end : std::uint8_t { keep, lf, crlf, cr };

line_end parse_line_end(const std::string& text);  // throws usage_error

// Rewrites every line end of the output (CR LF, a lone CR, a lone LF) as one line end, in
// stretches given in order: a CR at the end of one stretch and an LF at the start of the next
// are one line end. Every code set of the tool writes bytes 0A and 0D only as LF and CR.
class line_end_writer {
public:
  explicit line_end_writer(line_end to) : to_(to) {}
  // Appends the stretch, rewritten, to `out`.
  void rewrite(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out);
  // The output of the next input begins: a CR before it ends a line of its own.
  void next_input() { after_cr_ = false; }

private:
  line_end to_;
  bool after_cr_ = false;
};

}  // namespace vuk::cli

#endif
