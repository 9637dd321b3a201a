/* A host in plain C that loads the module the way its platform loads a plug-in (LoadLibrary and
 * GetProcAddress on Windows, dlopen and dlsym elsewhere) and checks each of the 32 converters:
 * found by name, and on Windows by ordinal too (the same function); the call contract (an empty
 * call, a conversion, failing calls with their write-back); and whole texts, whose outputs it
 * writes to files so that the DLL and the ELF library can be compared byte for byte
 * (tools/dll_test.sh runs it on both).
 *
 *   vuk_dll_host MODULE SAMPLES_DIR OUT_DIR
 *
 * The texts of each converter are the committed samples in its source code set (sample.<from>,
 * and vendor.ms for ms) and a text of every character that the source's byte classes allow.
 * OUT_DIR gets <export>.<text> for each, and summary.txt with each text's counts and stops.
 * The descriptor is filled here, from the records of frame/conv_desc.h alone. */
#include <inttypes.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/conv_desc.h"

/* ---- loading: the one place that differs between the platforms ---- */
#if defined(_WIN32)
#include <windows.h>

typedef HMODULE module_handle;

static module_handle open_module(const char* path) { return LoadLibraryA(path); }
static void close_module(module_handle m) { FreeLibrary(m); }

static const char* module_error(void) {
  static char text[64];
  snprintf(text, sizeof text, "Windows error %lu", (unsigned long)GetLastError());
  return text;
}

/* GetProcAddress returns a generic function pointer; the converters all have one signature. */
static vuk_converter as_converter(FARPROC p) { return (vuk_converter)(void (*)(void))p; }

static vuk_converter find_by_name(module_handle m, const char* name) {
  return as_converter(GetProcAddress(m, name));
}

static vuk_converter find_by_ordinal(module_handle m, int ordinal) {
  return as_converter(GetProcAddress(m, MAKEINTRESOURCEA(ordinal)));
}
#else
#include <dlfcn.h>

typedef void* module_handle;

static module_handle open_module(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void close_module(module_handle m) { dlclose(m); }
static const char* module_error(void) { return dlerror(); }

static vuk_converter find_by_name(module_handle m, const char* name) {
  /* dlsym returns an object pointer; ISO C has no cast from it to a function pointer. */
  void* p = dlsym(m, name);
  vuk_converter f;
  memcpy(&f, &p, sizeof f);
  return f;
}
#endif

/* ---- the exports, from the one list ---- */
typedef struct listed_export {
  const char* name;
  int ordinal;
} listed_export;

static const listed_export exports[] = {
#define VUK_CONVERTER(name, ordinal) {#name, ordinal},
#include "vuk_exports.inc"
#undef VUK_CONVERTER
};
enum { export_count = sizeof exports / sizeof exports[0] };

static int failures;

static void fail(const char* export_name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "FAIL %s: ", export_name);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  ++failures;
}

/* ---- the descriptor ---- */

/* Larger than every layout of an extension block. All zero: every lookup runs and misses. */
enum { ext_block_size = 4096 };

typedef struct host_desc {
  uint16_t src_class[256];
  uint16_t dst_class[256];
  uint8_t sb_table[256];
  uint8_t ext_block[ext_block_size];
  cs_attr attr;
  cs_info cs;
  udc_map udc;
  conv_option option;
  conv_desc desc;
} host_desc;

/* "vukbsjuj" -> "sj" and "uj" */
static void code_sets_of(const char* export_name, char from[3], char to[3]) {
  memcpy(from, export_name + 4, 2);
  memcpy(to, export_name + 6, 2);
  from[2] = to[2] = '\0';
}

static int is_shift_jis(const char* code_set) {
  return strcmp(code_set, "ms") == 0 || strcmp(code_set, "sh") == 0 || strcmp(code_set, "sj") == 0;
}

/* Shift-JIS: ASCII, half-width kana A1-DF, leads 81-9F and E0-FC. EUC: ASCII, the C1 bytes as
 * single bytes of the second kind, SS2, SS3, leads A1-FE. */
