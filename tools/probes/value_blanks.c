/* What the platform's settings-file write leaves on a key's line when the
 * value written has blanks at its ends, and when it replaces a value that
 * has blanks around it on its line. Prints each file's bytes.
 * Build with mingw-w64 and run under Wine in an empty scratch folder:
 *   x86_64-w64-mingw32-gcc -o value_blanks.exe tools/probes/value_blanks.c
 *   wine value_blanks.exe
 * Measured under Wine 8: a changed line is written anew as "key=value", the
 * value's leading blanks dropped and its trailing ones kept:
 *   "x=1",     " p " twice, then "\tp\t"  -> "x=p ", "x=p ", "x=p\t"
 *   "x = 1 ",  " p " twice                -> "x=p ", "x=p "
 *   "x=1",     " long ", " q ", " long "  -> "x=long "
 *   "x=1" (no line end), " \"q\" " twice  -> "x=\"q\" \r\n"
 *   no key x,  " p "                      -> "x=p " after the last key
 *   "x= p ",   "p"                        -> unchanged (it reads "p")
 * Our engine keeps the line's own blanks around a value it replaces and
 * writes the new one without its end blanks ("x = p "), and a new key's
 * value as given: the layout differs, every read gives the same. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static char path[MAX_PATH];

static void Put(const char* bytes) {
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  DWORD n;
  WriteFile(f, bytes, (DWORD)strlen(bytes), &n, NULL);
  CloseHandle(f);
}

static void Show(const char* label) {
  char bytes[400];
  DWORD n = 0, i;
  HANDLE f = CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  ReadFile(f, bytes, sizeof bytes, &n, NULL);
  CloseHandle(f);
  printf("%-28s ", label);
  for (i = 0; i < n; ++i) {
    if (bytes[i] == '\r')
      printf("\\r");
    else if (bytes[i] == '\n')
      printf("\\n");
    else if (bytes[i] == '\t')
      printf("\\t");
    else
      putchar(bytes[i]);
  }
  printf("\n");
}

int main(void) {
  static const struct {
    const char* label;
    const char* before;
    const char* values[4]; /* written to [a] x in turn */
  } kCases[] = {
      {"x=1: ' p ' twice, '\\tp\\t'",
       "[a]\r\nx=1\r\ny=2\r\n",
       {" p ", " p ", "\tp\t", NULL}},
      {"'x = 1 ': ' p ' twice",
       "[a]\r\nx = 1 \r\ny=2\r\n",
       {" p ", " p ", NULL}},
      {"x=1: ' long ' ' q ' ' long '",
       "[a]\r\nx=1\r\ny=2\r\n",
       {" long ", " q ", " long ", NULL}},
      {"last line: ' \"q\" ' twice",
       "[a]\r\nx=1",
       {" \"q\" ", " \"q\" ", NULL}},
      {"new key: ' p '", "[a]\r\ny=2\r\n", {" p ", NULL}},
      {"'x= p ': 'p'", "[a]\r\nx= p \r\n", {"p", NULL}},
  };
  size_t c, v;
  GetFullPathNameA("value_blanks.ini", MAX_PATH, path, NULL);
  for (c = 0; c < sizeof kCases / sizeof kCases[0]; ++c) {
    Put(kCases[c].before);
    for (v = 0; kCases[c].values[v] != NULL; ++v) {
      WritePrivateProfileStringA("a", "x", kCases[c].values[v], path);
    }
    Show(kCases[c].label);
  }
  DeleteFileA(path);
  return 0;
}
