/* vukhost: open a conversion between two Japanese code sets by name and convert buffers of any
 * size, in the style of iconv(3).
 *
 * The host fills the converters' descriptor from embedded default tables, loads the converter
 * module at run time and calls the converter named for the pair. Plain C; a thin C++ wrapper is
 * in vukhost.hpp. This header is all a program needs.
 *
 * Threads: the functions without a vuk_conv argument may be called from any thread at any time.
 * Separate conversions may be used on separate threads at the same time. A conversion is used by
 * one thread at a time (its position, counts and last error are its own): hand it from thread to
 * thread as you would a FILE, never share it. Should a call find the conversion in use by another
 * thread, it fails safely instead of corrupting it or reading what that thread writes:
 * vuk_convert returns (size_t)-1 with errno EBUSY and moves nothing; vuk_last_error and
 * vuk_last_stop give a record of code EBUSY (err_len, offset and module_err_no 0), and give it to
 * a thread whose vuk_convert was refused so until its next vuk_convert on the conversion;
 * vuk_close leaves the conversion open and sets errno to EBUSY; vuk_substitutions and
 * vuk_bytes_consumed give the count of before or after the other thread's call. A record that
 * vuk_last_error or vuk_last_stop gave is the caller's to read only until the next call on the
 * conversion by any thread.
 *
 * Errors: no function lets a C++ exception out; an allocation that fails is reported as ENOMEM. */
#ifndef VUK_HOST_VUKHOST_H
#define VUK_HOST_VUKHOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; vuk_version() gives the library's. */
#define VUK_HOST_VERSION_MAJOR 0
#define VUK_HOST_VERSION_MINOR 1
#define VUK_HOST_VERSION_PATCH 0
#define VUK_HOST_VERSION "0.1.0"

/* Substitution policies of the extended converters (vuk_options.subst_policy). */
#define VUK_SP_SUB_BYTE 1   /* write subst_byte */
#define VUK_SP_SKIP 2       /* drop the character, counting it as a substitution */
#define VUK_SP_REFUSE 3     /* stop with EILSEQ, module_err_no VUK_CV_EREFUSED */
#define VUK_SP_SUB_CHAR 4   /* write subst_char */
#define VUK_SP_SUB_STRING 5 /* subst_string for multi-byte characters, subst_byte for one byte */
/* vuk_options.subst_byte_kind: subst_byte is a half-width kana byte (written after SS2). */
#define VUK_SUBST_KIND_KANA 3

/* The converters' own error numbers in vuk_error.module_err_no: invalid input, and the
 * refusals of the extended converters. */
#define VUK_CV_EILSEQ 42    /* invalid input */
#define VUK_CV_EREFUSED 50  /* refused by the user table or the substitution policy */
#define VUK_CV_EBADENTRY 54 /* the user table's entry for the character has a bad kind */

/* Limits of a user table's text, checked while it is read: vuk_open fails with EFBIG for a
 * longer text and with EINVAL for a longer line (its end of line not counted). */
#define VUK_USER_TABLE_MAX_BYTES (16u * 1024u * 1024u)
#define VUK_USER_TABLE_MAX_LINE 1024u

typedef struct vuk_conv vuk_conv;

/* Which converter, and which descriptor, vuk_options.extended selects. */
enum {
  VUK_BASIC = 0, /* the basic converter of the names' forms, with its built-in rules */
  VUK_NAMED = 1, /* the extended converter with the pair of names' descriptor and table */
  VUK_RULES = 2  /* the extended converter with the forms' rules and lists, no pair table */
};

