/* How the platform resolves the paths given to its file functions when it
 * runs on a Unix file system (Wine): Unix paths with backslashes, doubled
 * separators, "." and "..", a trailing separator, letter case (also of
 * Latin-1 letters, and of two names on disk that differ only by case),
 * drive letters, relative paths and wildcards, for FindFirstFileA,
 * CreateFileA, GetFileAttributesA, GetPrivateProfileStringA and
 * WritePrivateProfileStringA (into an existing file and into a new one).
 * Prints Markdown table rows.
 * Needs the folder layout that tools/probes/wine_paths.sh makes; run that:
 *   bash tools/probes/wine_paths.sh /tmp/paths-run
 * which builds this file with
 *   x86_64-w64-mingw32-gcc -O1 -o wine_paths.exe tools/probes/wine_paths.c
 * and runs  wine wine_paths.exe /tmp/paths-run/paths  (the folder as a
 * Unix path; every write runs in a process of its own, so that no write sees
 * what the platform kept of another one).
 * Measured under Wine 8 (64-bit and 32-bit builds print the same):
 *  - '\' and '/' are one separator anywhere, also after a leading '/';
 *    doubled separators count as one except a leading "//" (a UNC path);
 *    "." and ".." are resolved on the text first ("nosuch\.." works); a
 *    trailing '.' or blank is dropped; a trailing separator after a file
 *    name fails (errors 2, 3, 123).
 *  - a path starting with '/' is a Unix path even when the current drive is
 *    C:; one starting with '\' is on the current drive; C: is the prefix's
 *    drive_c, Z: is '/'.
 *  - every component is matched exactly first, else ignoring case (also
 *    for letters beyond ASCII: e-acute, S-caron); of names that differ only
 *    by case a non-exact spelling reaches the first in readdir order, but
 *    FindFirstFileA without a wildcard names the first in its own sorted
 *    order (capital first), which can be the other file.
 *  - a new file goes into the folder found that way, under the last name as
 *    asked; a missing folder fails with error 3.
 *  - the settings functions keep a copy of each file found by its name
 *    ignoring case and trusted while the modification time is unchanged: of
 *    two case-twins with the same time, A.ini read after a.ini gives a.ini's
 *    data, and a write to A.ini lands in a.ini.
 *  See /work/notes/probe-findings.md for the tables. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static char base_u[MAX_PATH]; /* /x/y/paths */
static char base_w[MAX_PATH]; /* \x\y\paths */
static char base_z[MAX_PATH]; /* Z:\x\y\paths */
static char base_m[MAX_PATH]; /* /x\y/paths: '/' and '\' in turn */
static char base_d[MAX_PATH]; /* //x/y/paths */
static char base_x[MAX_PATH]; /* /X/Y/PATHS */

typedef char*(CDECL* UnixName)(const WCHAR*);
static UnixName unix_name;

static void PrintLiteral(const char* t, int n) {
  const unsigned char* s = (const unsigned char*)t;
  int i;
  putchar('"');
  for (i = 0; i < n; ++i) {
    const unsigned char c = s[i];
    if (c == '\r') {
      printf("\\r");
    } else if (c == '\n') {
      printf("\\n");
    } else if (c == '"' || c == '\\') {
      printf("\\%c", c);
    } else if (c < 0x20 || c >= 0x7F || c == '|') {
      printf("\\x%02X", c);
      if (i + 1 < n && strchr("0123456789abcdefABCDEF", s[i + 1]) != NULL &&
          s[i + 1] != 0) {
        printf("\"\"");
      }
    } else {
      putchar(c);
    }
  }
  putchar('"');
}

static void PrintString(const char* s) { PrintLiteral(s, (int)strlen(s)); }

/* A case's text: "@" first runs it with C:\windows as the current folder;
 * then "<U>", "<W>", "<Z>", "<M>", "<D>" or "<X>" stands for the base
 * folder written as the Unix path, with backslashes from the root, on Z:,
 * with '/' and '\' in turn, with a second '/' before it, or in capitals. */
