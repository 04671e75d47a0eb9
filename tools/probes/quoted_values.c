/* Which values the platform's settings-file read does not give back as they
 * were written, and whether one pair of double quotes around them mends it.
 * Build with mingw-w64 and run under Wine in an empty folder:
 *   i686-w64-mingw32-gcc -o quoted_values.exe tools/probes/quoted_values.c
 *   wine quoted_values.exe
 * Measured under Wine 8: the read drops 09 0A 0B 0C 0D 1A 20 at either end,
 * then one pair of matching quotes (" or ') around a value of two bytes or
 * more; every value written inside a pair of double quotes reads back as
 * itself. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static char path[MAX_PATH];

/* What a read gives back for value, written as it stands. */
static DWORD RoundTrip(const char* value, char* out, DWORD capacity) {
  DeleteFileA(path);
  WritePrivateProfileStringA("s", "k", value, path);
  return GetPrivateProfileStringA("s", "k", "", out, capacity, path);
}

int main(void) {
  static const char* const kValues[] = {
      "\"abc\"", "'abc'", "\"a\" \"b\"", "\"abc", "abc\"",   "\"", "\"\"",
      "'abc\"",  " abc",  "abc\t",       "  ",    "\" a \"", NULL};
  char out[600], quoted[600];
  int b, i;
  GetFullPathNameA("quoted_values.ini", MAX_PATH, path, NULL);
  printf("dropped at the start or the end:");
  for (b = 1; b < 256; ++b) {
    const char start[] = {(char)b, 'x', 'y', 0}, end[] = {'x', 'y', (char)b, 0};
    if (RoundTrip(start, out, sizeof out) != 3 ||
        RoundTrip(end, out, sizeof out) != 3) {
      printf(" %02X", b);
    }
  }
  printf("\n");
  for (i = 0; kValues[i] != NULL; ++i) {
    const DWORD bare = RoundTrip(kValues[i], out, sizeof out);
    const int same =
        bare == strlen(kValues[i]) && !memcmp(out, kValues[i], bare);
    snprintf(quoted, sizeof quoted, "\"%s\"", kValues[i]);
    RoundTrip(quoted, out, sizeof out);
    printf("[%s] bare: %s, in quotes: %s\n", kValues[i],
           same ? "itself" : "changed",
           strcmp(out, kValues[i]) == 0 ? "itself" : "changed");
  }
  DeleteFileA(path);
  return 0;
}