/* Options of one open conversion. Start from vuk_options_init and change what you need. */
typedef struct vuk_options {
  /* VUK_NAMED (as vuk_options_init leaves it): each name holds exactly its code set, through
   * the extended converter with the descriptor and the default table of the pair of names and
   * the substitution policy for what the target cannot hold. VUK_RULES: the extended converter
   * on the module's rules for the two names' forms (ms, sh, sj, so, uh, uj). VUK_BASIC: the
   * basic converter on those rules (subst_char for what they cannot convert). With UTF-8 on a
   * side each name reads as its code set under all three, but that SHIFT_JIS and EUC-JP hold
   * the user-defined area of their forms sj and uj under VUK_RULES and VUK_BASIC only. */
  int extended;
  /* The descriptor's substitute byte for the basic converters and SP_SUB_CHAR: 0 to 255, or -1
   * (as vuk_options_init leaves it) for the pair's default. */
  int subst_char;
  /* Extended converters: one of VUK_SP_*; VUK_SP_REFUSE (the default) stops at a character the
   * target cannot hold. vuk_open refuses any other value (EINVAL). The four policy fields below
   * must keep the values of vuk_options_init for the basic converter, which has no policy:
   * vuk_open refuses them. */
  uint32_t subst_policy;
  uint8_t subst_byte;
  uint8_t subst_byte_kind; /* VUK_SUBST_KIND_KANA: subst_byte is a half-width kana byte */
  char subst_string[3];    /* up to 2 bytes, NUL-terminated; see also subst_string_bytes */
  /* Each substitute that the policy writes (subst_char, subst_byte, after SS2 toward EUC with
   * VUK_SUBST_KIND_KANA, subst_string) must be one whole character of the target: of the name's
   * code set under VUK_NAMED, a well-formed code of the form otherwise; vuk_open refuses any
   * other with EINVAL and names it. */
  /* Extended converters: a user table in the text format (docs/user-tables.md), or NULL. Its
   * entries are merged over the pair's default table (the caller's entries win). */
  const char* user_table_path;
  /* User-defined area: when set_udc is 0 the pair's defaults stand. */
  int set_udc;
  uint8_t udc_first_lead;
  uint8_t udc_last_lead;
  int32_t udc_euc_base;
  int32_t udc_sjis_base;
  uint32_t udc_mode;
  /* Extended converters: 1 sends every user-defined character to the substitution policy
   * (udc_flag 1 with table_mode 2). */
  int udc_divert;
  /* Absolute path of the converter module; NULL: libvukmod.so in the directory of the host
   * library. A relative path is refused (EINVAL): the module is never looked for in the current
   * directory or along a search path. A module, once loaded, stays loaded until the process
   * ends, as iconv keeps its modules. */
  const char* module_path;
  /* Extended converters: a user table given as text in memory instead of a file; its size in
   * bytes (it need not end in NUL), and a name for messages (NULL: "user table"). Not together
   * with user_table_path. */
  const char* user_table_text;
  size_t user_table_size;
  const char* user_table_name;
  /* UTF-8 target: 1 writes a byte order mark before the output. (A UTF-8 source drops one at
   * its start whatever this says.) */
  int utf8_bom;
  /* VUK_SP_SUB_STRING: the substitute string given as its bytes and their count, in place of
   * subst_string (which must then be empty), so that it can be any one whole character of the
   * target: up to 4 bytes, none of them 0 (GETA MARK U+3013 is E3 80 93 in UTF-8; a character of
   * JIS X 0212 is 3 bytes in EUC-JP). vuk_options_init leaves NULL and 0: subst_string stands.
   * The bytes are read by vuk_open only. A conversion through the Unicode readings (from or to
   * UTF-8, or between two names that no converter joins) writes them as they are; the
   * converters write a string of at most 2 bytes, and vuk_open refuses a longer one toward them
   * (EINVAL, with the reason). */
  const char* subst_string_bytes;
  size_t subst_string_size;
  /* 1: vuk_convert leaves out what `iconv -c` leaves out and goes on, in the same call: each
   * invalid byte (of an invalid sequence only its first byte, or its first unit in UTF-16, so
   * that no byte of a valid character is lost) and each character that the target cannot hold or the table refuses,
   * whole (also one whose table entry has a bad kind). It then fails only with E2BIG, EINVAL (a
   * character cut by the end of the input, left for the caller as without this), EIO and EBUSY.
   * vuk_omitted tells how many it left out and where; substitutions are counted as ever. */
  int omit;
} vuk_options;

/* VUK_NAMED: the extended converter with the pair's default table, VUK_SP_REFUSE (subst_byte
 * '?' for the substituting policies), the pair's subst_char, no user table, the pair's
 * user-defined area, the module beside the host library. */
void vuk_options_init(vuk_options* options);

/* Why vuk_open failed, or where vuk_convert stopped. */
typedef struct vuk_error {
  /* errno-style. vuk_open: EINVAL (unknown name, missing pair, bad or impossible option, a
   * substitute or a user table target that is not one whole character of the target code set,
   * bad user table line, relative module path), ENOENT (no module or no converter in it; no user
   * table file), EFBIG (user table text over VUK_USER_TABLE_MAX_BYTES), ENOMEM, or the errno of
   * reading the table. vuk_convert: EILSEQ, EINVAL, E2BIG, EBUSY (the conversion is in use on
   * another thread: see Threads above), or EIO (the module broke the call contract: an error
   * length past the input, progress past the counts, success without consuming the input, more
   * substitutions than bytes; the call's output is not to be trusted). */
  int code;
  /* The converter's own error number (CV_*), 0 when none: CV_EREFUSED (50) and CV_EBADENTRY
   * (54) arrive as EILSEQ in `code`, and tell a refusal from invalid input here. A code that the
   * name's code set leaves empty, which the pair's default table refuses, is invalid input:
   * VUK_CV_EILSEQ. So is, with code EINVAL, a cut character whose bytes already show that no
   * character can come of them (SS3 before a byte that no SS3 character has after it, 8F 41 at
   * the end of EUC-JP): a caller reading on carries it as any cut character (the next call
   * stops at it with EILSEQ), and at the end of the input it is invalid, not incomplete. */
  int64_t module_err_no;
  uint64_t err_len; /* length of the failing character */
  uint64_t offset;  /* byte offset of the failing character: input consumed since vuk_open */
  /* Human-readable: names the file and line for a bad user table; bytes from outside (names,
   * table text) are quoted with control bytes escaped. vuk_convert fills it only when it is
   * asked for, through vuk_last_error. */
  char message[512];
  /* Why it stopped, as in the message but without the position ("CP932 87 40 has no code in
   * EUC-JP"); built with the message. */
  char reason[256];
} vuk_error;

