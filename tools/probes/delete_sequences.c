/* Deletes after other writes to the same file: whether the lines around a
 * deleted one are left as a fresh read of the file has them (where a new
 * line goes after it, and which line end it takes). Each sequence uses a
 * file of its own; a flush (all NULL) makes the platform write it out.
 * Build with mingw-w64 and run under Wine in an empty scratch folder:
 *   x86_64-w64-mingw32-gcc -O1 -o delete_sequences.exe \
 *       tools/probes/delete_sequences.c
 *   wine delete_sequences.exe
 * Measured under Wine 8 (64-bit and 32-bit builds print the same): every
 * write returns TRUE, and the files read
 *   a: "[s]\r\nk1=1\r\nother=2\r\n[t]\r\nx=1\r\n"
 *   b: "[s]\r\nk=1\r\n[new]\r\na=b\r\n"
 *   c: "[s]\r\nm=v\r\n[t]\r\nx=1\r\n"
 *   d: "[s]\r\nk=1\r\n[t]\r\n"
 * d ends with a line end because a delete rewrites the whole file there,
 * every line ended by CR LF; it reads as "[s]\r\nk=1\r\n[t]" does. */
#include <stdio.h>
#include <string.h>
#include <windows.h>
static void Put(const char* path, const char* bytes) {
  FILE* f = fopen(path, "wb");
  fwrite(bytes, 1, strlen(bytes), f);
  fclose(f);
}
static void Show(const char* name, const char* path) {
  char buf[512];
  FILE* f = fopen(path, "rb");
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  printf("%s: \"", name);
  for (size_t i = 0; i < n; ++i) {
    if (buf[i] == '\r')
      printf("\\r");
    else if (buf[i] == '\n')
      printf("\\n");
    else
      putchar(buf[i]);
  }
  printf("\"\n");
}
// Each sequence on a file of its own: its bytes before, then its writes.
static const struct {
  const char* name;
  const char* before;
  struct {
    const char *section, *key, *value;
  } writes[3];
  int count;
} kSequences[] = {
    {"a",
     "[s]\r\nk1=1\r\n[t]\r\nx=1\r\n",
     {{"s", "new", "1"}, {"s", "new", NULL}, {"s", "other", "2"}},
     3},
    {"b", "k1=v\r[s]\r\nk=1\r\n", {{"", "k1", NULL}, {"new", "a", "b"}}, 2},
    {"c", "[s]\r\nk3\n[t]\r\nx=1\r\n", {{"s", "k3", NULL}, {"s", "m", "v"}}, 2},
    {"d",
     "[s]\r\nk=1\r\n[t]\r\nm=1",
     {{"t", "m", "longer"}, {"t", "m", NULL}},
     2},
};

int main(void) {
  char dir[MAX_PATH], p[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, dir);
  for (size_t i = 0; i < sizeof kSequences / sizeof kSequences[0]; ++i) {
    snprintf(p, sizeof p, "%s\\%s.ini", dir, kSequences[i].name);
    Put(p, kSequences[i].before);
    for (int w = 0; w < kSequences[i].count; ++w) {
      printf("%d",
             WritePrivateProfileStringA(kSequences[i].writes[w].section,
                                        kSequences[i].writes[w].key,
                                        kSequences[i].writes[w].value, p));
    }
    WritePrivateProfileStringA(NULL, NULL, NULL, p);
    printf(" ");
    Show(kSequences[i].name, p);
  }
  return 0;
}