static uint16_t byte_class(int shift_jis, unsigned b) {
  if (b <= 0x7F) return BC_SINGLE;
  if (shift_jis) {
    if (b >= 0xA1 && b <= 0xDF) return BC_KANA;
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) return BC_DOUBLE;
    return BC_INVALID;
  }
  if (b == 0x8E) return BC_KANA;
  if (b == 0x8F) return BC_TRIPLE;
  if (b <= 0x9F) return BC_SINGLE_X;
  if (b >= 0xA1 && b <= 0xFE) return BC_DOUBLE;
  return BC_INVALID;
}

/* ASCII and the kana bytes map to themselves; every other byte has no single-byte mapping.
 * The user-defined area: Shift-JIS leads F0-F9 to the EUC rows F5-FE (a row shift of 0x18), and
 * back from them. The extended converters substitute subst_char and have no user table. */
static void fill_desc(host_desc* h, const char* export_name) {
  char from[3], to[3];
  code_sets_of(export_name, from, to);
  const int from_shift_jis = is_shift_jis(from);
  memset(h, 0, sizeof *h);
  for (unsigned b = 0; b < 256; ++b) {
    h->src_class[b] = byte_class(from_shift_jis, b);
    h->dst_class[b] = byte_class(!from_shift_jis, b);
    h->sb_table[b] = b <= 0x7F || (b >= 0xA1 && b <= 0xDF) ? (uint8_t)b : 0xFF;
  }
  if (from_shift_jis) {
    h->attr.udc_first_lead = 0xF0;
    h->attr.udc_last_lead = 0xF9;
    h->udc.udc_euc_base = 0x18;
  } else {
    h->attr.udc_first_lead = 0xF5;
    h->attr.udc_last_lead = 0xFE;
  }
  h->cs.cs_attr = &h->attr;
  h->option.subst_byte = '?';
  h->option.subst_policy = SP_SUB_CHAR;

  conv_desc* d = &h->desc;
  d->option = &h->option;
  d->ext_table = h->ext_block;
  d->sb_table = h->sb_table;
  d->src_class = h->src_class;
  d->dst_class = h->dst_class;
  d->subst_char = '?';
  d->udc = &h->udc;
  d->cs = &h->cs;
}

/* ---- the call contract ---- */

enum { sentinel = 0xA5, sentinel_room = 8, max_case_bytes = 8 };

typedef struct contract_case {
  const char* what;
  uint8_t in[max_case_bytes];
  uint32_t in_len;
  uint32_t room;
  uint8_t out[max_case_bytes]; /* what the call writes */
  uint32_t out_len;
  uint32_t consumed;
  uint64_t result;
  int64_t err_no; /* checked after a failure only */
  uint64_t err_len;
} contract_case;

/* The fields a converter only reads are as the host left them. */
static int read_only_fields_kept(const conv_desc* before, const conv_desc* after) {
  return before->option == after->option && before->ext_table == after->ext_table &&
         before->sb_table == after->sb_table && before->src_class == after->src_class &&
         before->dst_class == after->dst_class && before->subst_char == after->subst_char &&
         before->udc == after->udc && before->cs == after->cs;
}

/* One call on a copy of the input and a sentinel-filled output; checks the in/out values, the
 * bytes written and past them, the input and the descriptor's read-only fields. */