/* Opens a conversion from `from` to `to`: SHIFT_JIS, CP932, EUC-JP, EUC-JP-MS (glibc's code
 * sets of those names, byte for byte), sh, so, uh, or an alias (glibc's, the short names ms, sj
 * and uj, and common spellings such as eucJP-ms or x-sjis); case-insensitive (see
 * vuk_code_set_name). Either side may be UTF-8 ("UTF-8", "UTF8") or UTF-16 ("UTF-16", "UTF16":
 * a byte order mark read at the start, little-endian without one, FF FE and little-endian
 * written; "UTF-16LE", "UTF-16BE" and their UTF16 spellings: no mark): the host then converts
 * through the code set's Unicode reading (docs/unicode.md) without the module, with the same
 * errors, policies and offsets; a user table and the user-defined-area options do not apply
 * there. A UTF-16 stream starts at vuk_open: a new input of its own needs a new conversion. Returns NULL and fills *error (if not NULL)
 * when a name is unknown, the pair does not exist, the user table is bad or the module cannot
 * be loaded. */
vuk_conv* vuk_open(const char* to, const char* from, const vuk_options* options, vuk_error* error);

/* Converts as in iconv(3): advances *in and *out past what was converted and written. Returns
 * the number of characters substituted, or (size_t)-1 with errno set and the details kept for
 * vuk_last_error: EILSEQ (invalid input, or refused by the user table or policy), EINVAL (the
 * input ends inside a character; call again with the rest prefixed), E2BIG (output full; call
 * again after making room). Counts of any size are fed to the module in pieces. A NULL `in` or
 * *in (with *in_left 0) is a flush returning 0: it writes a byte order mark still owed to a
 * UTF-8 target and a stateful side's way back to ASCII (see vuk_code_set_stateful); the other
 * code sets keep no state. A pointer that is NULL where the call would follow
 * it is EINVAL, with nothing moved and the details of the last stop left as they were: conv,
 * in_left, out or out_left NULL with input, *in NULL with *in_left above 0, or *out NULL with
 * *out_left above 0 (*out NULL with *out_left 0 is an output with no room, as full as any).
 * On a conversion in use by another thread: EBUSY (see Threads above). */
size_t vuk_convert(vuk_conv* conv, const uint8_t** in, size_t* in_left, uint8_t** out,
                   size_t* out_left);

/* Details of the last failed vuk_convert on this conversion, its message included. Valid until
 * the next call on the conversion. After this thread's vuk_convert failed with EBUSY, or while
 * another thread uses the conversion: a record of code EBUSY (see Threads above). */
const vuk_error* vuk_last_error(const vuk_conv* conv);

/* The same without building the message: code, module_err_no, err_len and offset of the last
 * failed vuk_convert (message and reason are not to be read), or the EBUSY record as
 * vuk_last_error gives it. For a caller that goes on past many bad characters, as iconv -c
 * does, and asks for the message of few. */
const vuk_error* vuk_last_stop(const vuk_conv* conv);

/* What vuk_options.omit left out. */
typedef struct vuk_omissions {
  uint64_t invalid_bytes; /* invalid bytes, since vuk_open */
  uint64_t refused;       /* characters refused or with a bad table entry, since vuk_open */
  /* The offsets (input consumed since vuk_open, as vuk_error.offset) of the first invalid byte
   * and of the first refused character that the last vuk_convert left out; UINT64_MAX where it
   * left out none. */
  uint64_t first_invalid;
  uint64_t first_refused;
} vuk_omissions;

/* The counts of vuk_options.omit (zeros without it), read as vuk_last_stop reads: while another
 * thread uses the conversion, zeros and UINT64_MAX. */
vuk_omissions vuk_omitted(const vuk_conv* conv);

/* Total substitutions and input bytes consumed since vuk_open. Input left out by
 * vuk_options.omit is consumed. */
uint64_t vuk_substitutions(const vuk_conv* conv);
uint64_t vuk_bytes_consumed(const vuk_conv* conv);

