/* How the platform's settings-file functions delete a key or a section
 * (WritePrivateProfileStringA with a NULL value or a NULL key) and list the
 * keys of a section or the section names (GetPrivateProfileStringA with a
 * NULL key or a NULL section): return values, every byte written into the
 * buffer, and the file's bytes before and after, for ANSI, UTF-16 LE and
 * UTF-8 files. Prints Markdown table rows.
 * Build with mingw-w64 and run under Wine in an empty scratch folder:
 *   x86_64-w64-mingw32-gcc -O1 -o list_and_delete.exe \
 *       tools/probes/list_and_delete.c
 *   wine list_and_delete.exe              (code page 1252 cases)
 *   LC_ALL=ja_JP.UTF-8 wine list_and_delete.exe dbcs    (code page 932)
 *   wine list_and_delete.exe crash        (the one call that crashes)
 * (i686-w64-mingw32-gcc and wine give the same output.) Each case uses a
 * file of its own, so no case sees what the platform kept of another one.
 * Buffers are filled with '#' before each call; "+ N*'#'" counts the fill
 * left untouched at the end of the buffer. "rewritten" means the file's
 * modification time, set to 2001 before the call, changed.
 * Measured under Wine 8 (64-bit and 32-bit builds print the same):
 *  - a delete returns TRUE for any non-NULL section; a missing key, section
 *    or file leaves the file unwritten, and no file is created.
 *  - a key delete removes the first line of that name (case-insensitive,
 *    blanks around names on disk ignored, the asked name not trimmed; lines
 *    without '=' and ';' lines count), looking through every section of that
 *    name, while reads and listings see only the first such section. A
 *    section delete removes the first section of that name only, header and
 *    all its lines; the section "" (lines before the first header) too.
 *  - every rewrite drops blank lines, blanks around names and values, text
 *    after ']' and any "[]" header; writes CRLF; keeps the encoding mark.
 *  - listings: names in file order, duplicates included, '\0' after each and
 *    one more at the end; nothing listable gives the default with one '\0'.
 *    A buffer too small (even an exact fit) gets size-1 bytes, its last byte
 *    untouched, ret size-2; a key listing with size 2 gives the default.
 *  - code page 932: a double-byte character cut by the buffer leaves a byte
 *    unwritten inside the result, counted in ret.
 *  - W(NULL, NULL, "x") crashes the process (run with "crash").
 *  See /work/notes/probe-findings.md for the tables. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

typedef struct {
  const char* bytes; /* NULL: no file */
  int length;        /* -1: strlen */
} Bytes;

static int case_number = 0, row_number = 0;
static char path[MAX_PATH];

/* Prints n bytes as a C string literal, with '|' written as \x7C so that the
 * row stays a table row. */