static const char* Body(const char* text) {
  return text[0] == '@' ? text + 1 : text;
}

static void Expand(const char* text, char* out) {
  const char* body = Body(text);
  const char* base = NULL;
  if (body[0] == '<' && body[1] != 0 && body[2] == '>') {
    switch (body[1]) {
      case 'U':
        base = base_u;
        break;
      case 'W':
        base = base_w;
        break;
      case 'Z':
        base = base_z;
        break;
      case 'M':
        base = base_m;
        break;
      case 'D':
        base = base_d;
        break;
      case 'X':
        base = base_x;
        break;
    }
  }
  if (base != NULL) {
    snprintf(out, MAX_PATH, "%s%s", base, body + 3);
  } else {
    snprintf(out, MAX_PATH, "%s", body);
  }
}

/* What the case's text shows in the tables: `<U>`"/rest" */
static void PrintCase(const char* text) {
  const char* body = Body(text);
  if (text[0] == '@') printf("(cwd C:\\windows) ");
  if (body[0] == '<' && body[1] != 0 && body[2] == '>') {
    printf("`<%c>`", body[1]);
    PrintString(body + 3);
  } else {
    PrintString(body);
  }
}

static void PrintFullAndUnix(const char* path) {
  char full[MAX_PATH * 2];
  WCHAR wide[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(path, sizeof full, full, NULL);
  if (n == 0) {
    printf("fails (%lu) | ", GetLastError());
  } else {
    PrintString(full);
    printf(" | ");
  }
  if (unix_name != NULL && n != 0 &&
      MultiByteToWideChar(CP_ACP, 0, full, -1, wide, MAX_PATH * 2) > 0) {
    char* u = unix_name(wide);
    if (u == NULL) {
      printf("NULL | ");
    } else {
      PrintString(u);
      printf(" | ");
      HeapFree(GetProcessHeap(), 0, u);
    }
  } else {
    printf("- | ");
  }
}

/* The value after "k=" in a file's bytes, up to the line end. */
static void PrintKValue(const char* data) {
  const char* k = strstr(data, "k=");
  const char* end;
  if (k == NULL) {
    printf("(no k=)");
    return;
  }
  k += 2;
  end = k;
  while (*end != 0 && *end != '\r' && *end != '\n') ++end;
  PrintLiteral(k, (int)(end - k));
}

/* | asked | GetFullPathNameA | unix name | attributes | FindFirstFileA |
 * CreateFileA, k= | GetPrivateProfileStringA s/k | */
static void Read(const char* text) {
  char path[MAX_PATH], value[256], current[MAX_PATH];
  DWORD attributes, ret;
  HANDLE h;
  WIN32_FIND_DATAA found;
  Expand(text, path);
  GetCurrentDirectoryA(sizeof current, current);
  if (text[0] == '@') SetCurrentDirectoryA("C:\\windows");
  printf("| ");
  PrintCase(text);
  printf(" | ");
  PrintFullAndUnix(path);
  SetLastError(0);
  attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    printf("INVALID (%lu) | ", GetLastError());
  } else {
    printf("0x%lX | ", attributes);
  }
  h = FindFirstFileA(path, &found);
  if (h == INVALID_HANDLE_VALUE) {
    printf("fails (%lu) | ", GetLastError());
  } else {
    PrintString(found.cFileName);
    while (FindNextFileA(h, &found)) {
      printf(", ");
      PrintString(found.cFileName);
    }
    FindClose(h);
    printf(" | ");
  }
  h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                  OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("fails (%lu) | ", GetLastError());
  } else {
    char data[4096];
    DWORD n = 0;
    ReadFile(h, data, sizeof data - 1, &n, NULL);
    data[n] = 0;
    CloseHandle(h);
    PrintKValue(data);
    printf(" | ");
  }
  ret = GetPrivateProfileStringA("s", "k", "(default)", value, sizeof value,
                                 path);
  printf("%lu ", ret);
  PrintString(value);
  printf(" |\n");
  SetCurrentDirectoryA(current);
}

