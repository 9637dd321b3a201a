/*
 * Declares the command line to CLI11, turns the parsed result into the options struct the host
 * takes, and refuses combinations that cannot work. add_options binds each option to a field of a
 * command_line, which must outlive the parse. Whole numbers are checked while CLI11 parses, but
 * hexadecimal values stay text until make_options reads them, so their errors come later and as
 * usage_error. check_and_resolve belongs between the parse and make_options: it may replace the
 * module path, and the struct make_options returns points into the command_line's strings.
 */
#include "cli/options.h"

#include "cli/guess.h"
#include "cli/messages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <string_view>

#include <unistd.h>

#ifndef VUKCONV_VERSION
// Has to be a string literal, since the version flag joins it to the tool's name by literal
// concatenation.
#define VUKCONV_VERSION "unknown"
#endif

namespace vuk::cli {
namespace {

// "8148", "81 48" or "0x8148": two digits a byte; an empty string is no bytes.
std::vector<std::uint8_t> parse_hex(const std::string& option, const std::string& text) {
  // Spaces go before the digits are paired, so "81 48" and "8148" both become the digits 8148 and
  // then the bytes 81 and 48.
  std::string digits;
  std::string_view v = text;
  // One prefix is taken, at the very start: "0x81 0x48" fails below at its second x.
  if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  for (char c : v) {
    if (c == ' ') continue;
    // The cast matters: isxdigit is undefined for a negative char, which a byte above 7F is where
    // char is signed.
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw usage_error(option + ": '" + text + "' is not hexadecimal");
    digits += c;
  }
  // "1e3" could be 01 E3 or 1E 03: the user says which.
  if (digits.size() % 2 != 0)
    throw usage_error(option + ": '" + text + "' has an odd number of hex digits (two a byte)");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A whole number from `low` to `high`: decimal, or hexadecimal after 0x, with a minus sign only
// where the range goes below 0. Anything else, or a number outside the range (a negative count
// once wrapped to a huge one), is refused with the range.
template <class T>
T parse_number(const std::string& option, const std::string& text, T low, T high) {
  std::string_view v = text;
  // The sign comes off before the 0x prefix is looked for, so "-0x10" is read as -16.
  bool negative = !v.empty() && v[0] == '-';
  if (negative) v.remove_prefix(1);
  unsigned base = 10;
  // More than two characters are required, so a bare "0x" stays decimal and is refused at its x
  // instead of passing as an empty number.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  // Gathered without a sign in 64 bits, so that one loop serves every T; the range of T is applied
  // only afterwards.
  std::uint64_t magnitude = 0;
  bool number = !v.empty(), too_big = false;
  for (char ch : v) {
    const auto u = static_cast<unsigned char>(ch);
    // Setting bit 0x20 folds a letter to lower case, so B gives 11 just as b does. The 99 is above
    // both bases, so any other character fails the test below, as does a letter in a decimal
    // number.
    const unsigned d = std::isdigit(u) ? u - '0' : std::isxdigit(u) ? (u | 0x20) - 'a' + 10 : 99;
    if (d >= base) {
      number = false;
      break;
    }
    // Tests before multiplying, as the product itself would wrap. For 18446744073709551616, the
    // last digit 6 gives a limit of 1844674407370955160, which the magnitude 1844674407370955161
    // exceeds; with a last digit of 5 the limit is one higher and the number just fits. The loop
    // goes on after an overflow, so a later stray character is still told as "not a number"; the
    // wrapped magnitude is not used, as too_big stays set.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / base) too_big = true;
    magnitude = magnitude * base + d;
  }
  const std::string range = "from " + std::to_string(low) + " to " + std::to_string(high);
  // Thrown as CLI11's own error because this runs inside its parse, unlike the usage_error of the
  // hexadecimal options.
  if (!number)
    throw CLI::ValidationError(option, "'" + printable(text) + "' is not a number " + range);
  negative = negative && magnitude != 0;  // -0 is 0
  bool in_range = !too_big;
  // For a low of -2147483648, adding 1 first gives -2147483647, whose negation fits, and the last
  // 1 is added unsigned: 2147483648. Where low is 0 or more the limit is 0, so any negative number
  // that is left, such as -1 for a count, is refused.
  if (in_range && negative) {
    // The magnitude of low, when it is below 0, without overflow.
    const std::uint64_t below =
        low < 0 ? static_cast<std::uint64_t>(-(static_cast<std::int64_t>(low) + 1)) + 1 : 0;
    in_range = magnitude <= below;
  } else if (in_range) {
    // The lower bound is compared only when it is above 0: a negative low cast to unsigned would
    // be huge and refuse every positive number.
    in_range = magnitude <= static_cast<std::uint64_t>(high) &&
               (low <= 0 || magnitude >= static_cast<std::uint64_t>(low));
  }
  if (!in_range) throw CLI::ValidationError(option, printable(text) + " is not " + range);
  // Negates by way of magnitude - 1, so that the lowest value of a signed type is reached without
  // overflow: 2147483648 becomes -2147483647 - 1. The magnitude is at least 1 here, since -0 has
  // lost its sign above.
  return negative ? static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1)
                  : static_cast<T>(magnitude);
}

// An option of a whole number from `low` to `high`, stored in `value` (a T or an optional T).
template <class T, class Target>
CLI::Option* add_number(CLI::App& app, const std::string& names, Target& value, T low, T high,
                        const std::string& help) {
  // The name that error messages show is the last one listed: "-j,--jobs" gives "--jobs". Without
  // a comma rfind returns npos, and npos + 1 is 0, so the whole string is taken.
  const std::string option = names.substr(names.rfind(',') + 1);
  return app
      .add_option_function<std::string>(
          names,
          [&value, option, low, high](const std::string& text) {
            value = parse_number<T>(option, text, low, high);
          },
          help)
      ->option_text("N");
}

// Exactly one byte: "3F" and "0x3F" pass, while an empty string (no bytes) and "8148" (two) are
// refused.
std::uint8_t parse_hex_byte(const std::string& option, const std::string& text) {
  auto bytes = parse_hex(option, text);
  if (bytes.size() != 1) throw usage_error(option + ": '" + text + "' is not one hexadecimal byte");
  return bytes[0];
}

}  // namespace

void add_options(CLI::App& app, command_line& c) {
  app.description("Converts text between the Japanese code sets of the Shift-JIS family "
                  "(SHIFT_JIS, CP932, sh) and the EUC family (EUC-JP, EUC-JP-MS, so, uh), "
                  "ISO-2022-JP, CP50220, CP50221, UTF-8 and UTF-16, in the manner of iconv(1). Each name "
                  "holds exactly its code set (glibc's "
                  "for the glibc names); a character the target cannot hold stops the "
                  "conversion unless -c or a substitution is asked for.");
  app.set_version_flag("--version", "vukconv " VUKCONV_VERSION);
  app.add_option("-f,--from-code", c.from,
                 "Code set of the input (a name or alias, see -l; UTF-8, UTF-16; auto: guessed)")
      ->option_text("NAME");
  app.add_option("-t,--to-code", c.to,
                 "Code set of the output (default: the locale's); NAME//IGNORE is -c and "
                 "NAME//TRANSLIT is --subst, as in glibc's iconv")
      ->option_text("NAME");
  app.add_option("-o,--output", c.output, "Write the output to FILE instead of standard output")
      ->option_text("FILE");
  app.add_flag("--in-place", c.in_place,
               "Replace each input file by its conversion (only when it converts)");
  app.add_flag("--keep-mtime", c.keep_mtime,
               "With --in-place: the converted file keeps the access and modification times");
  app.add_flag("--force", c.force,
               "With -o or --in-place: replace a file that you may not write, where its "
               "directory allows it (else refused, as iconv refuses to open it)");
  app.add_option("--report", c.report,
                 "Write a line for each character substituted, omitted or refused to FILE")
      ->option_text("FILE");
  app.add_flag("-l,--list", c.list, "List every name the tool accepts, one per line");
  app.add_flag(
      "--list-long", c.list_long,
      "List the code sets, what each holds, their aliases and the directions (also -l -v)");
  app.add_flag("-c", c.run.omit_invalid,
               "Leave out characters that are invalid or that the target cannot hold, say how "
               "many, and go on (the exit status is still 1)");
  app.add_flag("-s,--silent", c.run.silent, "Suppress warnings and the progress bar");
  app.add_flag("-v,--verbose", c.run.verbose,
               "Report the number of substitutions per file, also when there are none");
  app.add_flag("--progress", c.progress, "Show the progress bar even when it would not be shown");
  app.add_flag("--subst", c.subst,
               "Write the substitute byte ('?' unless --subst-char) for a character the target "
               "cannot hold (the char policy)");
  app.add_flag("--basic", c.basic,
               "Convert by the module's built-in rules of the two names' forms (ms, sh, sj, so, "
               "uh, uj), which substitute what they cannot convert");
  app.add_option("--subst-char", c.subst_char,
                 "Substitute byte of --subst, --basic and the char policy (implies --subst)")
      ->option_text("HEX");
  app.add_option("--module", c.module,
                 "Path of the converter module, with a directory (default: beside the host "
                 "library)")
      ->option_text("PATH");
  // The bound is written 1u, and std::size_t{1} below, because both bounds must deduce the same T.
  add_number(app, "-j,--jobs", c.jobs, 1u, VC_MAX_JOBS,
             "Convert each input on N threads (1 to 256; one when a side is UTF-16, ISO-2022-JP, "
             "CP50220 or CP50221); with -r, N files at once, one on each; output, messages and exit "
             "status are those of one thread");
  add_number(app, "--buffer-size", c.run.block_size, std::size_t{1}, VC_MAX_BLOCK_SIZE,
             "Read and write N bytes at a time (1 to 1 GiB) in the plain loop, with no reading "
             "ahead");
  app.add_flag("--bom", c.bom, "UTF-8 output: begin it with a byte order mark");
  app.add_option("--eol", c.eol,
                 "Write every line end (CR LF, CR or LF) of the output as LF, CRLF or CR; "
                 "positions in messages stay the input's")
      ->option_text("lf|crlf|cr");
  app.add_option("--invalid", c.invalid,
                 "replace: write U+FFFD into UTF-8, and the substitute byte ('?' unless "
                 "--subst-char) into any other code set, for each invalid byte of the input, "
                 "counted and reported as a substitution (default stop)")
      ->check(CLI::IsMember({"stop", "replace"}))
      ->option_text("stop|replace");

  const char* tree = "Folders";
  app.add_flag("-r,--recursive", c.recursive,
               "Convert every file under each folder named, with --in-place or -o FOLDER, each "
               "guessed on its own under -f auto; a file already in the target, empty, binary "
               "or undecided is left as it is, and a table and a summary tell what became of "
               "each (symbolic links are not followed)")
      ->group(tree);
  app.add_flag("--hidden", c.hidden, "With -r: walk hidden folders (.git and the like) too")
      ->group(tree);
  app.add_flag("--dry-run", c.dry_run,
               "With -r, or --in-place -f auto: print the plan (file, code set, confidence, line "
               "ends, byte order mark, action) and write nothing")
      ->group(tree);

  const char* guessing = "Guessing the input's code set";
  app.add_flag("--guess", c.guess,
               "Print the code set each file seems to be in, a confidence and the evidence "
               "(exit 1 when one cannot be told)")
      ->group(guessing);
  add_number(app, "--guess-bytes", c.guess_bytes, std::size_t{1}, VC_MAX_GUESS_BYTES,
             "Read at most N bytes (1 to 1 GiB) of each file to guess")
      ->group(guessing);
  app.add_flag("--guess-short", c.guess_short, "Name sh, so or uh where one of them holds the text")
      ->group(guessing);

  const char* ext = "Substitution and user tables (each substitution is reported)";
  // The names accepted here must stay in step with the map in make_options, whose lookup throws
  // for a name it lacks.
  app.add_option("--policy", c.policy,
                 "byte, skip, refuse, char or string: what becomes of an unconvertible "
                 "character")
      ->check(CLI::IsMember({"byte", "skip", "refuse", "char", "string"}))
      ->option_text("POLICY")
      ->group(ext);
  app.add_option("--subst-byte", c.subst_byte,
                 "Substitute byte of the byte and string policies (implies --policy byte)")
      ->option_text("HEX")
      ->group(ext);
  app.add_option("--subst-string", c.subst_string,
                 "Substitute for a multi-byte character, any one character of the target "
                 "(implies --policy string)")
      ->option_text("HEX")
      ->group(ext);
  app.add_flag("--subst-kana", c.subst_kana,
               "The substitute byte is a half-width kana byte: written after SS2 in EUC output")
      ->group(ext);
  app.add_option("--user-table", c.user_table, "User conversion table (docs/user-tables.md)")
      ->option_text("FILE")
      ->group(ext);
  app.add_flag("--udc-divert", c.udc_divert,
               "Send every user-defined character to the substitution policy")
      ->group(ext);

  const char* udc = "User-defined area of the module's rules, as with --basic (all four of first, "
                    "last and the two bases together)";
  // Kept as text like the other HEX options; make_options turns it into a byte, and only once all
  // four values of the area are known to be given.
  app.add_option("--udc-first", c.udc_first, "First lead byte of the area in the input code set")
      ->option_text("HEX")
      ->group(udc);
  app.add_option("--udc-last", c.udc_last, "Last lead byte of the area")
      ->option_text("HEX")
      ->group(udc);
  // The full signed range makes T a std::int32_t and low negative, which is what lets parse_number
  // accept a minus sign for the two bases.
  constexpr auto int32_min = std::numeric_limits<std::int32_t>::min();
  constexpr auto int32_max = std::numeric_limits<std::int32_t>::max();
  add_number(app, "--udc-euc-base", c.udc_euc_base, int32_min, int32_max,
             "EUC-side base of the row shift (a signed 32-bit number)")
      ->group(udc);
  add_number(app, "--udc-sjis-base", c.udc_sjis_base, int32_min, int32_max,
             "Shift-JIS-side base of the row shift")
      ->group(udc);
  add_number(app, "--udc-mode", c.udc_mode, 0u, 1u,
             "1: the sj-uj pair leaves rows 85 and 86 unconverted (default 0)")
      ->group(udc);

  app.add_option("files", c.files, "Input files; none or - is standard input")
      ->option_text("FILE...");
  app.footer("Exit status: 0 converted, 1 conversion or write error (or input left out by -c), "
             "2 usage error.\nExamples:\n"
             "  vukconv -f SJIS -t EUC-JP data.sjis -o data.eucjp\n"
             "  vukconv --guess old.txt; vukconv -f auto -t UTF-8 old.txt -o new.txt\n"
             "  vukconv -r --in-place -f auto -t UTF-8 --dry-run old/; (then without --dry-run)\n"
             "  vukconv -f CP932 -t EUC-JP-MS win.txt -o unix.txt\n"
             "  vukconv -f EUC-JP-MS -t CP932 --policy string --subst-string 81AC in.euc\n"
             "  vukconv -f CP932 -t EUC-JP-MS --user-table my.table in.txt\n");
}

// The result borrows its paths and substitute string from `c`, so `c` must stay in place and
// unchanged while the options are in use. Options are applied in an order that matters: the
// defaults, then the policies that other options imply, then an explicit --policy, and the
// substitute byte before the check that it is a kana.
vuk_options make_options(const command_line& c) {
  vuk_options o;
  // Must come first: the code below sets only what was asked for and leaves the other fields as
  // initialised.
  vuk_options_init(&o);
  if (c.subst_char) o.subst_char = parse_hex_byte("--subst-char", *c.subst_char);
  // Any of these rules out the basic converter: --basic alone gives VUK_BASIC, but --basic
  // --subst-char 3F gives VUK_RULES. Without --basic or an area setting the result is VUK_NAMED,
  // whether or not one of these is present.
  const bool extended_options = c.policy || c.subst_byte || c.subst_string || c.subst_kana ||
                                c.user_table || c.udc_divert || c.subst || c.subst_char;
  // The names' exact repertoire, or the forms' rules (--basic, and the user-defined-area
  // settings, which are the module's): the basic converter, or the extended one when a policy
  // or a table is asked for.
  const bool udc = c.udc_first || c.udc_last || c.udc_euc_base || c.udc_sjis_base || c.udc_mode;
  o.extended = !(c.basic || udc) ? VUK_NAMED : extended_options ? VUK_RULES : VUK_BASIC;
  // Nothing is substituted unasked: the host's default policy refuses.
  if (o.extended != VUK_BASIC) {
    // Later lines win, so with --subst, --subst-byte and --subst-string together the string policy
    // stands; the byte is still stored below.
    if (c.subst || c.subst_char) o.subst_policy = VUK_SP_SUB_CHAR;
    if (c.subst_byte) o.subst_policy = VUK_SP_SUB_BYTE;
    if (c.subst_string) o.subst_policy = VUK_SP_SUB_STRING;
  }
  // An explicit policy overrides the implied ones: --policy byte with --subst-string uses the byte
  // policy, though the string is still parsed and passed on. A policy also counts among the
  // extended options above, so it never meets VUK_BASIC.
  if (c.policy) {
    static const std::map<std::string, std::uint32_t> policies = {{"byte", VUK_SP_SUB_BYTE},
                                                                  {"skip", VUK_SP_SKIP},
                                                                  {"refuse", VUK_SP_REFUSE},
                                                                  {"char", VUK_SP_SUB_CHAR},
                                                                  {"string", VUK_SP_SUB_STRING}};
    o.subst_policy = policies.at(*c.policy);
  }
  // Has to precede the --subst-kana check, which tests the byte in its final state, be it given
  // here or left at its default.
  if (c.subst_byte) o.subst_byte = parse_hex_byte("--subst-byte", *c.subst_byte);
  if (c.subst_kana) {
    // Written after SS2 toward EUC and alone toward Shift-JIS: only a half-width kana byte is
    // a character there.
    if (o.subst_byte < 0xA1 || o.subst_byte > 0xDF) {
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02X", o.subst_byte);
      throw usage_error(std::string("--subst-kana: the substitute byte ") + byte +
                        " is not a half-width kana byte (A1 to DF)");
    }
    o.subst_byte_kind = VUK_SUBST_KIND_KANA;
  }
  if (c.subst_string) {
    // Any one character of the target, which the host checks: up to 4 bytes (of UTF-8).
    auto bytes = parse_hex("--subst-string", *c.subst_string);
    if (bytes.size() > 4 || std::find(bytes.begin(), bytes.end(), 0) != bytes.end())
      throw usage_error("--subst-string: '" + *c.subst_string +
                        "' is not one character of up to four non-zero bytes");
    // Copied into the command_line because `bytes` ends with this block, while the host options
    // keep only a pointer and a size. This writes to a const `c` through a mutable member: another
    // call on the same object overwrites the bytes, so threads must not share one here.
    c.subst_string_bytes.assign(bytes.begin(), bytes.end());
    o.subst_string_bytes = c.subst_string_bytes.data();
    o.subst_string_size = c.subst_string_bytes.size();
  }
  if (c.user_table) o.user_table_path = c.user_table->c_str();
  if (c.udc_divert) o.udc_divert = 1;
  // Even --udc-mode alone counts as asking for the area, so it is refused without the other four;
  // the mode itself may be left out and is then 0.
  if (c.udc_first || c.udc_last || c.udc_euc_base || c.udc_sjis_base || c.udc_mode) {
    if (!(c.udc_first && c.udc_last && c.udc_euc_base && c.udc_sjis_base))
      throw usage_error("the user-defined area needs --udc-first, --udc-last, --udc-euc-base "
                        "and --udc-sjis-base together");
    o.set_udc = 1;
    o.udc_first_lead = parse_hex_byte("--udc-first", *c.udc_first);
    o.udc_last_lead = parse_hex_byte("--udc-last", *c.udc_last);
    o.udc_euc_base = *c.udc_euc_base;
    o.udc_sjis_base = *c.udc_sjis_base;
    o.udc_mode = c.udc_mode.value_or(0);
  }
  if (c.module) o.module_path = c.module->c_str();
  o.utf8_bom = c.bom ? 1 : 0;
  return o;
}

// Call it before make_options, which takes a pointer to the module path that may be replaced here.
// Calling it twice does no harm, as a path already absolute is left alone.
void check_and_resolve(command_line& c) {
  // The output's default is "-", so an explicit "-o -" cannot be told from no -o at all: it passes
  // here, and does not count as the -o that --force needs.
  if (c.in_place && c.output != "-") throw usage_error("--in-place and -o exclude each other");
  if (c.in_place &&
      (c.files.empty() || std::find(c.files.begin(), c.files.end(), "-") != c.files.end()))
    throw usage_error("--in-place needs input files, and standard input is none");
  if (c.keep_mtime && !c.in_place) throw usage_error("--keep-mtime needs --in-place");
  if (c.force && !c.in_place && c.output == "-")
    throw usage_error("--force needs -o FILE or --in-place");
  if (c.module) {
    // The host loads only by absolute path; the tool resolves what the user typed, but a bare
    // name would be looked up along the library path, which is not what the user sees.
    if (c.module->find('/') == std::string::npos)
      throw usage_error("--module: '" + printable(*c.module) +
                        "' has no directory; give a path such as ./" + printable(*c.module));
    // The path has a slash by now, so it is not empty and its first character can be read.
    if ((*c.module)[0] != '/') {
      // With a null buffer and size 0, getcwd allocates one large enough, which is why it is
      // released with free below.
      char* cwd = getcwd(nullptr, 0);
      if (cwd == nullptr) throw usage_error("--module: the current directory is unknown");
      // Joined without tidying: ./conv.so typed in /work becomes /work/./conv.so, which names the
      // same file.
      c.module = std::string{cwd} + "/" + *c.module;
      std::free(cwd);
    }
  }
}

}  // namespace vuk::cli