static uint64_t checked_call(const char* name, const char* what, vuk_converter f, host_desc* h,
                             const uint8_t* input, uint32_t in_len, uint32_t room,
                             uint32_t* consumed, uint8_t* written_bytes, uint32_t* written) {
  uint8_t in_buf[max_case_bytes + 1];
  uint8_t out_buf[max_case_bytes + sentinel_room];
  memcpy(in_buf, input, in_len);
  memset(out_buf, sentinel, sizeof out_buf);
  host_desc before;
  memcpy(&before, h, sizeof before);

  uint8_t* in = in_buf;
  uint32_t in_left = in_len;
  uint8_t* out = out_buf;
  uint32_t out_left = room;
  const uint64_t result = f(&h->desc, &in, &in_left, &out, &out_left);

  *consumed = (uint32_t)(in - in_buf);
  *written = (uint32_t)(out - out_buf);
  if (in < in_buf || *consumed > in_len || in_left != in_len - *consumed)
    fail(name, "%s: input pointer and count disagree", what);
  if (out < out_buf || *written > room || out_left != room - *written)
    fail(name, "%s: output pointer and count disagree", what);
  for (uint32_t i = *written; i < sizeof out_buf; ++i)
    if (out_buf[i] != sentinel) {
      fail(name, "%s: byte %u past the output written", what, (unsigned)i);
      break;
    }
  if (memcmp(in_buf, input, in_len) != 0) fail(name, "%s: the input changed", what);
  if (!read_only_fields_kept(&before.desc, &h->desc))
    fail(name, "%s: a field the converters only read changed", what);
  if (memcmp(&before, h, offsetof(host_desc, desc)) != 0)
    fail(name, "%s: a table or record changed", what);
  memcpy(written_bytes, out_buf, *written <= max_case_bytes ? *written : max_case_bytes);
  return result;
}

static void check_contract(const char* name, vuk_converter f) {
  host_desc h;
  fill_desc(&h, name);
  uint8_t written_bytes[max_case_bytes];
  uint32_t consumed, written;

  /* An empty call returns 0, resets subst_count and err_len, and leaves everything else. */
  const uint32_t rooms[] = {0, 3};
  for (int i = 0; i < 2; ++i) {
    h.desc.char_len = 5;
    h.desc.err_no = CV_E2BIG;
    h.desc.subst_count = 9;
    h.desc.err_len = 9;
    const uint8_t none[1] = {0x41};
    const uint64_t r = checked_call(name, "an empty call", f, &h, none, 0, rooms[i], &consumed,
                                    written_bytes, &written);
    if (r != 0 || consumed != 0 || written != 0 || h.desc.subst_count != 0 || h.desc.err_len != 0 ||
        h.desc.char_len != 5 || h.desc.err_no != CV_E2BIG)
      fail(name,
           "an empty call (room %u): result %" PRIu64 ", %u consumed, %u written, subst_count "
           "%" PRIu64 ", err_len %" PRIu64 ", char_len %d, err_no %" PRId64,
           (unsigned)rooms[i], r, (unsigned)consumed, (unsigned)written, h.desc.subst_count,
           h.desc.err_len, (int)h.desc.char_len, h.desc.err_no);
  }

  /* Hiragana A (82 A0 / A4 A2) is converted by arithmetic in every direction; 0x80 (Shift-JIS)
   * and 0xFF (EUC) start no character. */
  char from[3], to[3];
  code_sets_of(name, from, to);
  const int shift_jis = is_shift_jis(from);
  const uint8_t lead = shift_jis ? 0x82 : 0xA4, trail = shift_jis ? 0xA0 : 0xA2;
  const uint8_t out_lead = shift_jis ? 0xA4 : 0x82, out_trail = shift_jis ? 0xA2 : 0xA0;
  const uint8_t invalid = shift_jis ? 0x80 : 0xFF;
  const uint64_t stop = VUK_CONV_FAILED;
  /* clang-format off */
  const contract_case cases[] = {
    /* what                              in                   len room  out                           len used result err_no     err_len */
    {"a conversion",                     {0x41, lead, trail}, 3,  3,    {0x41, out_lead, out_trail},  3,  3,   0,     0,         0},
    {"one byte of room short",           {0x41, lead, trail}, 3,  2,    {0x41},                       1,  1,   stop,  CV_E2BIG,  2},
    {"a lead at the end",                {0x41, lead},        2,  4,    {0x41},                       1,  1,   stop,  CV_EINVAL, 1},
    {"a byte that starts no character",  {0x41, invalid},     2,  4,    {0x41},                       1,  1,   stop,  CV_EILSEQ, 1},
  };
  /* clang-format on */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const contract_case c = cases[i];
    h.desc.err_no = -1;
    h.desc.err_len = 99;
    const uint64_t r = checked_call(name, c.what, f, &h, c.in, c.in_len, c.room, &consumed,
                                    written_bytes, &written);
    const int stopped = c.result == VUK_CONV_FAILED;
    if (r != c.result || consumed != c.consumed || written != c.out_len ||
        memcmp(written_bytes, c.out, c.out_len) != 0 || h.desc.err_len != c.err_len ||
        (stopped ? h.desc.err_no != c.err_no : h.desc.err_no != -1) || h.desc.subst_count != 0)
      fail(name,
           "%s: result %" PRIu64 ", %u consumed, %u written, err_no %" PRId64 ", err_len "
           "%" PRIu64 ", subst_count %" PRIu64,
           c.what, r, (unsigned)consumed, (unsigned)written, h.desc.err_no, h.desc.err_len,
           h.desc.subst_count);
  }
}