static void Find(const char* text) {
  char path[MAX_PATH];
  WIN32_FIND_DATAA found;
  HANDLE h;
  Expand(text, path);
  printf("| ");
  PrintCase(text);
  printf(" | ");
  h = FindFirstFileA(path, &found);
  if (h == INVALID_HANDLE_VALUE) {
    printf("fails (%lu) |\n", GetLastError());
    return;
  }
  PrintString(found.cFileName);
  while (FindNextFileA(h, &found)) {
    printf(", ");
    PrintString(found.cFileName);
  }
  FindClose(h);
  printf(" |\n");
}

static void ReadHeader(const char* title) {
  printf("\n### %s\n\n", title);
  printf(
      "| asked | GetFullPathNameA | wine_get_unix_file_name | "
      "GetFileAttributesA | FindFirstFileA | CreateFileA: k= | "
      "GetPrivateProfileStringA(s, k) |\n");
  printf("|---|---|---|---|---|---|---|\n");
}

static const char* const kReads[] = {
    "#B1 separators",
    "<U>/Dir/File.ini",
    "<U>/Dir\\File.ini",
    "<U>\\Dir\\File.ini",
    "<W>\\Dir\\File.ini",
    "<Z>\\Dir\\File.ini",
    "<M>/Dir\\File.ini",
    "<U>/Dir\\\\File.ini",
    "<U>/Dir//File.ini",
    "<U>//Dir/File.ini",
    "<U>\\\\Dir\\\\File.ini",
    "<D>/Dir/File.ini",
    "<U>/Dir/File.ini\\",
    "<U>/Dir/File.ini/",
    "<U>/Dir\\",
    "<U>/Dir/",
    "<U>/Dir",
    "<U>/Dir/File.ini.",
    "<U>/Dir/File.ini ",
    "#B2 . and ..",
    "<U>/Dir\\..\\Dir\\File.ini",
    "<U>/Dir\\.\\File.ini",
    "<U>/nosuch\\..\\Dir\\File.ini",
    "<U>/Dir/File.ini\\..\\File.ini",
    "<U>\\Dir\\..\\..\\paths\\Dir\\File.ini",
    "<U>/Dir/../Dir/File.ini",
    "<U>/Dir/./File.ini",
    "#B3 letter case",
    "<U>/dir/file.ini",
    "<U>/DIR/FILE.INI",
    "<U>\\DIR\\FILE.INI",
    "<Z>\\DIR\\FILE.INI",
    "<U>/Dir/File.ini",
    "<U>/dIR/fILE.iNI",
    "#B4 two names on disk differing only by case: dup/a.ini dup/A.ini, "
    "two/Sub/x.ini two/sub/x.ini, many/a.ini many/A.ini ... many/h.ini "
    "many/H.ini",
    "<U>/dup/a.ini",
    "<U>/dup/A.ini",
    "<U>/dup/A.INI",
    "<U>/dup/a.INI",
    "<U>/DUP/A.ini",
    "<U>/two/Sub/x.ini",
    "<U>/two/sub/x.ini",
    "<U>/two/SUB/x.ini",
    "<U>/two/SUB/X.INI",
    "<U>/many/a.INI",
    "<U>/many/b.INI",
    "<U>/many/c.INI",
    "<U>/many/d.INI",
    "<U>/many/e.INI",
    "<U>/many/f.INI",
    "<U>/many/g.INI",
    "<U>/many/h.INI",
    "#B5 letters beyond ASCII, names on disk in UTF-8: lat1/U+00C9.ini, "
    "lat2/U+00C9.ini and lat2/U+00E9.ini, lat3/U+00E9.ini, lat4/U+0160.ini, "
    "lat5/U+00DF.ini; asked in code page 1252 bytes",
    "<U>/lat1/\xC9.ini",
    "<U>/lat1/\xE9.ini",
    "<U>/lat1/\xC3\x89.ini",
    "<U>/LAT1/\xC9.INI",
    "<U>/lat2/\xC9.ini",
    "<U>/lat2/\xE9.ini",
    "<U>/lat3/\xC9.ini",
    "<U>/lat3/\xE9.ini",
    "<U>/lat4/\x8A.ini",
    "<U>/lat4/\x9A.ini",
    "<U>/lat5/\xDF.ini",
    "<U>/lat5/SS.ini",
    "#B6 drive letters",
    "C:\\",
    "C:\\windows",
    "C:\\windows\\win.ini",
    "C:/work/notes",
    "D:\\",
    "Z:\\",
    "Z:",
    "Z:\\work\\..\\..\\work",
    NULL};