/* Ends the conversion and frees it, as free(3) does: the conversion and any record that
 * vuk_last_error gave for it are not to be used again, and closing it twice is closing freed
 * memory. vuk_close(NULL) does nothing. A conversion in use by another thread is left open, with
 * errno EBUSY (freeing it would pull it from under that thread's call). */
void vuk_close(vuk_conv* conv);

/* The code sets that names stand for: canonical name, what it holds and aliases, for listing.
 * Returns the number of code sets; index beyond it gives NULL names. */
size_t vuk_code_set_count(void);
const char* vuk_code_set_name(size_t index);
const char* vuk_code_set_description(size_t index);
const char* vuk_code_set_aliases(size_t index); /* comma-separated */

/* Whether a conversion from `from` to `to` exists (names resolved as in vuk_open). */
int vuk_pair_exists(const char* to, const char* from);

/* Whether that conversion goes through the two code sets' Unicode readings, as glibc's iconv
 * converts (inside a family, sh and uh, a name to itself, which validates and keeps every code),
 * rather than by a converter of the module, code to code. 0 also when the pair does not exist. */
int vuk_pair_through_unicode(const char* to, const char* from);

/* The short name of the form ("sj", "uj") of the code set that a name or alias stands for, or
 * NULL. */
const char* vuk_code_set_short_name(const char* name);

/* The canonical name of the code set that `name` stands for (a stateful one too), or NULL when
 * none (UTF-8 among them). */
const char* vuk_code_set_canonical(const char* name);

/* Whether `name` stands for a stateful code set: ISO-2022-JP (glibc's: ASCII, JIS X 0201 Roman
 * and JIS X 0208 by escape sequences), CP50220 and CP50221 (Windows mail: CP932's characters,
 * half-width katakana full-width and after ESC ( I, as nkf writes them). They convert to and from
 * UTF-8, every code set above and each other, through the Unicode readings. Their shift state is
 * the conversion's, carried from one vuk_convert to the next: a conversion is one stream, and a
 * piece of it cannot be converted apart from what came before. A stray or unknown escape
 * sequence, and a byte above 0x7F in ISO-2022-JP, is invalid input. The output of a stateful
 * target ends in ASCII only after the flush: vuk_convert with NULL input (`in` or *in NULL, as
 * iconv(3) takes it) writes ESC ( B where the output is in another set, and the character that
 * CP50220 holds back to join a voiced mark that may follow; E2BIG, with nothing written, when
 * they do not fit (call again with room). It puts both sides back in their first state, so
 * that the conversion takes a new stream; with `out` or `out_left` NULL it only does that. */
int vuk_code_set_stateful(const char* name);
/* Sets the shift state in which `to` reads its next input to the one in which `from` reads its
 * own, both conversions from a stateful code set: for a caller that converts a stretch of the
 * stream again on another conversion (the tool does, to place the characters substituted in it).
 * Returns 0, or -1 with errno EINVAL (a conversion NULL or not from a stateful code set) or EBUSY
 * (either in use on another thread). */
int vuk_copy_shift_state(vuk_conv* to, const vuk_conv* from);
/* The stateful code sets, for listing (as vuk_code_set_count and the three after it). */
size_t vuk_stateful_code_set_count(void);
const char* vuk_stateful_code_set_name(size_t index);
const char* vuk_stateful_code_set_description(size_t index);
const char* vuk_stateful_code_set_aliases(size_t index); /* comma-separated */

/* The library's version, "major.minor.patch". */
const char* vuk_version(void);

/* What vuk_guess made of a text. */
typedef struct vuk_guess_result {
  char name[16];     /* "ASCII", "UTF-8", "UTF-16" (by its byte order mark), "UTF-16LE",
                      * "UTF-16BE", "SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "ISO-2022-JP",
                      * "CP50221" (by their escape sequences; or sh, so, uh when asked for); ""
                      * when nothing fits */
  int decided;       /* 0: a tie or too little evidence; name is then at most the leader */
  int convertible;   /* vuk_open takes the name (ASCII as UTF-8) */
  double confidence; /* 0 to 1 */
  char evidence[512];
} vuk_guess_result;

enum {
  VUK_GUESS_PREFIX = 1,     /* the text is a prefix: a character cut at its end is no evidence */
  VUK_GUESS_SHORT_NAMES = 2 /* name sh, so or uh where one holds the text */
};

/* Guesses the code set of `text`. Returns `decided`; when it cannot guess at all, 0 with errno
 * ENOMEM (out of memory) or EIO and the reason in `evidence`. */
int vuk_guess(const uint8_t* text, size_t size, unsigned flags, vuk_guess_result* result);

#ifdef __cplusplus
}
#endif

#endif /* VUK_HOST_VUKHOST_H */