/* ---- whole texts ---- */

typedef struct text {
  uint8_t* bytes;
  size_t size;
} text;

/* A test host may stop at the first allocation that fails. */
static void append(text* t, size_t* capacity, const uint8_t* bytes, size_t n) {
  if (t->size + n > *capacity) {
    *capacity = 2 * (t->size + n);
    t->bytes = realloc(t->bytes, *capacity);
    if (t->bytes == NULL) {
      fputs("FAIL: out of memory\n", stderr);
      exit(1);
    }
  }
  memcpy(t->bytes + t->size, bytes, n);
  t->size += n;
}

/* The file's bytes; null bytes when it cannot be read or is empty. */
static text read_file(const char* path) {
  text t = {NULL, 0};
  size_t capacity = 0;
  FILE* f = fopen(path, "rb");
  if (f == NULL) return t;
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) append(&t, &capacity, chunk, n);
  const int failed = ferror(f) || t.bytes == NULL;
  fclose(f);
  if (failed) {
    free(t.bytes);
    t.bytes = NULL;
  }
  return t;
}

static int write_file(const char* path, const uint8_t* bytes, size_t size) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return 0;
  const int ok = fwrite(bytes, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

/* Every character the source's byte classes allow, in byte order: the single bytes, the kana,
 * every lead with every trail, and for uh and uj every SS3 row with every cell (so rejects SS3). */
static text every_character(const char* code_set) {
  text t = {NULL, 0};
  size_t capacity = 0;
  const int shift_jis = is_shift_jis(code_set);
  for (unsigned b = 0; b < 256; ++b) {
    const uint16_t c = byte_class(shift_jis, b);
    uint8_t ch[3] = {(uint8_t)b, 0, 0};
    if (c == BC_SINGLE || c == BC_SINGLE_X || (c == BC_KANA && shift_jis)) {
      append(&t, &capacity, ch, 1);
    } else if (c == BC_KANA) {
      for (unsigned k = 0xA1; k <= 0xDF; ++k) {
        ch[1] = (uint8_t)k;
        append(&t, &capacity, ch, 2);
      }
    } else if (c == BC_DOUBLE) {
      for (unsigned trail = shift_jis ? 0x40 : 0xA1; trail <= (shift_jis ? 0xFCu : 0xFEu);
           ++trail) {
        if (trail == 0x7F) continue;
        ch[1] = (uint8_t)trail;
        append(&t, &capacity, ch, 2);
      }
    } else if (c == BC_TRIPLE && strcmp(code_set, "so") != 0) {
      for (unsigned row = 0xA1; row <= 0xFE; ++row)
        for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
          ch[1] = (uint8_t)row;
          ch[2] = (uint8_t)cell;
          append(&t, &capacity, ch, 3);
        }
    }
  }
  return t;
}

/* Converts all of `in` as a host does, stepping past each character the converter stops at;
 * returns the bytes written, and writes the counts and the first stops to `summary`. */