static const char* const kRelative[] = {"Dir\\File.ini",
                                        "dir\\file.ini",
                                        ".\\Dir\\File.ini",
                                        "Dir/File.ini",
                                        "..\\paths\\DIR\\file.ini",
                                        "DUP\\A.INI",
                                        "\\work",
                                        NULL};

static const char* const kRooted[] = {
    "#B7 paths from the root, current folder C:\\windows (marked @) or <U>",
    "@<U>/Dir/File.ini",
    "@<U>\\Dir\\File.ini",
    "@<W>\\Dir\\File.ini",
    "@<Z>\\Dir\\File.ini",
    "@<X>/DIR/FILE.INI",
    "<X>/DIR/FILE.INI",
    "@/windows/win.ini",
    "/windows/win.ini",
    "@/usr/share",
    "@\\usr\\share",
    "@/nonexistent/x.ini",
    "/nonexistent/x.ini",
    NULL};

static const char* const kFinds[] = {
    "<U>/Dir/*.ini",  "<U>/DIR/*.ini",    "<U>\\dir\\*.INI", "<U>/Dir/FILE.*",
    "<U>/dup/*.ini",  "<U>/dup/A.*",      "<U>/DUP/a*",      "<U>/dup/a.INI",
    "<U>/two/SUB/*",  "<U>/two/S*",       "<U>/*/File.ini",  "<U>/lat2/*",
    "<U>/lat1/\xE9*", "<U>/Dir/File.in?", "<U>/Dir/*",       "<U>/nosuch/*",
    "<U>/many/*",     "<U>/many/a.INI",   "<U>/many/A.ini",  NULL};

/* The writes: key w<i> = <i> into the path of case i. */
static const char* const kWrites[] = {
    "#into an existing file wr/Dir/File.ini, and wdup/a.ini wdup/A.ini",
    "<U>/wr/Dir/File.ini",
    "<U>/wr/Dir\\File.ini",
    "<W>\\wr\\Dir\\File.ini",
    "<Z>\\wr\\Dir\\File.ini",
    "<U>/wr/DIR/FILE.INI",
    "<U>/wr/dir\\\\file.ini",
    "<U>/wr/Dir\\..\\Dir\\File.ini",
    "<U>/wr/Dir/File.ini\\",
    "<U>/wdup/A.INI",
    "<U>/wdup/a.ini",
    "<U>/wdup/A.ini",
    "<U>/wdup/a.INI",
    "#into a new file in the existing folder wnew/Dir (wnew/two/Sub and "
    "wnew/two/sub exist too)",
    "<U>/wnew/Dir/n1.ini",
    "<U>/wnew/DIR/n2.ini",
    "<U>/wnew/dir\\N3.INI",
    "<W>\\wnew\\DIR\\n4.ini",
    "<Z>\\wnew\\Dir\\n5.ini",
    "<U>/wnew/Dir//n6.ini",
    "<U>/wnew/nosuch/n7.ini",
    "<U>/wnew/Dir/n8.ini\\",
    "<U>/wnew/Dir/\xE9n9.ini",
    "<U>/wnew/Dir\\..\\Dir\\n10.ini",
    "<U>/wnew/two/SUB/n11.ini",
    "<U>/wnew/two/sub/n12.ini",
    "<U>/wnew/two/Sub/n13.ini",
    "<U>/WNEW/DIR/N14.INI",
    "<U>/wnew/Dir/n1.INI",
    "wnew\\DIR\\rel15.ini",
    "@<U>/wnew/Dir/c16.ini",
    "@<W>\\wnew\\Dir\\c17.ini",
    "@<X>/WNEW/DIR/c18.ini",
    "@/nonexistent/c19.ini",
    NULL};

