/* The records a host fills for one open conversion, and the converter entry point.
 *
 * Plain C with fixed-width types: hosts written in C and in C++ fill these records and call the
 * converters through them. The converters read every record and table reached from the
 * descriptor and write only four descriptor fields: subst_count, char_len, err_len and err_no.
 * Each record holds the fields the converters use, in the order the converters expect them; a
 * host that needs more keeps it in its own record around these. */
#ifndef VUK_FRAME_CONV_DESC_H
#define VUK_FRAME_CONV_DESC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Byte classes: what the first byte of a character starts, by src_class (and, for the byte after
 * SS2 in an EUC source, by dst_class). */
enum {
  BC_INVALID = 0, /* cannot start a character */
  BC_SINGLE = 1,  /* single byte, through sb_table */
  BC_KANA = 2,    /* Shift-JIS half-width kana byte, or the EUC SS2 byte 0x8E */
  BC_DOUBLE = 3,  /* lead byte of a double-byte character */
  BC_TRIPLE = 4,  /* the EUC SS3 byte 0x8F */
  BC_SINGLE_X = 7 /* single byte of a second kind, converted like BC_SINGLE */
};

/* Error numbers stored in err_no. They are the host's fixed numbering, not the platform's errno
 * values, so they carry a prefix of their own. */
enum {
  CV_E2BIG = 7,     /* output room too small for the next character */
  CV_EINVAL = 22,   /* input ends inside a multi-byte character */
  CV_EILSEQ = 42,   /* a byte cannot start a character, or a following byte is invalid */
  CV_EREFUSED = 50, /* the user table or the substitution policy refuses the character */
  CV_EBADENTRY = 54 /* a user table entry of an invalid kind */
};

/* Kinds of user table entries, and of source characters for the lookups. */
enum {
  UT_SINGLE = 1,
  UT_SINGLE_X = 2,
  UT_KANA = 3,
  UT_DOUBLE = 4,
  UT_TRIPLE = 5,
  UT_REFUSE = 6,
  UT_DROP = 7
};

/* Substitution policies of the extended converters; any other value acts as SP_SUB_CHAR. */
enum {
  SP_SUB_BYTE = 1,  /* write subst_byte */
  SP_SKIP = 2,      /* drop the character, counting it */
  SP_REFUSE = 3,    /* stop with CV_EREFUSED */
  SP_SUB_CHAR = 4,  /* write the descriptor's subst_char */
  SP_SUB_STRING = 5 /* subst_string for multi-byte characters, subst_byte for single bytes */
};

/* The subst_byte_kind value that marks subst_byte as a half-width kana byte. */
enum { SUBST_KIND_KANA = UT_KANA };

/* The user-defined-area bounds of the source code set, as lead (or SS3 row) bytes. */
typedef struct cs_attr {
  uint8_t udc_first_lead;
  uint8_t udc_last_lead;
} cs_attr;

/* One entry of a user conversion table: 8 bytes. */
typedef struct user_conv_entry {
  uint8_t reserved;
  uint8_t src[3];
  uint8_t kind;
  uint8_t dst[3];
} user_conv_entry;

/* A user conversion table: entries grouped by kind, with a 256-slot index per kind. Positions and
 * counts are entry numbers in `entries`. */
typedef struct user_conv_table {
  uint8_t reserved;
  uint8_t kind_flags;      /* bit 1 << (k - 1): the table holds characters of kind k */
  uint64_t first_entry[6]; /* first position of the entries of kind k */
  uint64_t entry_count[6]; /* number of entries of kind k */
  uint64_t reserved_a;
  uint64_t reserved_b;
  const user_conv_entry* entries;
  uint64_t char_index[6][256]; /* per kind, per first (or key) byte: a position in entries */
} user_conv_table;

/* Code-set pair information. */
typedef struct cs_info {
  const user_conv_table* default_table; /* the table bound to the pair (extended converters) */
  const struct cs_attr* cs_attr;
  uint8_t udc_flag;   /* 1, with table_mode 2: the user-defined area goes to the policy */
  uint8_t table_mode; /* non-zero enables default_table; 2 also allows the diversion */
} cs_info;

/* How the user-defined area moves between the families. */
typedef struct udc_map {
  uint32_t udc_mode;     /* 1: the sj-uj pair leaves rows 85 and 86 unconverted */
  int32_t udc_euc_base;  /* low byte: row shift; whole value: edge tests */
  int32_t udc_sjis_base; /* low byte: row shift; whole value: edge tests */
} udc_map;

/* Options of the extended converters. */
typedef struct conv_option {
  const user_conv_table* user_table; /* the caller's own table */
  uint8_t subst_byte;
  uint8_t subst_byte_kind;  /* SUBST_KIND_KANA: subst_byte is a half-width kana byte */
  uint32_t subst_policy;    /* SP_* */
  uint8_t subst_string[3];  /* up to 2 bytes, then NUL */
  uint32_t user_table_sel;  /* 1 or 2 enables user_table */
  uint32_t user_table_sel2; /* 1 or 2 enables user_table */
} conv_option;

/* The conversion descriptor. */
typedef struct conv_desc {
  const conv_option* option; /* extended converters only */
  const uint8_t* ext_table;  /* extension mapping block of the pair, where it has one */
  const uint8_t* sb_table;   /* 256 bytes; 0xFF: no single-byte mapping */
  const uint16_t* src_class; /* 256 byte classes of the source code set */
  const uint16_t* dst_class; /* 256 byte classes of the target code set (EUC sources only) */
  uint8_t subst_char;        /* substitute byte */
  uint64_t subst_count;      /* written: substitutions of the last call */
  int32_t char_len;          /* written: length step of the last character handled */
  uint64_t err_len;          /* written: input bytes of the failing character, 0 on success */
  const udc_map* udc;
  const cs_info* cs;
  int64_t err_no; /* written on failure only: CV_* */
} conv_desc;

/* The result of a failed call: all bits set. */
#define VUK_CONV_FAILED UINT64_MAX

/* Every converter has this signature. The four in/out values are written back on every exit. */
typedef uint64_t (*vuk_converter)(conv_desc* desc, uint8_t** inbuf, uint32_t* inbytesleft,
                                  uint8_t** outbuf, uint32_t* outbytesleft);

#ifdef __cplusplus
}
#endif

#endif /* VUK_FRAME_CONV_DESC_H */
