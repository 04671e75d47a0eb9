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
int main(void) {
  char dir[MAX_PATH], p[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, dir);
  BOOL r[3];
  snprintf(p, sizeof p, "%s\\a.ini", dir);
  Put(p, "[s]\r\nk1=1\r\n[t]\r\nx=1\r\n");
  r[0] = WritePrivateProfileStringA("s", "new", "1", p);
  r[1] = WritePrivateProfileStringA("s", "new", NULL, p);
  r[2] = WritePrivateProfileStringA("s", "other", "2", p);
  WritePrivateProfileStringA(NULL, NULL, NULL, p);
  printf("%d%d%d ", r[0], r[1], r[2]);
  Show("a", p);
  snprintf(p, sizeof p, "%s\\b.ini", dir);
  Put(p, "k1=v\r[s]\r\nk=1\r\n");
  r[0] = WritePrivateProfileStringA("", "k1", NULL, p);
  r[1] = WritePrivateProfileStringA("new", "a", "b", p);
  WritePrivateProfileStringA(NULL, NULL, NULL, p);
  printf("%d%d ", r[0], r[1]);
  Show("b", p);
  snprintf(p, sizeof p, "%s\\c.ini", dir);
  Put(p, "[s]\r\nk3\n[t]\r\nx=1\r\n");
  r[0] = WritePrivateProfileStringA("s", "k3", NULL, p);
  r[1] = WritePrivateProfileStringA("s", "m", "v", p);
  WritePrivateProfileStringA(NULL, NULL, NULL, p);
  printf("%d%d ", r[0], r[1]);
  Show("c", p);
  snprintf(p, sizeof p, "%s\\d.ini", dir);
  Put(p, "[s]\r\nk=1\r\n[t]\r\nm=1");
  r[0] = WritePrivateProfileStringA("t", "m", "longer", p);
  r[1] = WritePrivateProfileStringA("t", "m", NULL, p);
  WritePrivateProfileStringA(NULL, NULL, NULL, p);
  printf("%d%d ", r[0], r[1]);
  Show("d", p);
  return 0;
}
