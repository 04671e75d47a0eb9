/* Prints how the platform turns each Unicode character that code page 1252
 * does not hold into a byte of it anyway (its "best fit"), as rows of the
 * table in src/platform/best_fit_1252.inc. Run by tools/probes/best-fit.sh
 * under Wine. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  for (unsigned c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    WCHAR in = (WCHAR)c;
    WCHAR back = 0;
    char out[4];
    BOOL defaulted = FALSE;
    if (WideCharToMultiByte(1252, 0, &in, 1, out, sizeof out, NULL,
                            &defaulted) != 1 ||
        defaulted || out[0] == '?') {
      continue;
    }
    MultiByteToWideChar(1252, 0, out, 1, &back, 1);
    if (back != in) printf("%04X %02X\n", c, (unsigned char)out[0]);
  }
  return 0;
}