static size_t convert_whole(const char* name, const char* text_name, vuk_converter f,
                            const text* in, uint8_t* out, size_t room, FILE* summary) {
  host_desc h;
  fill_desc(&h, name);
  uint8_t* in_pos = in->bytes;
  uint8_t* const in_end = in->bytes + in->size;
  uint8_t* out_pos = out;
  uint64_t substituted = 0;
  unsigned stops = 0;
  for (;;) {
    uint32_t in_left = (uint32_t)(in_end - in_pos);
    uint32_t out_left = (uint32_t)(room - (size_t)(out_pos - out));
    const uint64_t r = f(&h.desc, &in_pos, &in_left, &out_pos, &out_left);
    if (r != VUK_CONV_FAILED) {
      substituted += r;
      break;
    }
    if (++stops <= 8)
      fprintf(summary, "%s %s: stop at %" PRIu64 ": err_no %" PRId64 ", err_len %" PRIu64 "\n",
              name, text_name, (uint64_t)(in_pos - in->bytes), h.desc.err_no, h.desc.err_len);
    substituted += h.desc.subst_count;
    if (h.desc.err_no == CV_E2BIG || h.desc.err_len == 0 || h.desc.err_len > in_left) {
      fail(name, "%s: a stop the host cannot step past (err_no %" PRId64 ", err_len %" PRIu64 ")",
           text_name, h.desc.err_no, h.desc.err_len);
      break;
    }
    in_pos += h.desc.err_len;
    if (in_pos == in_end) break;
  }
  const size_t written = (size_t)(out_pos - out);
  fprintf(summary,
          "%s %s: %" PRIu64 " bytes in, %" PRIu64 " out, %" PRIu64 " substituted, %u stops\n", name,
          text_name, (uint64_t)in->size, (uint64_t)written, substituted, stops);
  return written;
}

static void join(char* path, size_t size, const char* dir, const char* file) {
  snprintf(path, size, "%s/%s", dir, file);
}

/* Converts one text, writes the output to OUT_DIR/<export>.<text>, and where `expected` holds a
 * text, checks the output against it. */
static void convert_text(const char* name, vuk_converter f, const char* text_name, const text* in,
                         const text* expected, const char* out_dir, FILE* summary) {
  /* No direction more than doubles a text. */
  const size_t room = 2 * in->size + 16;
  uint8_t* out = malloc(room);
  if (out == NULL) {
    fail(name, "out of memory");
    return;
  }
  const size_t written = convert_whole(name, text_name, f, in, out, room, summary);
  char path[1024], file[64];
  snprintf(file, sizeof file, "%s.%s", name, text_name);
  join(path, sizeof path, out_dir, file);
  if (!write_file(path, out, written)) fail(name, "cannot write %s", path);
  if (expected != NULL && expected->bytes != NULL &&
      (written != expected->size || memcmp(out, expected->bytes, written) != 0))
    fail(name, "%s: the output is not the sample of the target code set", text_name);
  free(out);
}

enum { long_text_size = 64 * 1024 };

static text repeated(const text* t, size_t copies) {
  text r = {NULL, 0};
  size_t capacity = 0;
  for (size_t i = 0; i < copies; ++i) append(&r, &capacity, t->bytes, t->size);
  return r;
}

static void convert_texts(const char* name, vuk_converter f, const char* samples_dir,
                          const char* out_dir, FILE* summary) {
  char from[3], to[3], path[1024], file[64];
  code_sets_of(name, from, to);

  snprintf(file, sizeof file, "sample.%s", from);
  join(path, sizeof path, samples_dir, file);
  text sample = read_file(path);
  snprintf(file, sizeof file, "sample.%s", to);
  join(path, sizeof path, samples_dir, file);
  text target = read_file(path);
  if (sample.bytes == NULL || target.bytes == NULL) {
    fail(name, "cannot read the samples sample.%s and sample.%s in %s", from, to, samples_dir);
  } else {
    convert_text(name, f, "sample", &sample, &target, out_dir, summary);
    /* Long calls take the block paths that short ones never reach. */
    const size_t copies = long_text_size / sample.size + 1;
    text long_sample = repeated(&sample, copies);
    text long_target = repeated(&target, copies);
    convert_text(name, f, "sample-repeated", &long_sample, &long_target, out_dir, summary);
    free(long_sample.bytes);
    free(long_target.bytes);
  }
  free(sample.bytes);
  free(target.bytes);

  if (strcmp(from, "ms") == 0) {
    join(path, sizeof path, samples_dir, "vendor.ms");
    text vendor = read_file(path);
    if (vendor.bytes == NULL)
      fail(name, "cannot read %s", path);
    else
      convert_text(name, f, "vendor", &vendor, NULL, out_dir, summary);
    free(vendor.bytes);
  }

  text every = every_character(from);
  convert_text(name, f, "every-character", &every, NULL, out_dir, summary);
  free(every.bytes);
}

