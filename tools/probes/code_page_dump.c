/* Prints how the platform converts one ANSI code page, for
 * tools/probes/code-pages.sh: every byte and every pair of a lead byte and a
 * second byte to UTF-16, and every UTF-16 unit to the code page, each by
 * itself and with the flags the settings-file functions use (none).
 *
 *   info <largest character> <default character> <Unicode default>
 *   b <byte> <1: a lead byte> <units>
 *   p <lead byte><second byte> <units>
 *   u <unit> <bytes>
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static void Units(UINT code_page, const char* bytes, int length) {
  WCHAR units[4];
  const int count = MultiByteToWideChar(code_page, 0, bytes, length, units, 4);
  for (int i = 0; i < count; ++i) printf(" %04X", units[i]);
  printf("\n");
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const UINT code_page = (UINT)atoi(argv[1]);
  CPINFOEXA info;
  if (!GetCPInfoExA(code_page, 0, &info)) return 1;
  printf("info %u %02X%02X %04X\n", info.MaxCharSize,
         (unsigned char)info.DefaultChar[0], (unsigned char)info.DefaultChar[1],
         info.UnicodeDefaultChar);
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = (char)b;
    printf("b %02X %d", b, IsDBCSLeadByteEx(code_page, (BYTE)b) ? 1 : 0);
    Units(code_page, &byte, 1);
  }
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!IsDBCSLeadByteEx(code_page, (BYTE)lead)) continue;
    for (unsigned second = 0; second < 256; ++second) {
      const char pair[2] = {(char)lead, (char)second};
      printf("p %02X%02X", lead, second);
      Units(code_page, pair, 2);
    }
  }
  for (unsigned unit = 0; unit < 0x10000; ++unit) {
    const WCHAR in = (WCHAR)unit;
    char out[8];
    const int count =
        WideCharToMultiByte(code_page, 0, &in, 1, out, sizeof out, NULL, NULL);
    printf("u %04X", unit);
    for (int i = 0; i < count; ++i) printf(" %02X", (unsigned char)out[i]);
    printf("\n");
  }
  return 0;
}
