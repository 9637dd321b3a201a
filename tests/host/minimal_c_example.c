/* Converts CP932 (Windows Shift-JIS) text to EUC-JP-MS with nothing but the two names. */
#include <stdio.h>
#include <string.h>

#include "host/vukhost.h"

int main(void) {
  /* "あ①A": a kana of row 4, an NEC row-13 character and an ASCII letter. */
  const uint8_t text[] = {0x82, 0xA0, 0x87, 0x40, 0x41};
  const uint8_t expected[] = {0xA4, 0xA2, 0xAD, 0xA1, 0x41};
  uint8_t result[16];

  vuk_error error;
  vuk_conv* conv = vuk_open("EUC-JP-MS", "CP932", NULL, &error);
  if (conv == NULL) {
    fprintf(stderr, "vuk_open: %s\n", error.message);
    return 1;
  }
  const uint8_t* in = text;
  size_t in_left = sizeof text;
  uint8_t* out = result;
  size_t out_left = sizeof result;
  if (vuk_convert(conv, &in, &in_left, &out, &out_left) == (size_t)-1) {
    fprintf(stderr, "vuk_convert: %s\n", vuk_last_error(conv)->message);
    vuk_close(conv);
    return 1;
  }
  vuk_close(conv);

  const size_t written = (size_t)(out - result);
  for (size_t i = 0; i < written; ++i) printf("%02X ", result[i]);
  printf("\n");
  return written == sizeof expected && memcmp(result, expected, written) == 0 ? 0 : 1;
}