/* Every file under the base folder whose bytes hold needle, by the names
 * the folder listings give. */
static int Search(const char* folder, const char* shown, const char* needle) {
  char pattern[MAX_PATH], sub[MAX_PATH], subshown[MAX_PATH];
  WIN32_FIND_DATAA found;
  int hits = 0;
  HANDLE h;
  snprintf(pattern, sizeof pattern, "%s/*", folder);
  h = FindFirstFileA(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0)
      continue;
    snprintf(sub, sizeof sub, "%s/%s", folder, found.cFileName);
    snprintf(subshown, sizeof subshown, "%s%s%s", shown, *shown ? "/" : "",
             found.cFileName);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      hits += Search(sub, subshown, needle);
    } else {
      char data[8192];
      DWORD n = 0;
      HANDLE f = CreateFileA(sub, GENERIC_READ, FILE_SHARE_READ, NULL,
                             OPEN_EXISTING, 0, NULL);
      if (f == INVALID_HANDLE_VALUE) continue;
      ReadFile(f, data, sizeof data - 1, &n, NULL);
      data[n] = 0;
      CloseHandle(f);
      if (strstr(data, needle) != NULL) {
        printf("%s", hits++ ? ", " : "");
        PrintString(subshown);
      }
    }
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return hits;
}

static int Child(int index) {
  char path[MAX_PATH], key[16], value[16];
  BOOL ret;
  Expand(kWrites[index], path);
  snprintf(key, sizeof key, "w%d", index);
  snprintf(value, sizeof value, "%d", index);
  SetLastError(0);
  ret = WritePrivateProfileStringA("s", key, value, path);
  return ret ? 0 : (int)(GetLastError() + 1);
}

static void Writes(const char* self) {
  int i;
  for (i = 0; kWrites[i] != NULL; ++i) {
    char line[MAX_PATH * 2], path[MAX_PATH], needle[32];
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    DWORD code = 99999;
    if (kWrites[i][0] == '#') {
      printf(
          "\n### B8 WritePrivateProfileStringA(\"s\", \"w<i>\", \"<i>\", "
          "asked) %s\n\n",
          kWrites[i] + 1);
      printf(
          "| i | asked | GetFullPathNameA | wine_get_unix_file_name | ret "
          "(err) | files holding w<i>=<i> afterwards |\n");
      printf("|---|---|---|---|---|---|\n");
      continue;
    }
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    snprintf(line, sizeof line, "\"%s\" \"%s\" write %d", self, base_u, i);
    if (CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL,
                       kWrites[i][0] == '@' ? "C:\\windows" : NULL, &si, &pi)) {
      WaitForSingleObject(pi.hProcess, INFINITE);
      GetExitCodeProcess(pi.hProcess, &code);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    Expand(kWrites[i], path);
    printf("| %d | ", i);
    PrintCase(kWrites[i]);
    printf(" | ");
    {
      char current[MAX_PATH];
      GetCurrentDirectoryA(sizeof current, current);
      if (kWrites[i][0] == '@') SetCurrentDirectoryA("C:\\windows");
      PrintFullAndUnix(path);
      SetCurrentDirectoryA(current);
    }
    if (code == 0) {
      printf("TRUE | ");
    } else {
      printf("FALSE (%lu) | ", code - 1);
    }
    snprintf(needle, sizeof needle, "w%d=%d\r\n", i, i);
    if (Search(base_u, "", needle) == 0) printf("none");
    printf(" |\n");
  }
}