/* ---- Windows only: ordinals, the entry point, threads, unloading ---- */
#if defined(_WIN32)
/* The load-time entry point reports success for the notifications a loaded module can be sent
 * again: those of threads starting and ending. (Loading proves the process attach.) */
static void check_entry_point(module_handle m) {
  typedef BOOL(WINAPI * entry_point)(HINSTANCE, DWORD, LPVOID);
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)m;
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)((const BYTE*)m + dos->e_lfanew);
  const entry_point entry = (entry_point)((uintptr_t)m + nt->OptionalHeader.AddressOfEntryPoint);
  if (!entry((HINSTANCE)m, DLL_THREAD_ATTACH, NULL) ||
      !entry((HINSTANCE)m, DLL_THREAD_DETACH, NULL))
    fail("DllMain", "the entry point did not report success for a thread notification");
}

static DWORD WINAPI convert_in_thread(LPVOID converter) {
  host_desc h;
  fill_desc(&h, "vukbsjuj");
  uint8_t in_bytes[] = {0x82, 0xA0}, out_bytes[2];
  uint8_t* in = in_bytes;
  uint8_t* out = out_bytes;
  uint32_t in_left = 2, out_left = 2;
  const uint64_t r = (*(vuk_converter*)converter)(&h.desc, &in, &in_left, &out, &out_left);
  return r == 0 && out_bytes[0] == 0xA4 && out_bytes[1] == 0xA2;
}

/* A thread that starts and ends while the module is loaded, converting in it; then unloading
 * and loading again, which works since the module holds nothing. */
static void check_threads_and_reload(module_handle* m, const char* path) {
  vuk_converter f = find_by_name(*m, "vukbsjuj");
  HANDLE thread = CreateThread(NULL, 0, convert_in_thread, &f, 0, NULL);
  DWORD converted = 0;
  if (thread == NULL || WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeThread(thread, &converted) || converted != 1)
    fail("vukbsjuj", "a conversion in a second thread failed");
  if (thread != NULL) CloseHandle(thread);

  close_module(*m);
  *m = open_module(path);
  if (*m == NULL || find_by_name(*m, "vukbsjuj") == NULL)
    fail("DllMain", "loading again after unloading failed: %s", module_error());
}
#endif

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s MODULE SAMPLES_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  const char* module_path = argv[1];
  const char* samples_dir = argv[2];
  const char* out_dir = argv[3];

  module_handle m = open_module(module_path);
  if (m == NULL) {
    fprintf(stderr, "FAIL: cannot load %s: %s\n", module_path, module_error());
    return 1;
  }
  char path[1024];
  join(path, sizeof path, out_dir, "summary.txt");
  FILE* summary = fopen(path, "wb");
  if (summary == NULL) {
    fprintf(stderr, "FAIL: cannot write %s\n", path);
    return 1;
  }

  for (int i = 0; i < export_count; ++i) {
    const char* name = exports[i].name;
    const vuk_converter f = find_by_name(m, name);
    if (f == NULL) {
      fail(name, "not found by name");
      continue;
    }
#if defined(_WIN32)
    if (find_by_ordinal(m, exports[i].ordinal) != f)
      fail(name, "ordinal %d does not give the function of the name", exports[i].ordinal);
#endif
    check_contract(name, f);
    convert_texts(name, f, samples_dir, out_dir, summary);
  }
#if defined(_WIN32)
  if (find_by_ordinal(m, export_count + 1) != NULL)
    fail("the module", "ordinal %d is exported", export_count + 1);
  check_entry_point(m);
  check_threads_and_reload(&m, module_path);
#endif
  if (m != NULL) close_module(m);
  fclose(summary);

  printf("%d converters checked by name%s: %d failures\n", (int)export_count,
#if defined(_WIN32)
         " and ordinal",
#else
         "",
#endif
         failures);
  return failures == 0 ? 0 : 1;
}