static void PrintLiteral(const unsigned char* s, int n) {
  int i;
  putchar('"');
  for (i = 0; i < n; ++i) {
    const unsigned char c = s[i];
    if (c == '\r') {
      printf("\\r");
    } else if (c == '\n') {
      printf("\\n");
    } else if (c == '\t') {
      printf("\\t");
    } else if (c == 0) {
      /* "\0" followed by an octal digit would read as another escape. */
      printf(i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '7' ? "\\0\"\""
                                                             : "\\0");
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

/* A file's bytes: as a C literal, and for a UTF-16 LE file with a byte
 * order mark also as the string of its UTF-16 units after the mark. */
static void PrintFile(void) {
  static unsigned char data[65536];
  DWORD n = 0;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL,
                         OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("(no file)");
    return;
  }
  ReadFile(h, data, sizeof data, &n, NULL);
  CloseHandle(h);
  if (n >= 2 && data[0] == 0xFF && data[1] == 0xFE && n % 2 == 0) {
    DWORD i;
    printf("FF FE + u\"");
    for (i = 2; i < n; i += 2) {
      const unsigned u = data[i] | data[i + 1] << 8;
      if (u == '\r') {
        printf("\\r");
      } else if (u == '\n') {
        printf("\\n");
      } else if (u == '"' || u == '\\') {
        printf("\\%c", u);
      } else if (u < 0x20 || u >= 0x7F || u == '|') {
        printf("\\u%04X", u);
      } else {
        putchar(u);
      }
    }
    printf("\" (%lu bytes)", (unsigned long)n);
    return;
  }
  PrintLiteral(data, (int)n);
}

static const FILETIME kOld = {0xC89DC000u, 0x01C07385u}; /* 2001-01-01 */

static void SetOld(void) {
  HANDLE h = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL,
                         OPEN_EXISTING, 0, NULL);
  if (h != INVALID_HANDLE_VALUE) {
    SetFileTime(h, NULL, NULL, &kOld);
    CloseHandle(h);
  }
}

/* "yes", "no" or "-" when there is no file. */
static const char* Rewritten(void) {
  FILETIME t;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL,
                         OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return "-";
  GetFileTime(h, NULL, NULL, &t);
  CloseHandle(h);
  return memcmp(&t, &kOld, sizeof t) == 0 ? "no" : "yes";
}

static void PrintArg(const char* s) {
  if (s == NULL) {
    printf("NULL");
  } else {
    PrintLiteral((const unsigned char*)s, (int)strlen(s));
  }
}

/* Starts a case: a file of its own holding before. */
static void Begin(Bytes before) {
  char name[32];
  ++case_number;
  row_number = 0;
  snprintf(name, sizeof name, "c%03d.ini", case_number);
  GetFullPathNameA(name, MAX_PATH, path, NULL);
  DeleteFileA(path);
  if (before.bytes != NULL) {
    DWORD n;
    HANDLE h =
        CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    WriteFile(
        h, before.bytes,
        before.length < 0 ? (DWORD)strlen(before.bytes) : (DWORD)before.length,
        &n, NULL);
    CloseHandle(h);
    SetOld();
  }
}

/* One row: | case | file before | call | ret (err) | file after | rewritten |
 */
static void Write(const char* label, const char* sec, const char* key,
                  const char* value) {
  BOOL ret;
  DWORD err;
  printf("| %d.%d %s | ", case_number, ++row_number, label);
  PrintFile();
  printf(" | W(");
  PrintArg(sec);
  printf(", ");
  PrintArg(key);
  printf(", ");
  PrintArg(value);
  printf(") | ");
  SetLastError(0xDEAD);
  ret = WritePrivateProfileStringA(sec, key, value, path);
  err = GetLastError();
  printf("%d (err %lu) | ", ret, (unsigned long)err);
  PrintFile();
  printf(" | %s |\n", Rewritten());
  SetOld();
}

/* One row: | case | file before | call | ret | buffer | */
static void Get(const char* label, const char* sec, const char* key,
                const char* def, DWORD size) {
  static char buf[1024];
  DWORD ret, used, fill, i;
  memset(buf, '#', sizeof buf);
  printf("| %d.%d %s | ", case_number, ++row_number, label);
  PrintFile();
  printf(" | G(");
  PrintArg(sec);
  printf(", ");
  PrintArg(key);
  printf(", ");
  PrintArg(def);
  printf(", %lu) | ", (unsigned long)size);
  ret = GetPrivateProfileStringA(sec, key, def, buf, size, path);
  printf("%lu | ", (unsigned long)ret);
  used = size;
  while (used > 0 && buf[used - 1] == '#') --used;
  fill = size - used;
  PrintLiteral((unsigned char*)buf, (int)used);
  if (fill > 0) printf(" + %lu*'#'", (unsigned long)fill);
  for (i = size; i < sizeof buf; ++i) {
    if (buf[i] != '#') {
      printf(" **OVERRUN at %lu**", (unsigned long)i);
      break;
    }
  }
  printf(" |\n");
}

static Bytes B(const char* s) {
  Bytes b = {s, -1};
  return b;
}

static const Bytes kNone = {NULL, 0};

/* s as UTF-16 LE (each byte one unit, as Latin-1) after FF FE. */
static Bytes Utf16(const char* s) {
  static char store[8][2048];
  static int next = 0;
  char* out = store[next++ % 8];
  int i, n = (int)strlen(s);
  out[0] = (char)0xFF;
  out[1] = (char)0xFE;
  for (i = 0; i < n; ++i) {
    out[2 + 2 * i] = s[i];
    out[3 + 2 * i] = 0;
  }
  {
    Bytes b = {out, 2 + 2 * n};
    return b;
  }
}

static void Header(const char* title, int write) {
  printf("\n### %s\n\n", title);
  if (write) {
    printf("| case | file before | call | ret | file after | rewritten |\n");
    printf("|---|---|---|---|---|---|\n");
  } else {
    printf("| case | file | call | ret | buffer |\n");
    printf("|---|---|---|---|---|\n");
  }
}

static void DeleteKey(void) {
  static const char base[] = "[s]\r\na=1\r\nk=2\r\nb=3\r\n[t]\r\nx=1\r\n";
  Header("A1 delete a key: W(section, key, NULL)", 1);
  Begin(B(base)), Write("middle key", "s", "k", NULL);
  Begin(B(base)), Write("last key of section", "s", "b", NULL);
  Begin(B(base)), Write("last key of file", "t", "x", NULL);
  Begin(B("[s]\r\nk=1\r\n[t]\r\nx=1\r\n")),
      Write("only key of section", "s", "k", NULL);
  Begin(B("[s]\r\nk=1\r\n")), Write("only key of file", "s", "k", NULL);
  Begin(B(base)), Write("missing key", "s", "zz", NULL);
  Begin(B(base)), Write("missing section", "q", "k", NULL);
  Begin(kNone), Write("missing file", "s", "k", NULL);
  Begin(B("[s]\r\nk=1\r\nK=2\r\n")), Write("duplicate keys", "s", "k", NULL),
      Get("then read", "s", "k", "-", 64),
      Write("delete again", "s", "k", NULL),
      Get("then read", "s", "k", "-", 64);
  Begin(B("[s]\r\nk=1\r\nK=2\r\n")),
      Write("duplicate keys, other spelling", "s", "K", NULL);
  Begin(B("[s]\r\na=1\r\n[S]\r\nk=2\r\n")),
      Write("key only in later duplicate section", "s", "k", NULL),
      Get("then read", "s", "k", "-", 64);
  Begin(B("[s]\r\nk=1\r\n[S]\r\nk=2\r\n")),
      Write("key in both duplicate sections", "s", "k", NULL),
      Get("then read", "s", "k", "-", 64);
  Begin(B("[s]\r\na=1\r\nk\r\nb=2\r\n")),
      Write("line without '='", "s", "k", NULL);
  Begin(B("[s]\r\na=1\r\nk \r\nb=2\r\n")),
      Write("line without '=', blank after", "s", "k", NULL);
  Begin(B("[s]\r\n  k  =1\r\nb=2\r\n")),
      Write("blanks around name on disk", "s", "k", NULL);
  Begin(B("[s]\r\nk=1\r\nb=2\r\n")),
      Write("blanks around name asked", "s", "  k  ", NULL);
  Begin(B("[s]\r\n\tk\t=1\r\nb=2\r\n")),
      Write("tabs around name on disk", "s", "k", NULL);
  Begin(B("[S]\r\nKey=1\r\nb=2\r\n")), Write("letter case", "s", "KEY", NULL);
  Begin(B("[s]\r\n=1\r\nb=2\r\n")), Write("empty name", "s", "", NULL);
  Begin(B("[s]\r\n;k=1\r\nk=2\r\n")),
      Write("comment line ';k=1'", "s", ";k", NULL);
  Begin(B("[ s ]\r\nk=1\r\n")), Write("header with blanks", "s", "k", NULL);
  Begin(B("[s]\n  a = 1 \n;c\n\n\nk=2\n\nb = 3  \n[t]\nx=1")),
      Write("how other lines are rewritten", "s", "k", NULL);
  Begin(B("x=0\r\n[s]\r\nk=1\r\n")),
      Write("key before first header, section \"\"", "", "x", NULL);
  Begin(B("[s]\r\nk=1\r\n[t]\r\nx=1\r\n")),
      Write("section NULL", NULL, "k", NULL);
  Begin(B("[s]\r\na=1\r\n[S]\r\nk=2\r\n")),
      Get("read, key only in later duplicate section", "s", "k", "-", 64),
      Write("set it", "s", "k", "3");
  Begin(B("[s]\r\n[S]\r\nk=2\r\n")),
      Get("read, first duplicate section empty", "s", "k", "-", 64),
      Write("delete it", "s", "k", NULL);
  Begin(B("[s]\r\nk\r\nk=1\r\n")),
      Get("read, line without '=' before k=1", "s", "k", "-", 64),
      Write("delete k", "s", "k", NULL), Get("then read", "s", "k", "-", 64);
  Begin(B("[s]\r\nk=1\r\n")),
      Get("read with blanks around the name asked", "s", "  k  ", "-", 64);
  Begin(B("[s]\r\nnoeq\r\nk=1\r\nb=2\r\n")),
      Write("is a line without '=' kept", "s", "k", NULL);
  Begin(
      B("; top\r\n\r\n[s] tail\r\nnoeq\r\n  k = 1 \r\n\r\n[u\r\n"
        "[t]]\r\n\r\n\r\nx=1\r\nb=2\r\n\r\n[v]\r\n")),
      Write("which lines a rewrite keeps", "t]", "b", NULL);
  Begin(B("[a]\r\nx=1\r\n\r\n[b]\r\ny=1\r\nz=2\r\n")),
      Write("blank line before a header", "b", "z", NULL);
  Begin(B("[a]\r\nx=1\r\n\r\n[b]\r\ny=1\r\nz=2\r\n")),
      Write("blank line before a header, delete missing key", "b", "q", NULL);
  Begin(B("[a]\r\nx=1\r\n\r\n[b]\r\ny=1\r\nz=2\r\n")),
      Write("blank line before a header, write same value", "b", "z", "2");
  Begin(B("[s]\r\na=1\r\nk=2")),
      Write("no line end at end of file", "s", "a", NULL);
  Begin(B("[s]\r\nk=1\r\n\x1A")),
      Write("Ctrl-Z at end of file", "s", "k", NULL);
  {
    static const Bytes nul = {"[s]\r\nk=1\r\n\0a=2\r\n", 16};
    Begin(nul), Write("NUL byte in file", "s", "k", NULL);
  }
  Begin(B("[s]\r\n;k=1\r\nk=2\r\n")),
      Get("read ';k' (comment line ';k=1')", "s", ";k", "-", 64),
      Write("delete ';k=1'", "s", ";k=1", NULL),
      Write("delete ';k'", "s", ";k", NULL);
  Begin(B("[a]\r\nx=1\r\n[]\r\ny=1\r\n")),
      Get("read y in a", "a", "y", "-", 64),
      Write("'[]' after a section: any rewrite", "a", "x", NULL),
      Get("then read y in a", "a", "y", "-", 64);
}

static void DeleteSection(void) {
  static const char base[] = "[a]\r\nx=1\r\n[s]\r\nk=1\r\n[b]\r\ny=1\r\n";
  static const char* const kValues[] = {NULL, "x"};
  int v;
  for (v = 0; v < 2; ++v) {
    const char* val = kValues[v];
    Header(v == 0 ? "A2 delete a section: W(section, NULL, NULL)"
                  : "A2 delete a section: W(section, NULL, \"x\")",
           1);
    Begin(B(base)), Write("middle section", "s", NULL, val);
    Begin(B(base)), Write("last section", "b", NULL, val);
    Begin(B(base)), Write("first section", "a", NULL, val);
    Begin(B(base)), Write("letter case", "S", NULL, val);
    Begin(B("x=0\r\n[s]\r\nk=1\r\n")), Write("section \"\"", "", NULL, val);
    Begin(B("\r\n;c\r\nx=0\r\n\r\n[s]\r\nk=1\r\n")),
        Write("section \"\" with comment", "", NULL, val);
    Begin(B("[s]\r\nk=1\r\n[s]\r\nk=1\r\n")),
        Write("section \"\" when there are no lines before first header", "",
              NULL, val);
    Begin(B("[s]\r\nk=1\r\n[a]\r\nx=1\r\n[S]\r\nj=2\r\n")),
        Write("duplicate sections", "s", NULL, val),
        Get("then read j", "s", "j", "-", 64);
    Begin(B(base)), Write("missing section", "q", NULL, val);
    Begin(kNone), Write("missing file", "s", NULL, val);
    Begin(
        B("[a]\r\nx=1\r\n[s]\r\n\r\nnoeq\r\n;c\r\nk=1\r\n\r\n[b]\r\ny=1\r\n")),
        Write("blank lines, comment, line without '='", "s", NULL, val);
    Begin(B("[a]\r\nx=1\r\n[s] tail\r\nk=1\r\n[b]\r\ny=1\r\n")),
        Write("text after ']'", "s", NULL, val);
    Begin(B("[a]\r\nx=1\r\n[ s ]\r\nk=1\r\n[b]\r\ny=1\r\n")),
        Write("header '[ s ]'", "s", NULL, val);
    Begin(B("[a]\r\nx=1\r\n[s]\r\n[b]\r\ny=1\r\n")),
        Write("empty section", "s", NULL, val);
    Begin(B("[]\r\nx=1\r\n[s]\r\nk=1\r\n")),
        Write("header '[]'", "", NULL, val);
    Begin(B("x=0\r\n[]\r\ny=1\r\n[s]\r\nk=1\r\n")),
        Write("lines before first header and '[]'", "", NULL, val);
  }
  Header("A2 extra: NULL section and NULL key", 1);
  Begin(B(base)), Write("all NULL", NULL, NULL, NULL);
  /* W(NULL, NULL, "x") crashes the process (a read of address 0 inside
   * the platform), so it runs only when asked: list_and_delete.exe crash */
}

static void Crash(void) {
  Header("A2 extra: W(NULL, NULL, value)", 1);
  Begin(B("[a]\r\nx=1\r\n")), Write("section NULL, value", NULL, NULL, "x");
}

static void ListKeys(void) {
  static const char abc[] = "[s]\r\nab=1\r\ncd=2\r\nef=3\r\n[t]\r\nx=1\r\n";
  DWORD size;
  Header("A3 list the keys of a section: G(section, NULL, default, size)", 0);
  Begin(B(abc)), Get("normal", "s", NULL, "dflt", 64);
  Begin(B("[s]\r\na=1\r\nnoeq\r\nb=2\r\n")),
      Get("line without '='", "s", NULL, "", 64);
  Begin(B("[s]\r\nk=1\r\nK=2\r\n")), Get("duplicate keys", "s", NULL, "", 64);
  Begin(B("[s]\r\na=1\r\n[t]\r\nx=1\r\n[S]\r\nb=2\r\n")),
      Get("duplicate sections", "s", NULL, "", 64);
  Begin(B("[s]\r\n  k  =1\r\n\tj\t=2\r\n  m\r\n")),
      Get("blanks around names", "s", NULL, "", 64);
  Begin(B("[s]\r\n=v\r\na=1\r\n")), Get("empty key name", "s", NULL, "", 64),
      Get("empty key name", "s", NULL, "dflt", 64),
      Get("read the empty key", "s", "", "-", 64);
  Begin(B("[s]\r\na=1\r\n=v\r\nb=2\r\n")),
      Get("empty key name in the middle", "s", NULL, "dflt", 64);
  Begin(B("[s]\r\na=1\r\n =v\r\nb=2\r\n")),
      Get("blank key name in the middle", "s", NULL, "dflt", 64);
  Begin(B("[s]\r\nnoeq\r\n")),
      Get("only a line without '='", "s", NULL, "dflt", 64),
      Get("read it", "s", "noeq", "-", 64);
  Begin(B("[s]\r\n[S]\r\nb=2\r\n")),
      Get("duplicate sections, first empty", "s", NULL, "dflt", 64);
  Begin(B("[]\r\nx=1\r\n[a]\r\n")), Get("keys of '[]'", "", NULL, "dflt", 64),
      Get("read x in '[]'", "", "x", "-", 64);
  Begin(B("x=0\r\n[]\r\ny=1\r\n")),
      Get("keys of \"\": lines before first header and '[]'", "", NULL, "dflt",
          64),
      Get("read y", "", "y", "-", 64);
  Begin(B("[s]\r\n;c=1\r\n#d=2\r\na=1\r\n\r\n")),
      Get("comment lines ';' '#'", "s", NULL, "", 64);
  Begin(B("x=0\r\ny\r\n[s]\r\nk=1\r\n")), Get("section \"\"", "", NULL, "", 64);
  Begin(B("[s]\r\n[t]\r\nx=1\r\n")),
      Get("empty section", "s", NULL, "dflt", 64);
  Begin(B("[S]\r\nk=1\r\n")), Get("letter case", "s", NULL, "", 64);
  Begin(B("[ s ]\r\nk=1\r\n[t] tail\r\nj=1\r\n")),
      Get("header '[ s ]'", "s", NULL, "", 64),
      Get("header '[t] tail'", "t", NULL, "", 64);
  Begin(B(abc)), Get("missing section", "q", NULL, "dflt", 64),
      Get("missing section", "q", NULL, "", 64),
      Get("missing section", "q", NULL, NULL, 64),
      Get("missing section, size 3", "q", NULL, "dflt", 3),
      Get("missing section, size 4", "q", NULL, "dflt", 4),
      Get("missing section, size 5", "q", NULL, "dflt", 5),
      Get("missing section, size 6", "q", NULL, "dflt", 6);
  Begin(kNone), Get("missing file", "s", NULL, "dflt", 64),
      Get("missing file", "s", NULL, NULL, 64);
  Header("A3 list the keys: buffer sizes, keys \"ab\" \"cd\" \"ef\"", 0);
  Begin(B(abc));
  for (size = 0; size <= 10; ++size) {
    Get("size", "s", NULL, "dflt", size);
  }
  for (size = 0; size <= 3; ++size) {
    Get("size, default \"\"", "s", NULL, "", size);
  }
  for (size = 0; size <= 3; ++size) {
    Get("size, default NULL", "s", NULL, NULL, size);
  }
  Begin(B("[s]\r\nabc=1\r\n"));
  for (size = 0; size <= 6; ++size) {
    Get("size, one key \"abc\"", "s", NULL, "", size);
  }
}

static void ListSections(void) {
  static const char abc[] = "[ab]\r\nx=1\r\n[cd]\r\n[ef]\r\ny=1\r\n";
  DWORD size;
  Header("A4 list the section names: G(NULL, key, default, size)", 0);
  Begin(B("[a]\r\nx=1\r\n[bb]\r\n[c]\r\n")), Get("normal", NULL, NULL, "d", 64),
      Get("key not NULL", NULL, "x", "d", 64),
      Get("key \"\"", NULL, "", "d", 64);
  Begin(B("[s]\r\n[a]\r\n[S]\r\n")),
      Get("duplicate sections", NULL, NULL, "", 64);
  Begin(B("x=1\r\n[a]\r\n")),
      Get("key before first header", NULL, NULL, "", 64);
  Begin(B(";c\r\n\r\n[a]\r\n")),
      Get("comment before first header", NULL, NULL, "", 64);
  Begin(B("[]\r\nx=1\r\n[a]\r\n")), Get("header '[]'", NULL, NULL, "", 64),
      Get("keys of section \"\"", "", NULL, "", 64);
  Begin(B("[ s ]\r\n[\tt\t]\r\n")), Get("blanks in header", NULL, NULL, "", 64);
  Begin(B("[s] tail\r\n[t]]\r\n[u\r\n  [v]\r\n[w=1]\r\n[a]b] c\r\n")),
      Get("odd headers", NULL, NULL, "", 64);
  Begin(B("k=1\r\n")), Get("no header at all", NULL, NULL, "d", 64);
  Begin(B("")), Get("empty file", NULL, NULL, "d", 64);
  Begin(kNone), Get("missing file", NULL, NULL, "d", 64),
      Get("missing file", NULL, NULL, NULL, 64);
  Header("A4 list the section names: buffer sizes, \"ab\" \"cd\" \"ef\"", 0);
  Begin(B(abc));
  for (size = 0; size <= 10; ++size) {
    Get("size", NULL, NULL, "dflt", size);
  }
  Begin(B("[abc]\r\n"));
  for (size = 0; size <= 6; ++size) {
    Get("size, one section \"abc\"", NULL, NULL, "", size);
  }
  Begin(B("[a]\r\n[b]\r\n"));
  for (size = 3; size <= 5; ++size) {
    Get("size, sections \"a\" \"b\"", NULL, NULL, "", size);
  }
}

static void Encodings(void) {
  static const char text[] = "[s]\r\nab=1\r\ncd=2\r\n[t]\r\nx=1\r\n";
  static const char latin[] = "[s]\r\n\xE9=1\r\n[\xC9t]\r\nx=1\r\n";
  static const char utf8[] =
      "\xEF\xBB\xBF[s]\r\nab=1\r\ncd=2\r\n[t]\r\nx=1\r\n";
  static const char utf8latin[] =
      "\xEF\xBB\xBF[s]\r\n\xC3\xA9=1\r\n[\xC3\x89t]\r\nx=1\r\n";
  int pass;
  for (pass = 0; pass < 2; ++pass) {
    const Bytes plain = pass == 0 ? Utf16(text) : B(utf8);
    const Bytes accents = pass == 0 ? Utf16(latin) : B(utf8latin);
    Header(pass == 0 ? "A5 UTF-16 LE file with FF FE, listings"
                     : "A5 UTF-8 file with EF BB BF, listings",
           0);
    Begin(plain), Get("keys", "s", NULL, "", 64),
        Get("sections", NULL, NULL, "", 64), Get("read", "s", "ab", "-", 64);
    Begin(accents), Get("keys, e acute", "s", NULL, "", 64),
        Get("sections, E acute", NULL, NULL, "", 64);
    Header(pass == 0 ? "A5 UTF-16 LE file with FF FE, writes"
                     : "A5 UTF-8 file with EF BB BF, writes",
           1);
    Begin(plain), Write("delete key", "s", "ab", NULL);
    Begin(plain), Write("delete section", "t", NULL, NULL);
    Begin(plain), Write("delete missing key", "s", "zz", NULL);
    Begin(plain), Write("write a key", "s", "n", "\xE9");
    Begin(accents), Write("delete key e acute", "s", "\xE9", NULL);
    Begin(accents), Write("delete section E acute", "\xC9t", NULL, NULL);
  }
  Header("A5 for comparison: a UTF-16 BE file (FE FF), listing", 0);
  {
    static const Bytes be = {"\xFE\xFF\0[\0s\0]\0\r\0\n\0k\0=\0\x31", 18};
    Begin(be), Get("keys", "s", NULL, "", 64);
    Header(
        "A5 for comparison: writes to a UTF-16 BE file (FE FF) and a "
        "UTF-8 file without mark",
        1);
    Begin(be), Write("UTF-16 BE, write a key", "s", "n", "1");
  }
  Begin(B(utf8latin + 3)),
      Write("UTF-8 without mark, write a key", "s", "n", "\xE9");
}

static void DoubleByte(void) {
  /* Shift-JIS: 82 A0 is one character, so is 88 9F. */
  static const char sections[] = "[\x82\xA0z]\r\nk=1\r\n[\x88\x9F]\r\n";
  static const char keys[] = "[s]\r\n\x82\xA0z=1\r\n\x88\x9F=2\r\n";
  static const char value[] = "[s]\r\nk=a\x82\xA0\x88\x9F\r\n";
  DWORD size;
  printf("ANSI code page %u\n", GetACP());
  Header("A6 code page 932: section listing cut inside a character", 0);
  Begin(B(sections));
  for (size = 0; size <= 9; ++size) Get("size", NULL, NULL, "", size);
  Header("A6 code page 932: key listing cut inside a character", 0);
  Begin(B(keys));
  for (size = 0; size <= 9; ++size) Get("size", "s", NULL, "", size);
  Header("A6 code page 932: a value cut inside a character", 0);
  Begin(B(value));
  for (size = 0; size <= 7; ++size) Get("size", "s", "k", "", size);
  Header("A6 code page 932: ASCII names \"ab\" \"cd\" \"ef\", sizes 8 to 10",
         0);
  Begin(B("[ab]\r\nx=1\r\n[cd]\r\n[ef]\r\n"));
  for (size = 8; size <= 10; ++size) Get("size", NULL, NULL, "", size);
  Begin(B("[s]\r\nab=1\r\ncd=2\r\nef=3\r\n"));
  for (size = 8; size <= 10; ++size) Get("size", "s", NULL, "", size);
  Header("A6 code page 932: missing section, default cut", 0);
  Begin(B(keys));
  for (size = 0; size <= 5; ++size)
    Get("size", "q", NULL, "\x82\xA0\x88\x9F", size);
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "crash") == 0) {
    Crash();
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "dbcs") == 0) {
    DoubleByte();
    return 0;
  }
  printf("ANSI code page %u\n", GetACP());
  DeleteKey();
  DeleteSection();
  ListKeys();
  ListSections();
  Encodings();
  return 0;
}