/* Writes and reads of one file under two spellings in one process. */
static void OneProcess(void) {
  char a[MAX_PATH], b[MAX_PATH], value[64];
  DWORD n;
  Expand("<U>/wr2/Dir/File.ini", a);
  Expand("<U>/WR2/DIR/FILE.INI", b);
  printf(
      "\n### B9 one file (wr2/Dir/File.ini) under two spellings in one "
      "process\n\n");
  printf("| step | call | ret | value |\n|---|---|---|---|\n");
  printf("| 1 | W(s, a, 1, `<U>/wr2/Dir/File.ini`) | %d | |\n",
         WritePrivateProfileStringA("s", "a", "1", a));
  n = GetPrivateProfileStringA("s", "a", "-", value, sizeof value, b);
  printf("| 2 | G(s, a, `<U>/WR2/DIR/FILE.INI`) | %lu | %s |\n", n, value);
  printf("| 3 | W(s, b, 2, `<U>/WR2/DIR/FILE.INI`) | %d | |\n",
         WritePrivateProfileStringA("s", "b", "2", b));
  n = GetPrivateProfileStringA("s", "a", "-", value, sizeof value, a);
  printf("| 4 | G(s, a, `<U>/wr2/Dir/File.ini`) | %lu | %s |\n", n, value);
  n = GetPrivateProfileStringA("s", "b", "-", value, sizeof value, a);
  printf("| 5 | G(s, b, `<U>/wr2/Dir/File.ini`) | %lu | %s |\n", n, value);
  {
    char data[512];
    HANDLE h = CreateFileA(a, GENERIC_READ, FILE_SHARE_READ, NULL,
                           OPEN_EXISTING, 0, NULL);
    n = 0;
    ReadFile(h, data, sizeof data, &n, NULL);
    CloseHandle(h);
    printf("| 6 | file bytes | | ");
    PrintLiteral(data, (int)n);
    printf(" |\n");
  }
}

static void PrintFileBytes(const char* path) {
  char data[512];
  DWORD got = 0;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL,
                         OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("(no file)");
    return;
  }
  ReadFile(h, data, sizeof data, &got, NULL);
  CloseHandle(h);
  PrintLiteral(data, (int)got);
}

/* Profile reads of two files that differ only by case, one after the other
 * in one process: same size and same modification time (twins1), same size
 * and other times (twins2), other sizes and the same time (twins3). */
static void Twins(void) {
  static const char* const kFolders[] = {"twins1", "twins2", "twins3"};
  static const char* const kNames[] = {"a.ini", "A.ini", "a.ini", "A.INI"};
  int f, n;
  printf(
      "\n### B11 profile reads of case-twins one after the other in one "
      "process\n\n");
  printf(
      "| folder | asked, in this order | GetPrivateProfileStringA(s, k) | "
      "CreateFileA: k= |\n|---|---|---|---|\n");
  for (f = 0; f < 3; ++f) {
    for (n = 0; n < 4; ++n) {
      char text[64], path[MAX_PATH], value[256], data[512];
      DWORD ret, got = 0;
      HANDLE h;
      snprintf(text, sizeof text, "<U>/%s/%s", kFolders[f], kNames[n]);
      Expand(text, path);
      ret = GetPrivateProfileStringA("s", "k", "(default)", value, sizeof value,
                                     path);
      printf("| %s | %d. ", kFolders[f], n + 1);
      PrintCase(text);
      printf(" | %lu ", ret);
      PrintString(value);
      printf(" | ");
      h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                      0, NULL);
      if (h != INVALID_HANDLE_VALUE) {
        ReadFile(h, data, sizeof data - 1, &got, NULL);
        CloseHandle(h);
      }
      data[got] = 0;
      PrintKValue(data);
      printf(" |\n");
    }
  }
  {
    char a[MAX_PATH], b[MAX_PATH];
    Expand("<U>/twins1/a.ini", a);
    Expand("<U>/twins1/A.ini", b);
    printf(
        "\nThen, in the same process, W(\"s\", \"w\", \"1\", "
        "`<U>`\"/twins1/A.ini\") = %d; the files afterwards: a.ini ",
        WritePrivateProfileStringA("s", "w", "1", b));
    PrintFileBytes(a);
    printf(", A.ini ");
    PrintFileBytes(b);
    printf("\n");
  }
}

