/* Converts a few sj (Shift-JIS) characters to uj (EUC-JP) with the basic converter vukbsjuj,
 * linked directly from libvukmod. The host fills the descriptor itself. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "frame/conv_desc.h"

/* Every converter has this signature; declare the ones you call. */
uint64_t vukbsjuj(conv_desc* desc, uint8_t** inbuf, uint32_t* inbytesleft, uint8_t** outbuf,
                  uint32_t* outbytesleft);

int main(void) {
  /* sj as a source: what each byte starts, and the map of single bytes (ASCII to itself; a
   * half-width kana byte is written after SS2 as it stands). */
  uint16_t sj_class[256];
  uint8_t sb_table[256];
  for (int b = 0; b < 256; ++b) {
    if (b <= 0x7F)
      sj_class[b] = BC_SINGLE;
    else if (b >= 0xA1 && b <= 0xDF)
      sj_class[b] = BC_KANA;
    else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))
      sj_class[b] = BC_DOUBLE;
    else
      sj_class[b] = BC_INVALID;
    sb_table[b] = (uint8_t)b;
  }
  /* The user-defined area: leads F0 to F9, moved to the SS3 rows F5 to FE (a row shift of
   * 0x18, the EUC base minus the Shift-JIS base). udc_mode 0 converts rows 85 and 86. */
  cs_attr attr = {0xF0, 0xF9};
  cs_info cs = {NULL, &attr, 0, 0};
  udc_map udc = {0, 0x18, 0};

  conv_desc desc;
  memset(&desc, 0, sizeof desc); /* option, ext_table, dst_class: not read by vukbsjuj */
  desc.sb_table = sb_table;
  desc.src_class = sj_class;
  desc.subst_char = '?';
  desc.udc = &udc;
  desc.cs = &cs;

  /* "A", hiragana "a", half-width katakana "a", the first user-defined character, and FC 9F,
   * which has no place in uj and is substituted. */
  uint8_t text[] = {0x41, 0x82, 0xA0, 0xB1, 0xF0, 0x40, 0xFC, 0x9F};
  const uint8_t expected[] = {0x41, 0xA4, 0xA2, 0x8E, 0xB1, 0x8F, 0xF5, 0xA1, 0x3F};
  uint8_t result[16];

  uint8_t* in = text;
  uint32_t in_left = sizeof text;
  uint8_t* out = result;
  uint32_t out_left = sizeof result;
  const uint64_t substituted = vukbsjuj(&desc, &in, &in_left, &out, &out_left);
  if (substituted == VUK_CONV_FAILED) {
    fprintf(stderr, "stopped at byte %td: err_no %" PRId64 ", err_len %" PRIu64 "\n", in - text,
            desc.err_no, desc.err_len);
    return 1;
  }
  const size_t written = (size_t)(out - result);
  for (size_t i = 0; i < written; ++i) printf("%02X ", result[i]);
  printf("(%" PRIu64 " substituted)\n", substituted);
  if (written != sizeof expected || memcmp(result, expected, written) != 0) return 1;

  /* A call stops at the first character it cannot finish and says where. This input ends
   * after a lead byte: EINVAL with err_len 1; the first character is converted, and the lead
   * is left unconsumed for the next call, which must present it again with its trail. */
  uint8_t cut[] = {0x82, 0xA0, 0x82};
  in = cut;
  in_left = sizeof cut;
  out = result;
  out_left = sizeof result;
  if (vukbsjuj(&desc, &in, &in_left, &out, &out_left) != VUK_CONV_FAILED ||
      desc.err_no != CV_EINVAL || desc.err_len != 1 || in_left != 1 || out - result != 2) {
    fprintf(stderr, "expected EINVAL at the last byte\n");
    return 1;
  }
  printf("EINVAL after %td bytes, %" PRIu32 " left\n", in - cut, in_left);
  return 0;
}