int main(int argc, char** argv) {
  char current[MAX_PATH];
  int i;
  if (argc < 2) {
    fprintf(stderr, "usage: wine_paths.exe /unix/path/of/paths\n");
    return 2;
  }
  snprintf(base_u, sizeof base_u, "%s", argv[1]);
  for (i = 0; base_u[i] != 0; ++i)
    base_w[i] = base_u[i] == '/' ? '\\' : base_u[i];
  base_w[i] = 0;
  snprintf(base_z, sizeof base_z, "Z:%s", base_w);
  {
    int slashes = 0;
    for (i = 0; base_u[i] != 0; ++i) {
      base_m[i] = base_u[i] == '/' && slashes++ % 2 == 1 ? '\\' : base_u[i];
    }
    base_m[i] = 0;
  }
  snprintf(base_d, sizeof base_d, "/%s", base_u);
  for (i = 0; base_u[i] != 0; ++i) {
    base_x[i] =
        base_u[i] >= 'a' && base_u[i] <= 'z' ? base_u[i] - 32 : base_u[i];
  }
  base_x[i] = 0;
  unix_name = (UnixName)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                              "wine_get_unix_file_name");
  if (argc > 3 && strcmp(argv[2], "write") == 0) return Child(atoi(argv[3]));

  GetCurrentDirectoryA(sizeof current, current);
  printf("ANSI code page %u; current folder at start ", GetACP());
  PrintString(current);
  printf("; `<U>` = ");
  PrintString(base_u);
  printf(", `<W>` = ");
  PrintString(base_w);
  printf(", `<Z>` = ");
  PrintString(base_z);
  printf(", `<M>` = ");
  PrintString(base_m);
  printf(", `<D>` = ");
  PrintString(base_d);
  printf(", `<X>` = ");
  PrintString(base_x);
  printf("\n");
  for (i = 0; kReads[i] != NULL; ++i) {
    if (kReads[i][0] == '#') {
      ReadHeader(kReads[i] + 1);
    } else {
      Read(kReads[i]);
    }
  }

  ReadHeader("B7 relative paths, current folder set to <U>");
  printf("| SetCurrentDirectoryA(<U>) = %d, GetCurrentDirectoryA = ",
         SetCurrentDirectoryA(base_u));
  GetCurrentDirectoryA(sizeof current, current);
  PrintString(current);
  printf(" | | | | | | |\n");
  for (i = 0; kRelative[i] != NULL; ++i) Read(kRelative[i]);

  for (i = 0; kRooted[i] != NULL; ++i) {
    if (kRooted[i][0] == '#') {
      ReadHeader(kRooted[i] + 1);
    } else {
      Read(kRooted[i]);
    }
  }

  printf("\n### B10 FindFirstFileA/FindNextFileA with wildcards\n\n");
  printf("| pattern | names found |\n|---|---|\n");
  for (i = 0; kFinds[i] != NULL; ++i) Find(kFinds[i]);

  {
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, sizeof self);
    Writes(self);
  }
  OneProcess();
  Twins();
  return 0;
}
