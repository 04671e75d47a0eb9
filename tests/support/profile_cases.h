// How a settings file reads and writes, one row per rule: the file's bytes,
// what is asked of it, and what comes out. Every row was measured against
// the platform's own functions; the settings tests run these rows through
// the platform on Windows and through our engine elsewhere, and the format's
// own test runs them without a disk. Where we do not copy the platform on
// purpose, a row says what the platform gives instead.
#ifndef QUILLMOOR_TESTS_SUPPORT_PROFILE_CASES_H_
#define QUILLMOOR_TESTS_SUPPORT_PROFILE_CASES_H_

#include <stddef.h>

#include <string>
#include <vector>

namespace profile_cases {

// A file's bytes from a literal that may hold zero bytes.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the literal's closing zero, so N - 1 bytes are taken, and the length-taking string
  // constructor keeps any zero bytes inside: Bytes("k\0x=1") has N = 6 and gives the five bytes k,
  // 0, x, =, 1, where a plain conversion from const char* would stop after "k".
  return std::string(text, N - 1);
}

// A UTF-16 file: its byte-order mark, then the text's units, low byte first.
template <size_t N>
std::string Utf16(const char16_t (&text)[N]) {
  // The two bytes FF FE put first are the byte-order mark that a reader takes for UTF-16 with the
  // low byte first.
  std::string bytes = "\xFF\xFE";
  // i + 1 < N leaves out the literal's closing zero unit: for u"ab", N = 3, so only units 0 and 1
  // are written, and u"" writes no unit after the mark.
  for (size_t i = 0; i + 1 < N; ++i) {
    // The low byte goes first: U+20AC pushes 0xAC, then 0x20. Narrowing to char may give a
    // negative char, but the string keeps the byte's bits unchanged.
    bytes.push_back(static_cast<char>(text[i] & 0xFF));
    // char16_t is unsigned, so the shift brings in zeros and leaves only the high byte, 0 to 255.
    bytes.push_back(static_cast<char>(text[i] >> 8));
  }
  // The result is 2 + 2 * (N - 1) bytes: u"[a]" gives 2 + 6 = 8.
  return bytes;
}

// The same, high byte first.
template <size_t N>
std::string Utf16BigEndian(const char16_t (&text)[N]) {
  // The mark is the same two bytes in the other order, FE FF, which a reader takes for UTF-16 with
  // the high byte first.
  std::string bytes = "\xFE\xFF";
  // As in Utf16, the closing zero unit is left out.
  for (size_t i = 0; i + 1 < N; ++i) {
    // The high byte goes first: U+00E9 pushes 0x00, then 0xE9.
    bytes.push_back(static_cast<char>(text[i] >> 8));
    bytes.push_back(static_cast<char>(text[i] & 0xFF));
  }
  // Same length as Utf16 for the same text; only the mark and the order of each unit's bytes
  // differ.
  return bytes;
}

// The value read when the file holds none: the default text.
constexpr const char* kNoValue = nullptr;

// One read of one key: the rows are aggregates filled in field order, so a row that gives six
// values leaves ours_only null.
struct ReadCase {
  // The rule the row checks, in words; it is the row's only name in a trace.
  const char* rule;
  // Every byte of the file, including byte-order marks, zero bytes and a final line with no line
  // end, built with Bytes, Utf16 or Utf16BigEndian.
  std::string file;
  // The section name as it is asked for. Rows pass blanks, CR, LF or a trailing lead byte around
  // it to show that these do not count.
  const char* section;
  // The key name as it is asked for, under the same rules as the section name; an empty name and a
  // name of blanks both reach the empty key.
  const char* key;
  // What the read must give, bytes in code_page. kNoValue means that the file holds no value here,
  // so the default text comes back; "" means a value that is present and empty.
  const char* value;  // kNoValue: none
  // The ANSI code page the row runs under: 1252 for most rows, and the double-byte pages 932, 936,
  // 949 and 950 or the pages 874 and 1250 to 1258 for the rows that need them. Names and expected
  // values are bytes in this page.
  unsigned code_page;
  // Where the platform does not do as this row says: why.
  const char* ours_only = nullptr;
};

// The table is built on the first call only, as a function-local static, which C++ initializes
// once even when threads call at the same time; every call returns the same vector.
inline const std::vector<ReadCase>& ReadCases() {
  // Rows run from the line rules through blanks, headers, key lines, the section "", duplicates,
  // quotes, letter case, UTF-8, UTF-16 and zero bytes to the single- and double-byte code pages.
  // For example, "932: a lead byte takes the line feed after it" reads "[s]\nv=ab\x83\nk=1\n" and
  // finds no k, because the \n after 0x83 is part of v's line.
  static const std::vector<ReadCase> kCases = {
      // Lines.
      {"CR LF ends a line", Bytes("[s]\r\nk=1\r\n"), "s", "k", "1", 1252},
      {"LF ends a line", Bytes("[s]\nk=1\n"), "s", "k", "1", 1252},
      {"a lone CR ends a line", Bytes("[s]\rk=1\rj=2"), "s", "j", "2", 1252},
      {"CR CR LF is two line ends", Bytes("[t]\nj=2\r\r\nz=3"), "t", "z", "3",
       1252},
      {"the last line needs no line end", Bytes("[s]\r\nk=1"), "s", "k", "1",
       1252},
      // Blanks.
      {"blanks around names and values do not count",
       Bytes(" [ s ] \r\n \t k \t = \t v \t \r\n"), "s", "k", "v", 1252},
      {"VT, FF and 0x1A are blanks too",
       Bytes("\v[s]\r\n\x1A\fk\v=\f\x1Av\v\r\n"), "s", "k", "v", 1252},
      {"blanks in the names asked for do not count", Bytes("[s]\r\nk=1\r\n"),
       " s\t", "\vk ", "1", 1252},
      {"a no-break space is no blank", Bytes("[s]\r\n\xA0k=1\r\n"), "s", "k",
       kNoValue, 1252},
      {"a value of blanks is empty", Bytes("[s]\r\nk= \t \r\n"), "s", "k", "",
       1252},
      // Headers.
      {"a header runs to the last ]", Bytes("[a]]\r\nk=1\r\n"), "a]", "k", "1",
       1252},
      {"a header is not cut at its first ]", Bytes("[a]]\r\nk=1\r\n"), "a", "k",
       kNoValue, 1252},
      {"a ] inside the name", Bytes("[b]c]\r\nk=2\r\n"), "b]c", "k", "2", 1252},
      {"text between ] that looks like a comment", Bytes("[d] ;x]\r\nk=3\r\n"),
       "d] ;x", "k", "3", 1252},
      {"text after the last ] does not count", Bytes("[user]junk\r\nk=4\r\n"),
       "user", "k", "4", 1252},
      {"a header holding =", Bytes("[h]=b\r\nk=5\r\n"), "h", "k", "5", 1252},
      {"[ without ] opens nothing", Bytes("[s]\r\n[e\r\nk=6\r\n"), "s", "k",
       "6", 1252},
      {"[ without ] is a key without a value", Bytes("[s]\r\n[e\r\n[e=1\r\n"),
       "s", "[e", kNoValue, 1252},
      // Key lines.
      {"the first = splits key and value", Bytes("[s]\r\nd==3\r\n"), "s", "d",
       "=3", 1252},
      {"a line without = is a key without a value", Bytes("[s]\r\nalone\r\n"),
       "s", "alone", kNoValue, 1252},
      {"a key without = hides a later line of its name",
       Bytes("[s]\r\nk\r\nk=2\r\n"), "s", "k", kNoValue, 1252},
      {"a key without = after the key changes nothing",
       Bytes("[s]\r\nk=1\r\nk\r\n"), "s", "k", "1", 1252},
      {"an empty key", Bytes("[s]\r\n=v0\r\n"), "s", "", "v0", 1252},
      {"an empty key, asked for with blanks", Bytes("[s]\r\n = v1\r\n"), "s",
       "  ", "v1", 1252},
      {"no comments: ; begins a key", Bytes("[s]\r\n;c=2\r\n"), "s", ";c", "2",
       1252},
      {"no comments: ; in a value stays", Bytes("[s]\r\nk=x ;c\r\n"), "s", "k",
       "x ;c", 1252},
      {"no comments: # begins a key", Bytes("[s]\r\n#k=y\r\n"), "s", "#k", "y",
       1252},
      {"a name is matched whole, not as a prefix", Bytes("[s]\r\nk1=x\r\n"),
       "s", "k", kNoValue, 1252},
      {"an empty value is the empty text, not the default",
       Bytes("[s]\r\nk=\r\n"), "s", "k", "", 1252},
      {"a section the file lacks has no keys", Bytes("[s]\r\nk=1\r\n"), "t",
       "k", kNoValue, 1252},
      // The section "".
      {"keys before the first header are in section \"\"",
       Bytes("top=1\r\n[s]\r\nk=2\r\n"), "", "top", "1", 1252},
      {"section \"\" asked for with blanks", Bytes("top=1\r\n[s]\r\n"), " ",
       "top", "1", 1252},
      {"keys before the first header are in no other section",
       Bytes("top=1\r\n[s]\r\nk=2\r\n"), "s", "top", kNoValue, 1252},
      {"a header [] opens a later section \"\", never read",
       Bytes("top=1\r\n[]\r\nx=3\r\n"), "", "x", kNoValue, 1252},
      {"[] is never read, even with no keys before it",
       Bytes("[s]\r\nx=1\r\n[ ]\r\ny=2\r\n"), "", "y", kNoValue, 1252},
      {"the keys after [] are in no other section",
       Bytes("[s]\r\nx=1\r\n[]\r\ny=2\r\n"), "s", "y", kNoValue, 1252},
      // Duplicates.
      {"of duplicate sections the first counts",
       Bytes("[s]\r\nk=1\r\n[S]\r\nk=2\r\nj=3\r\n"), "s", "k", "1", 1252},
      {"keys of a later duplicate section are not read",
       Bytes("[s]\r\nk=1\r\n[S]\r\nj=3\r\n"), "s", "j", kNoValue, 1252},
      {"of duplicate keys the first counts", Bytes("[s]\r\nk=1\r\nK=2\r\n"),
       "s", "k", "1", 1252},
      // Quotes.
      {"double quotes are dropped", Bytes("[q]\r\nk=\"a\"\r\n"), "q", "k", "a",
       1252},
      {"single quotes are dropped", Bytes("[q]\r\nk='a'\r\n"), "q", "k", "a",
       1252},
      {"only one pair is dropped", Bytes("[q]\r\nk=\"a\" \"b\"\r\n"), "q", "k",
       "a\" \"b", 1252},
      {"a lone quote stays", Bytes("[q]\r\nk=\"\r\n"), "q", "k", "\"", 1252},
      {"quotes that do not match stay", Bytes("[q]\r\nk=\"a'\r\n"), "q", "k",
       "\"a'", 1252},
      {"blanks inside quotes stay", Bytes("[q]\r\nk= \"  x  \" \r\n"), "q", "k",
       "  x  ", 1252},
      {"a pair of quotes is the empty value", Bytes("[q]\r\nk=\"\"\r\n"), "q",
       "k", "", 1252},
      // Letter case.
      {"ASCII letters match in any case", Bytes("[User]\r\nMenu1=x\r\n"),
       "USER", "menu1", "x", 1252},
      {"other letters match only as they are", Bytes("[\xC9t\xE9]\r\nk=1\r\n"),
       "\xE9t\xE9", "k", kNoValue, 1252},
      // UTF-8.
      {"UTF-8 with its mark reads in the code page",
       Bytes("\xEF\xBB\xBF[s]\r\nk=Caf\xC3\xA9\r\n"), "s", "k", "Caf\xE9",
       1252},
      {"UTF-8 names match after conversion",
       Bytes("\xEF\xBB\xBF[s]\r\nCaf\xC3\xA9=named\r\n"), "s", "Caf\xE9",
       "named", 1252},
      {"UTF-8 bytes that are no UTF-8 read as ?",
       Bytes("\xEF\xBB\xBF[s]\r\nbad=a\xFF"
             "b\xE4\xB8x\r\n"),
       "s", "bad", "a?b?x", 1252},
      {"UTF-8: a character the code page lacks reads as ?",
       Bytes("\xEF\xBB\xBF[s]\r\nz=\xE4\xB8\x80\r\n"), "s", "z", "?", 1252},
      {"UTF-8: or as the code page's nearest letter",
       Bytes("\xEF\xBB\xBF[s]\r\nz=\xC4\x80\xEF\xBC\xA1\r\n"), "s", "z", "AA",
       1252},
      {"UTF-8: a character beyond U+FFFF is two ?",
       Bytes("\xEF\xBB\xBF[s]\r\nz=\xF0\x9F\x98\x80\r\n"), "s", "z", "??",
       1252},
      {"UTF-8 without its mark reads as bytes",
       Bytes("[s]\r\nk=Caf\xC3\xA9\r\n"), "s", "k", "Caf\xC3\xA9", 1252},
      // UTF-16.
      {"UTF-16 reads in the code page",
       Utf16(u"[User]\r\nMenu1=Caf\u00E9 \u20AC\r\n"), "user", "menu1",
       "Caf\xE9 \x80", 1252},
      {"UTF-16: a character the code page lacks reads as ?",
       Utf16(u"[User]\r\nMenu1=\u4E00\r\n"), "user", "menu1", "?", 1252},
      {"UTF-16 in a double-byte code page",
       Utf16(u"[User]\r\nMenu1=\u4E00\u4E8C\r\n"), "User", "Menu1",
       "\x88\xEA\x93\xF1", 932},
      {"UTF-16 with the high byte first",
       Utf16BigEndian(u"[a]\r\nk=v\u00E9\r\n"), "a", "k", "v\xE9", 1252},
      {"an odd last byte of UTF-16 is a character of its own",
       Utf16(u"[a]\r\nk=1") + "!", "a", "k", "1!", 1252,
       "the platform takes whatever its memory holds for the other half"},
      // Zero bytes.
      {"a zero byte ends a key's name", Bytes("[a]\r\nk\0x=1\r\n"), "a", "k",
       "1", 1252},
      {"a zero byte ends a value", Bytes("[a]\r\nv=ab\0cd\r\n"), "a", "v", "ab",
       1252},
      {"quotes are dropped from the value before a zero byte",
       Bytes("[a]\r\nq=\"ab\"\0x\r\n"), "a", "q", "ab", 1252},
      {"a zero byte ends a section's name", Bytes("[b\0c]\r\nm=1\r\n"), "b",
       "m", "1", 1252},
      {"blanks go before a zero byte ends a name", Bytes("[ d \0e]\r\nm=2\r\n"),
       "d", "m", kNoValue, 1252},
      // Double-byte code pages.
      {"932: a trail byte ] is no ]", Bytes("[\x83\x5D]\r\n\x83\x61=lower\r\n"),
       "\x83\x5D", "\x83\x61", "lower", 932},
      {"932: a header runs to its last ] as characters",
       Bytes("[a\x83]x]\r\nk=1\r\n"), "a\x83]x", "k", "1", 932},
      {"932: a trail byte is no letter to fold",
       Bytes("[s]\r\n\x83\x61=lower\r\n\x83\x41=upper\r\n"), "s", "\x83\x41",
       "upper", 932},
      {"932: a lead byte takes the line feed after it",
       Bytes("[s]\nv=ab\x83\nk=1\n"), "s", "k", kNoValue, 932},
      {"932: a lead byte that ends a name asked for is dropped",
       Bytes("[s]\r\nk=1\r\n"), "s\x83", "k\x83", "1", 932},
      {"932: a pair that names no character reads as U+30FB",
       Bytes("[s]\r\nk=a\x82\r\n"), "s", "k", "a\x81\x45", 932},
      {"932: a pair that names no character is any other such",
       Bytes("[s]\r\n\x81\x7F=1\r\n"), "s", "\x85\x40", "1", 932},
      {"932: a lead byte ending the file reads as U+30FB",
       Bytes("[s]\r\nz=b\x83"), "s", "z", "b\x81\x45", 932},
      {"932: two pairs of one character are one name",
       Bytes("[s]\r\n\xED\x40=nec\r\n"), "s", "\xFA\x5C", "nec", 932},
      {"932: of two pairs of one character the platform's reads",
       Bytes("[s]\r\nk=\xED\x40\r\n"), "s", "k", "\xFA\x5C", 932},
      {"932: Cyrillic in UTF-16 reads as double-byte characters",
       Utf16(u"[s]\r\nk=\u041F\u0440\u0438\u0432\u0435\u0442\r\n"), "s", "k",
       "\x84\x50\x84\x82\x84\x79\x84\x72\x84\x75\x84\x84", 932},
      {"932: a character the page lacks reads as its nearest letter",
       Bytes("\xEF\xBB\xBF[s]\r\nk=caf\xC3\xA9\r\n"), "s", "k", "cafe", 932},
      {"932: 0x80, 0xA0 and 0xFD to 0xFF come back from UTF-16",
       Utf16(u"[s]\r\nk=\u0080\uF8F0\uF8F1\uF8F3\r\n"), "s", "k",
       "\x80\xA0\xFD\xFF", 932},
      {"936: a lead byte takes the CR after it, and reads as ?",
       Bytes("[User]\r\nMenu1=a\x94\r\nMenu2=b\r\n"), "User", "Menu1", "a?",
       936},
      {"936: the line feed after it still ends the line",
       Bytes("[User]\r\nMenu1=a\x94\r\nMenu2=b\r\n"), "User", "Menu2", "b",
       936},
      {"936: a pair that names no character is the name ?",
       Bytes("[s]\r\na\x81\x7F=1\r\n"), "s", "a?", "1", 936},
      {"936: a user-defined character comes back from UTF-16",
       Utf16(u"[s]\r\nk=\uE000\u4E2D\r\n"), "s", "k", "\xAA\xA1\xD6\xD0", 936},
      {"949: Korean in UTF-16", Utf16(u"[s]\r\nk=\uD55C\uAE00\r\n"), "s", "k",
       "\xC7\xD1\xB1\xDB", 949},
      {"950: Chinese in UTF-8",
       Bytes("\xEF\xBB\xBF[s]\r\nk=\xE4\xB8\xAD\xE6\x96\x87\r\n"), "s", "k",
       "\xA4\xA4\xA4\xE5", 950},
      {"1251: Cyrillic names and values",
       Bytes("[\xCF\xF0\xE8\xE2\xE5\xF2]\r\nk=\xC6\r\n"),
       "\xCF\xF0\xE8\xE2\xE5\xF2", "k", "\xC6", 1251},
      {"1251: Cyrillic in UTF-16",
       Utf16(u"[s]\r\nk=\u041F\u0440\u0438\u0432\u0435\u0442\r\n"), "s", "k",
       "\xCF\xF0\xE8\xE2\xE5\xF2", 1251},
      {"1251: other letters match only as they are", Bytes("[s]\r\n\xCF=1\r\n"),
       "s", "\xEF", kNoValue, 1251},
      {"1253: a character the page lacks reads as its nearest letter",
       Utf16(u"[s]\r\nk=caf\u00E9 \u03B1\r\n"), "s", "k", "cafe \xE1", 1253},
      {"874: Thai in UTF-16; no nearest letter for \u00E9",
       Utf16(u"[s]\r\nk=\u0E01\u0E32 caf\u00E9\r\n"), "s", "k", "\xA1\xD2 caf?",
       874},
      {"1250: Polish in UTF-16, and a nearest letter",
       Utf16(u"[s]\r\nk=\u0141\u00F3d\u017A \u0100\r\n"), "s", "k",
       "\xA3\xF3"
       "d\x9F A",
       1250},
      {"1254: Turkish in UTF-16", Utf16(u"[s]\r\nk=\u011F\u0130 \u0100\r\n"),
       "s", "k", "\xF0\xDD A", 1254},
      {"1255: Hebrew in UTF-16",
       Utf16(u"[s]\r\nk=\u05E9\u05DC\u05D5\u05DD\r\n"), "s", "k",
       "\xF9\xEC\xE5\xED", 1255},
      {"1256: Arabic in UTF-16",
       Utf16(u"[s]\r\nk=\u0633\u0644\u0627\u0645 \u00E0\r\n"), "s", "k",
       "\xD3\xE1\xC7\xE3 \xE0", 1256},
      {"1257: Lithuanian in UTF-16", Utf16(u"[s]\r\nk=\u0105\u0161 \u0100\r\n"),
       "s", "k", "\xE0\xF0 \xC2", 1257},
      {"1258: no nearest letter for \u00E3, though iconv composes one",
       Utf16(u"[s]\r\nk=\u0111\u01B0 \u00E3\r\n"), "s", "k", "\xF0\xFD ?",
       1258},
      // Every code page.
      {"CR and LF around the names asked for do not count",
       Bytes("[s]\r\nk=v\r\n"), "s\r", "\nk\r\n", "v", 1252},
  };
  // The static lives to the program's end, so the reference stays valid for as long as a caller
  // iterates it.
  return kCases;
}

// Reads of one value into a capacity.
struct CapacityCase {
  // The rule the row checks, in words.
  const char* rule;
  // The value as the file holds it, quotes included; the test builds the file around it.
  const char* value;  // as the file holds it
  // The buffer's size in bytes, counting the closing zero: capacity 4 leaves room for three bytes
  // of text, so "abcdef" gives "abc" and capacity 1 gives only the empty text.
  unsigned capacity;
  // Our engine's result, whole double-byte characters only: "932: a character the capacity cuts is
  // left out" gives "" for one two-byte character in capacity 2.
  const char* read;      // what we read
  // Null where the platform gives what read says. Otherwise it holds the platform's bytes:
  // "\"abc\"" in capacity 4 is "abc" here but "ab" on the platform, and kUnwritten or a trailing
  // "#" marks a buffer byte the platform leaves as the test filled it.
  const char* platform;  // what the platform reads, where it differs
  // Defaults to 1252, so the single-byte rows give five values; the double-byte rows give 932.
  unsigned code_page = 1252;
};

// A double-byte character that a capacity cuts: the platform leaves its
// first byte of the buffer unwritten, and the test's buffer holds "#".
constexpr const char* kUnwritten = "#";

// Built once as a function-local static, like ReadCases.
inline const std::vector<CapacityCase>& CapacityCases() {
  // In "932: after the characters that fit", capacity 5 leaves four bytes for text: "a" and the
  // first pair take three, and the second pair would need two, so it is left out and "a\x82\xA0"
  // is read, while the platform's fourth byte keeps the test's "#".
  static const std::vector<CapacityCase> kCases = {
      {"a value fits in its length + 1", "abc", 4, "abc", nullptr},
      {"a longer one is cut to capacity - 1", "abcdef", 4, "abc", nullptr},
      {"capacity 1 holds the empty text", "abc", 1, "", nullptr},
      {"capacity 2 holds one byte", "abc", 2, "a", nullptr},
      {"quoted: the value fits in its length + 1", "\"abc\"", 4, "abc", "ab"},
      {"quoted: one more", "\"abc\"", 5, "abc", nullptr},
      {"quoted: one less", "\"abc\"", 3, "ab", nullptr},
      {"single quotes: the same", "'abc'", 4, "abc", "ab"},
      {"quoted with a quote inside", "\"a\"b\"", 4, "a\"b", "a\""},
      {"932: a character the capacity cuts is left out", "\x82\xA0", 2, "",
       kUnwritten, 932},
      {"932: after the characters that fit", "a\x82\xA0\x82\xA0", 5,
       "a\x82\xA0", "a\x82\xA0#", 932},
      {"932: whole characters fit", "\x82\xA0\x82\xA0", 5, "\x82\xA0\x82\xA0",
       nullptr, 932},
  };
  // The same vector on every call, valid to the program's end.
  return kCases;
}

// Where the value read is not: the file holds no such key, there is no
// such file, or the path names a folder, or a file in a folder that does
// not exist.
enum class Missing { kKey, kFile, kFolderInItsPlace, kFolderOnTheWay };

// The default text, read when the file holds no value.
struct DefaultCase {
  // Passed as the default text of a read that finds no value.
  const char* default_text;
  // What that read must give. For a missing key or file, trailing spaces go but a trailing tab
  // stays ("d\t " gives "d\t"), and one pair of quotes is dropped only when the text, once
  // trimmed, begins and ends with it: "'d' " gives "d", while "\"d\"\t" stays as it is.
  const char* read;
  // Defaults to 1252; the 932 and 936 rows set it, as they take the default through UTF-16 as
  // names and values are taken.
  unsigned code_page = 1252;
  // How the value is missing; defaulting to kKey lets most rows give two values. The rows show the
  // quotes kept when a folder stands at the path or on the way to it ("\"d\"" stays "\"d\""), and
  // dropped when the key or the file is missing.
  Missing missing = Missing::kKey;
};

// Built once as a function-local static, like ReadCases.
inline const std::vector<DefaultCase>& DefaultCases() {
  // The rows with a code page show the default taken through UTF-16: under 932, "ab\x82" loses its
  // final lead byte and gives "ab" whether the key, the file or the path is missing, while "d\x82
  // " gives "d\x81\x45"; under 936, "a\x94\r" gives "a?".
  static const std::vector<DefaultCase> kCases = {
      {"", ""},
      {"d", "d"},
      {"d  ", "d"},
      {" d  ", " d"},
      {"d\t ", "d\t"},
      {"  ", " "},
      {"'d' ", "d"},
      {"\"d\"\t", "\"d\"\t"},
      {"\"", "\""},
      {"\"\"", ""},
      {"x\"ab\"", "x\"ab\""},
      {"\"d\"", "d", 1252, Missing::kFile},
      // A folder: the quotes stay.
      {"\"d\"", "\"d\"", 1252, Missing::kFolderInItsPlace},
      {"'d' ", "'d'", 1252, Missing::kFolderInItsPlace},
      {"d  ", "d", 1252, Missing::kFolderInItsPlace},
      {"\"d\"", "\"d\"", 1252, Missing::kFolderOnTheWay},
      // Taken through UTF-16, as names and values are.
      {"ab\x82", "ab", 932, Missing::kFile},
      {"ab\x82", "ab", 932},
      {"d\x82 ", "d\x81\x45", 932},
      {"'\x82\xA0' ", "\x82\xA0", 932},
      {"ab\x82", "ab", 932, Missing::kFolderInItsPlace},
      {"a\x94\r", "a?", 936},
  };
  // The same vector on every call, valid to the program's end.
  return kCases;
}

// A write; a null value deletes the key, a null key the section.
struct Write {
  // The section to write to; rows may pass blanks, CR or LF around it, or a line break inside,
  // which must be refused.
  const char* section;
  // The key; null deletes the whole section, whatever value comes with it ("a section is deleted
  // whatever value comes with the null key").
  const char* key;
  // The value; null with a key deletes that key.
  const char* value;
  // Where this is false, the write must be refused, and each such row's after equals its before: a
  // refused write leaves the file as it was.
  bool taken;  // WritePrivateProfileStringA's result
};

// A name or value of a row as a trace shows it.
inline std::string Shown(const char* text) {
  // Null marks a delete in a Write, and building a std::string from a null pointer is undefined,
  // so null is shown as "<null>" instead.
  return text != nullptr ? std::string(text) : std::string("<null>");
}

// A file before, the writes made to it in order, and the exact bytes it must hold after them.
struct WriteCase {
  // The rule the row checks, in words.
  const char* rule;
  // The file's bytes before the first write, or kNoFile for no file at all, which is not the same
  // as an empty file: "section \"\" in an empty file" starts from Bytes("").
  std::string before;  // kNoFile: the file does not exist
  // Applied in order to the same file, so each write sees the ones before it: "a value written,
  // then its key deleted, then written again" ends with k=3 after j=2, not at k's old place.
  std::vector<Write> writes;
  // Compared byte for byte with our file; kNoFile where no file may be left, as when only deletes
  // reach a file that does not exist.
  std::string after;  // our file afterwards
  // The platform's rewrite changes values that the writes had no reason to
  // change: only the written values are compared on Windows.
  bool platform_changes_others;
  // The ANSI code page the writes are made in; the engine converts names and values from it when
  // the file is UTF-8 or UTF-16.
  unsigned code_page;
  // Where the platform does not do as this row says, on purpose: why.
  const char* ours_only = nullptr;
};

// The ours_only text shared by the rows whose writes this engine refuses (taken false, file
// unchanged) but the platform reports as written.
constexpr const char* kPlatformTakesIt =
    "the platform takes it and reports success, but what it writes does not "
    "read back as the value written";

// A marker held in before and after, so that "no file" needs no separate field and stays distinct
// from the empty file, which Bytes("") gives.
constexpr const char* kNoFile = "\x01no file\x01";

// Built once as a function-local static, like ReadCases.
inline const std::vector<WriteCase>& WriteCases() {
  // In "the first line end is taken for a new section", the file "[a]\nx=1\r\n" gets "[b]\ny=2\n":
  // the new lines copy the file's first line end, \n, not the \r\n of the line before. In "a value
  // replaced keeps its line's other bytes", "  X = \"old\" " becomes "  X = new ": the blanks stay
  // and the quotes go with the old value.
  static const std::vector<WriteCase> kCases = {
      {"a new file",
       kNoFile,
       {{"s", "k", "v", true}},
       Bytes("[s]\r\nk=v\r\n"),
       false,
       1252},
      {"a new section at the end",
       Bytes("[a]\r\nx=1\r\n"),
       {{"b", "y", "2", true}},
       Bytes("[a]\r\nx=1\r\n[b]\r\ny=2\r\n"),
       false,
       1252},
      {"a new key after the last key line",
       Bytes("[a]\r\nx=1\r\n\r\n[b]\r\n"),
       {{"a", "z", "3", true}},
       Bytes("[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\n"),
       false,
       1252},
      {"a line without = is a key line",
       Bytes("[a]\r\nx=1\r\n; about b\r\n[b]\r\n"),
       {{"a", "z", "3", true}},
       Bytes("[a]\r\nx=1\r\n; about b\r\nz=3\r\n[b]\r\n"),
       false,
       1252},
      {"a new key right after a header without keys",
       Bytes("[a]\r\n\r\n[b]\r\n"),
       {{"a", "z", "3", true}},
       Bytes("[a]\r\nz=3\r\n\r\n[b]\r\n"),
       false,
       1252},
      {"a value replaced keeps its line's other bytes",
       Bytes("[a]\r\n  X = \"old\" \r\ny=2\r\n"),
       {{"A", "x", "new", true}},
       Bytes("[a]\r\n  X = new \r\ny=2\r\n"),
       false,
       1252},
      {"a key without = gets its value on its line",
       Bytes("[s]\r\nk\r\nk=2\r\nj=1\r\n"),
       {{"s", "k", "new", true}},
       Bytes("[s]\r\nk=new\r\nk=2\r\nj=1\r\n"),
       false,
       1252},
      {"an empty value on a last line without a line end is filled in",
       Bytes("[a]\r\nx="),
       {{"a", "x", "1", true}, {"a", "y", "2", true}},
       Bytes("[a]\r\nx=1\r\ny=2"),
       false,
       1252},
      {"the same value changes nothing",
       Bytes("[a]\nx=1\n"),
       {{"a", "x", "1", true}},
       Bytes("[a]\nx=1\n"),
       false,
       1252},
      {"the same value with blanks around it changes nothing",
       Bytes("[a]\r\nx = 1 \r\n"),
       {{"a", "x", "1", true}},
       Bytes("[a]\r\nx = 1 \r\n"),
       false,
       1252},
      {"a write goes to the first of duplicate sections",
       Bytes("[a]\r\nx=1\r\n[a]\r\nx=2\r\n"),
       {{"A", "X", "9", true}},
       Bytes("[a]\r\nx=9\r\n[a]\r\nx=2\r\n"),
       false,
       1252},
      {"section \"\": a new key at the top",
       Bytes("[s]\r\nx=1\r\n"),
       {{"", "n", "v", true}},
       Bytes("n=v\r\n[s]\r\nx=1\r\n"),
       false,
       1252},
      {"section \"\": a new key after the keys before the first header",
       Bytes(";c\r\ntop=1\r\n[s]\r\n"),
       {{" ", "n", "v", true}},
       Bytes(";c\r\ntop=1\r\nn=v\r\n[s]\r\n"),
       false,
       1252},
      {"section \"\" in an empty file",
       Bytes(""),
       {{"", "n", "v", true}},
       Bytes("n=v\r\n"),
       false,
       1252},
      {"a header [] is kept",
       Bytes("[s]\r\nx=1\r\n[]\r\ny=2\r\n"),
       {{"s", "z", "3", true}},
       Bytes("[s]\r\nx=1\r\nz=3\r\n[]\r\ny=2\r\n"),
       true,
       1252},
      {"a section name with ] reads back",
       Bytes("[s]\r\n"),
       {{"a]b", "k", "v", true}},
       Bytes("[s]\r\n[a]b]\r\nk=v\r\n"),
       false,
       1252},
      {"an empty key reads back",
       Bytes("[s]\r\nx=1\r\n"),
       {{"s", "", "v", true}},
       Bytes("[s]\r\nx=1\r\n=v\r\n"),
       false,
       1252},
      {"a key that begins with [ and holds no ]",
       Bytes("[s]\r\n"),
       {{"s", "[k", "v", true}},
       Bytes("[s]\r\n[k=v\r\n"),
       false,
       1252},
      {"LF line ends stay",
       Bytes("[a]\nx=1\n"),
       {{"a", "y", "2", true}, {"b", "y", "2", true}},
       Bytes("[a]\nx=1\ny=2\n[b]\ny=2\n"),
       false,
       1252},
      {"a missing final line end stays missing",
       Bytes("[a]\r\nx=1"),
       {{"a", "y", "2", true}, {"b", "y", "2", true}},
       Bytes("[a]\r\nx=1\r\ny=2\r\n[b]\r\ny=2"),
       false,
       1252},
      {"the first line end is taken for a new section",
       Bytes("[a]\nx=1\r\n"),
       {{"b", "y", "2", true}},
       Bytes("[a]\nx=1\r\n[b]\ny=2\n"),
       false,
       1252},
      {"UTF-8: the mark stays, writes are converted",
       Bytes("\xEF\xBB\xBF[s]\r\nk=1\r\n"),
       {{"s", "j", "\xE9", true}, {"n\xE9w", "k\xE9y", "v\x80", true}},
       Bytes("\xEF\xBB\xBF[s]\r\nk=1\r\nj=\xC3\xA9\r\n[n\xC3\xA9w]\r\n"
             "k\xC3\xA9y=v\xE2\x82\xAC\r\n"),
       false,
       1252},
      {"UTF-8: bytes that are no UTF-8 stay as they are",
       Bytes("\xEF\xBB\xBF[s]\r\nbad=a\xFF"
             "b\r\n"),
       {{"s", "k", "v", true}},
       Bytes("\xEF\xBB\xBF[s]\r\nbad=a\xFF"
             "b\r\nk=v\r\n"),
       false,
       1252},
      {"UTF-16 stays UTF-16",
       Utf16(u"[a]\r\nx=1\r\n"),
       {{"a", "y", "\xE9", true}, {"b", "y", "2", true}},
       Utf16(u"[a]\r\nx=1\r\ny=\u00E9\r\n[b]\r\ny=2\r\n"),
       false,
       1252},
      {"UTF-16 with the high byte first stays so",
       Utf16BigEndian(u"[a]\r\nk=v\r\n"),
       {{"a", "j", "w\xE9", true}},
       Utf16BigEndian(u"[a]\r\nk=v\r\nj=w\u00E9\r\n"),
       false,
       1252},
      {"an odd last byte of UTF-16 becomes the whole character it reads as",
       Utf16(u"[a]\r\nk=1") + "!",
       {{"a", "j", "w", true}},
       Utf16(u"[a]\r\nk=1!\r\nj=w"),
       false,
       1252,
       "the platform's rewrite turns the odd byte into another character"},
      {"a key whose name a zero byte ends is the key written",
       Bytes("[a]\r\nk\0x=1\r\n"),
       {{"a", "k", "2", true}},
       Bytes("[a]\r\nk\0x=2\r\n"),
       false,
       1252},
      {"refused: a line break in a value",
       Bytes("[s]\r\nk=1\r\n"),
       {{"s", "k", "a\r\n[x]", false},
        {"s", "k", "a\nb", false},
        {"s", "k", "a value longer than a word\r", false},
        {"s", "k", "0123456789abcdef\nx", false}},
       Bytes("[s]\r\nk=1\r\n"),
       false,
       1252,
       kPlatformTakesIt},
      {"refused: a line break in a name",
       Bytes("[s]\r\nk=1\r\n"),
       {{"s\r\nx", "k", "v", false},
        {"s", "k\nx", "v", false},
        {"a section longer\rthan a word", "k", "v", false},
        {"s", "a key longer\nthan a word", "v", false}},
       Bytes("[s]\r\nk=1\r\n"),
       false,
       1252,
       kPlatformTakesIt},
      {"refused: = in a key",
       Bytes("[s]\r\nk=1\r\n"),
       {{"s", "a=b", "v", false}},
       Bytes("[s]\r\nk=1\r\n"),
       false,
       1252,
       kPlatformTakesIt},
      {"refused: a key line that would read as a header",
       Bytes("[s]\r\n"),
       {{"s", "[j", "a]", false}, {"s", " [j]", "v", false}},
       Bytes("[s]\r\n"),
       false,
       1252,
       kPlatformTakesIt},
      {"refused: a key at the top that would read as a byte-order mark",
       Bytes("[s]\r\nx=1\r\n"),
       {{"", "\xEF\xBB\xBFk", "v", false}, {"", "\xFE\xFFk", "v", false}},
       Bytes("[s]\r\nx=1\r\n"),
       false,
       1252,
       kPlatformTakesIt},
      {"refused: a new file that would begin with a byte-order mark",
       kNoFile,
       {{"", "\xFF\xFEk", "v", false}},
       kNoFile,
       false,
       1252,
       kPlatformTakesIt},
      {"refused: a first line deleted whose next begins like a byte-order mark",
       Bytes("k=1\r\n\xFE\xFFj=2\r\n[s]\r\nx=1\r\n"),
       {{"", "k", nullptr, false}},
       Bytes("k=1\r\n\xFE\xFFj=2\r\n[s]\r\nx=1\r\n"),
       false,
       1252,
       "the platform deletes it, and the file it leaves reads as UTF-16: "
       "every other key is lost"},
      {"refused: the same where a duplicate of the first key would then read",
       Bytes("k=1\r\n\xEF\xBB\xBF[s]\r\nk=2\r\nx=1\r\n"),
       {{"", "k", nullptr, false}},
       Bytes("k=1\r\n\xEF\xBB\xBF[s]\r\nk=2\r\nx=1\r\n"),
       false,
       1252,
       "the platform deletes it, and the file it leaves reads as UTF-8, its "
       "second line as the header [s]"},
      {"932: a lead byte that ends a text alone is dropped",
       Bytes("[s]\r\nx=1\r\n"),
       {{"s", "v\x83", "ab\x83", true}},
       Bytes("[s]\r\nx=1\r\nv=ab\r\n"),
       false,
       932},
      {"932: a lead byte ending the file gives way to new lines, as U+30FB",
       Bytes("[s]\nv=ab\x83"),
       {{"t", "k", "v", true}, {"s", "w", "x", true}},
       Bytes("[s]\nv=ab\x81\x45\nw=x\n[t]\nk=v"),
       false,
       932},
      {"932: a key without = ending the file in a lead byte: = after U+30FB",
       Bytes("[s]\r\nk\x83"),
       {{"s", "k\x81\x7F", "v", true}},
       Bytes("[s]\r\nk\x81\x45=v"),
       false,
       932},
      {"932: a section name ending in a trail byte ]",
       Bytes("[s]\r\n"),
       {{"\x83\x5D", "k", "v", true}},
       Bytes("[s]\r\n[\x83\x5D]\r\nk=v\r\n"),
       false,
       932},
      {"932: a pair that names no character is written as U+30FB",
       Bytes("[s]\r\nk=v\r\n"),
       {{"s", "k",
         "a\x81\x7F"
         "b\x83",
         true},
        {"s", "n\x81\x7F", "1", true},
        {"s\x85\x40", "n", "1", true}},
       Bytes("[s]\r\nk=a\x81\x45"
             "b\r\nn\x81\x45=1\r\n[s\x81\x45]\r\nn=1\r\n"),
       false,
       932},
      {"932: a lead byte takes the CR after it: no line break",
       Bytes("[s]\r\n"),
       {{"s", "k", "a\x82\r", true}},
       Bytes("[s]\r\nk=a\x81\x45\r\n"),
       false,
       932},
      {"936: the same, as ?",
       Bytes("[User]\r\n"),
       {{"User", "Menu", "a\x94\r", true}},
       Bytes("[User]\r\nMenu=a?\r\n"),
       false,
       936},
      {"932: 0x80, 0xA0 and 0xFD to 0xFF into UTF-16 and back",
       Utf16(u"[s]\r\n"),
       {{"s", "\xFFk", "\x80\xA0\xFD", true}},
       Utf16(u"[s]\r\n\uF8F3k=\u0080\uF8F0\uF8F1\r\n"),
       false,
       932},
      {"932: double-byte characters into UTF-8",
       Bytes("\xEF\xBB\xBF[s]\r\n"),
       {{"s", "k", "\x84\x50\x82\xA0", true}},
       Bytes("\xEF\xBB\xBF[s]\r\nk=\xD0\x9F\xE3\x81\x82\r\n"),
       false,
       932},
      {"1251: Cyrillic into UTF-16",
       Utf16(u"[s]\r\n"),
       {{"\xCF\xF0\xE8\xE2\xE5\xF2", "k", "\xC6", true}},
       Utf16(u"[s]\r\n[\u041F\u0440\u0438\u0432\u0435\u0442]\r\nk=\u0416\r\n"),
       false,
       1251},
      {"1253: Greek into UTF-8",
       Bytes("\xEF\xBB\xBF[s]\r\n"),
       {{"s", "\xE1\xE2", "\xC1\xAA", true}},
       Bytes("\xEF\xBB\xBF[s]\r\n\xCE\xB1\xCE\xB2=\xCE\x91\xEF\xA3\xB9\r\n"),
       false,
       1253},
      {"949: Korean into UTF-16",
       Utf16(u"[s]\r\n"),
       {{"s", "k", "\xC7\xD1\xB1\xDB", true}},
       Utf16(u"[s]\r\nk=\uD55C\uAE00\r\n"),
       false,
       949},
      {"950: Chinese into UTF-8, a trail byte \\ in its name",
       Bytes("\xEF\xBB\xBF[s]\r\n"),
       {{"\xA4\x5C", "k", "\xA4\xA4\xA4\xE5", true}},
       Bytes("\xEF\xBB\xBF[s]\r\n[\xE4\xB9\x88]\r\nk="
             "\xE4\xB8\xAD\xE6\x96\x87\r\n"),
       false,
       950},
      {"CR and LF around the names of a key that exists do not count",
       Bytes("[s]\r\nk=v\r\n"),
       {{"s\r", "k\n", "w", true}, {"\ns", "\rk", "x", true}},
       Bytes("[s]\r\nk=x\r\n"),
       false,
       1252},
      {"nor around the names of a new section or key",
       Bytes("[s]\r\nk=v\r\n"),
       {{"t\r", "k", "w", true}, {"s", "\tj\n", "x", true}},
       Bytes("[s]\r\nk=v\r\nj=x\r\n[t]\r\nk=w\r\n"),
       false,
       1252,
       "the platform writes the name with its CR or LF, so that it does not "
       "read back"},
      // Deletes: a null value deletes the key, a null key the section. The
      // platform rewrites the whole file for them (blank lines and the
      // blanks around names dropped, every line ended by CR LF), so only
      // what reads back is compared on Windows.
      {"a deleted key loses its line",
       Bytes("[s]\r\na=1\r\nk=2\r\nb=3\r\n"),
       {{"s", "k", nullptr, true}},
       Bytes("[s]\r\na=1\r\nb=3\r\n"),
       false,
       1252},
      {"a section's last key goes, its header stays",
       Bytes("[s]\r\nk=1\r\n[t]\r\nx=1\r\n"),
       {{"S", "K", nullptr, true}},
       Bytes("[s]\r\n[t]\r\nx=1\r\n"),
       false,
       1252},
      {"a missing key, section or file: nothing changes, and it is taken",
       Bytes("[s]\r\nk=1\r\n"),
       {{"s", "none", nullptr, true},
        {"none", "k", nullptr, true},
        {"none", nullptr, nullptr, true}},
       Bytes("[s]\r\nk=1\r\n"),
       false,
       1252},
      {"a delete makes no file",
       kNoFile,
       {{"s", "k", nullptr, true}, {"s", nullptr, nullptr, true}},
       kNoFile,
       false,
       1252},
      {"of duplicate keys the first goes, and the next reads",
       Bytes("[s]\r\nk=1\r\nK=2\r\nj=3\r\n"),
       {{"s", "k", nullptr, true}},
       Bytes("[s]\r\nK=2\r\nj=3\r\n"),
       false,
       1252},
      {"a key without = is deleted by its name, and what it hid reads",
       Bytes("[s]\r\nk\r\nk=1\r\nother\r\n"),
       {{"s", "k", nullptr, true}},
       Bytes("[s]\r\nk=1\r\nother\r\n"),
       false,
       1252},
      {"a key of the section \"\" and the empty key",
       Bytes("x=1\r\n=2\r\n[s]\r\nk=1\r\n"),
       {{"", "x", nullptr, true}, {"", "", nullptr, true}},
       Bytes("[s]\r\nk=1\r\n"),
       false,
       1252},
      {"the last line, without a line end, takes the one before it along",
       Bytes("[s]\r\nk=1\r\nj=2"),
       {{"s", "j", nullptr, true}},
       Bytes("[s]\r\nk=1"),
       false,
       1252},
      {"a value written, then its key deleted, then written again",
       Bytes("[s]\r\nk=1\r\nj=2\r\n[t]\r\n"),
       {{"s", "k", "a longer one", true},
        {"s", "k", nullptr, true},
        {"s", "k", "3", true}},
       Bytes("[s]\r\nj=2\r\nk=3\r\n[t]\r\n"),
       false,
       1252},
      // Deletes after other writes made since the file was read: the lines
      // around a deleted one are left as a fresh read of the file has them.
      {"a key added and deleted: the next one follows the key line before it",
       Bytes("[s]\r\nk1=1\r\n[t]\r\nx=1\r\n"),
       {{"s", "new", "1", true},
        {"s", "new", nullptr, true},
        {"s", "other", "2", true}},
       Bytes("[s]\r\nk1=1\r\nother=2\r\n[t]\r\nx=1\r\n"),
       false,
       1252},
      {"the first line deleted: a new section takes the next first line end",
       Bytes("k1=v\r[s]\r\nk=1\r\n"),
       {{"", "k1", nullptr, true}, {"new", "a", "b", true}},
       Bytes("[s]\r\nk=1\r\n[new]\r\na=b\r\n"),
       false,
       1252},
      {"a section's last key line deleted: a new key follows the header",
       Bytes("[s]\r\nk3\n[t]\r\nx=1\r\n"),
       {{"s", "k3", nullptr, true}, {"s", "m", "v", true}},
       Bytes("[s]\r\nm=v\r\n[t]\r\nx=1\r\n"),
       false,
       1252},
      {"a changed last line without a line end deleted: the one before goes",
       Bytes("[s]\r\nk=1\r\n[t]\r\nm=1"),
       {{"t", "m", "longer", true}, {"t", "m", nullptr, true}},
       Bytes("[s]\r\nk=1\r\n[t]"),
       false,
       1252},
      {"a key asked for with blanks around it is the key a read finds",
       Bytes("[s]\r\nk=1\r\nj=2\r\n"),
       {{"s", "  k  ", nullptr, true}},
       Bytes("[s]\r\nj=2\r\n"),
       false,
       1252,
       "the platform deletes nothing for a name with blanks around it, though "
       "its read finds the key"},
      {"a deleted section loses its header and every line up to the next",
       Bytes("[a]\r\nx=1\r\n[ S ] tail\r\nk=1\r\n;c\r\n\r\n[t]\r\ny=1\r\n"),
       {{"s", nullptr, nullptr, true}},
       Bytes("[a]\r\nx=1\r\n[t]\r\ny=1\r\n"),
       false,
       1252},
      {"a section is deleted whatever value comes with the null key",
       Bytes("[a]\r\nx=1\r\n[s]\r\nk=1\r\n"),
       {{"s", nullptr, "x", true}},
       Bytes("[a]\r\nx=1\r\n"),
       false,
       1252},
      {"of duplicate sections the first goes, and the next reads",
       Bytes("[s]\r\nk=1\r\n[S]\r\nj=2\r\n"),
       {{"s", nullptr, nullptr, true}},
       Bytes("[S]\r\nj=2\r\n"),
       false,
       1252},
      {"the section \"\" is every line before the first header",
       Bytes(";top\r\nx=1\r\n\r\n[s]\r\nk=1\r\n"),
       {{"", nullptr, nullptr, true}},
       Bytes("[s]\r\nk=1\r\n"),
       false,
       1252},
      {"a section deleted, then written again, goes at the end",
       Bytes("[s]\r\nk=1\r\n[t]\r\nx=1\r\n"),
       {{"s", nullptr, nullptr, true}, {"s", "k", "2", true}},
       Bytes("[t]\r\nx=1\r\n[s]\r\nk=2\r\n"),
       false,
       1252},
      {"UTF-16: a key deleted, the file stays UTF-16",
       Utf16(u"[s]\r\n\u00E9=1\r\nj=2\r\n"),
       {{"s", "\xE9", nullptr, true}},
       Utf16(u"[s]\r\nj=2\r\n"),
       false,
       1252},
      {"UTF-8: a section deleted, the file stays UTF-8",
       Bytes("\xEF\xBB\xBF[s]\r\n\xC3\xA9=1\r\n[\xC3\x89t]\r\nx=1\r\n"),
       {{"\xC9t", nullptr, nullptr, true}, {"s", "j", "\xE9", true}},
       Bytes("\xEF\xBB\xBF[s]\r\n\xC3\xA9=1\r\nj=\xC3\xA9\r\n"),
       false,
       1252},
      {"the section \"\" deleted leaves the keys under [] where they are",
       Bytes("x=1\r\n[]\r\ny=2\r\n[a]\r\n"),
       {{"", nullptr, nullptr, true}},
       Bytes("[]\r\ny=2\r\n[a]\r\n"),
       false,
       1252,
       "the platform drops the header [], so that the keys after it become "
       "keys of the section \"\" and read"},
  };
  // The same vector on every call, valid to the program's end.
  return kCases;
}

// The listing forms: a null key lists the keys of the section, a null
// section the sections. The buffer is filled with "#" first; `read` is
// every one of its `size` bytes afterwards.
struct ListCase {
  // The rule the row checks, in words.
  const char* rule;
  // The file's bytes, or kNoFile for no file; a missing file lists the default for keys and
  // nothing for sections.
  std::string file;     // kNoFile: none
  // Null lists the section names; otherwise this section's keys are listed.
  const char* section;  // null: the sections
  // Listed instead when a section has no keys, is missing or begins with an empty name; never used
  // for the list of sections ("no section: nothing, never the default").
  const char* default_text;
  // The buffer's size in bytes, which the test fills with "#" before the call.
  unsigned size;
  // All size bytes of the buffer afterwards, so bytes left unwritten show as "#": in the first
  // row, size 12 and a 10-byte list leave "##" at the end.
  std::string read;
  // The count returned, not counting the list's final zero: "ab\0cd\0ef\0\0" gives 9. A list cut
  // short returns size - 2, so 4 for size 6.
  unsigned result;
  // Defaults to 1252; only the 932 rows set it.
  unsigned code_page = 1252;
  // Where the platform gives other bytes on purpose: its bytes and result.
  std::string platform = std::string();
  // The platform's count where platform is set: 6 against our 4 in "932: a character cut by the
  // buffer is left out, and not counted".
  unsigned platform_result = 0;
};

// three and sections are built on every call, but they are only read while kCases is built, which
// happens on the first call alone.
inline const std::vector<ListCase>& ListCases() {
  // Section s holds ab, cd and ef and is followed by [t], so listing s gives "ab\0cd\0ef\0\0" of
  // 10 bytes, and the rows for a missing section ask for "q".
  const std::string three = "[s]\r\nab=1\r\ncd=2\r\nef=3\r\n[t]\r\nx=1\r\n";
  // Three headers, [ab], [cd] and [ef], some with keys and one without, so the section list reads
  // "ab\0cd\0ef\0\0", as the key list of three does.
  const std::string sections = "[ab]\r\nx=1\r\n[cd]\r\n[ef]\r\ny=1\r\n";
  // In "932: a character cut by the buffer is left out, and not counted", size 7 holds "\x82\xA0z"
  // and its zero in four bytes; the next name needs two bytes and a zero, and the list's final
  // zero a fourth, so the name goes and our bytes end in four zeros with result 4, while the
  // platform writes the pair and returns 6.
  static const std::vector<ListCase> kCases = {
      // The keys of a section.
      {"keys in the file's order, each ended by a zero, one more at the end",
       three, "s", "dflt", 12, Bytes("ab\0cd\0ef\0\0##"), 9},
      {"a line without = lists no key", Bytes("[s]\r\na=1\r\nnoeq\r\nb=2\r\n"),
       "s", "", 7, Bytes("a\0b\0\0##"), 4},
      {"duplicate keys are listed each time, as spelled",
       Bytes("[s]\r\nk=1\r\nK=2\r\n"), "s", "", 6, Bytes("k\0K\0\0#"), 4},
      {"only the first of duplicate sections is listed",
       Bytes("[s]\r\na=1\r\n[t]\r\nx=1\r\n[S]\r\nb=2\r\n"), "S", "", 4,
       Bytes("a\0\0#"), 2},
      {"names without the blanks around them",
       Bytes("[ s ]\r\n  k  =1\r\n\tj\t=2\r\n  m\r\n"), "s", "", 6,
       Bytes("k\0j\0\0#"), 4},
      {"lines that begin with ; are not listed, others are",
       Bytes("[s]\r\n;c=1\r\n#d=2\r\na=1\r\n\r\n"), "s", "", 8,
       Bytes("#d\0a\0\0##"), 5},
      {"an empty name in the middle is an empty string",
       Bytes("[s]\r\na=1\r\n =v\r\nb=2\r\n"), "s", "dflt", 7,
       Bytes("a\0\0b\0\0#"), 5},
      {"an empty first name lists nothing: the default",
       Bytes("[s]\r\n=v\r\na=1\r\n"), "s", "dflt", 6, Bytes("dflt\0#"), 4},
      {"the section \"\" lists the lines before the first header",
       Bytes("x=0\r\ny\r\n[s]\r\nk=1\r\n"), "", "", 4, Bytes("x\0\0#"), 2},
      {"keys under [] are not those of the section \"\"",
       Bytes("[]\r\nx=1\r\n[a]\r\n"), "", "dflt", 6, Bytes("dflt\0#"), 4},
      {"a section without keys: the default", Bytes("[s]\r\nnoeq\r\n[t]\r\n"),
       "s", "dflt", 6, Bytes("dflt\0#"), 4},
      {"a missing section: the default", three, "q", "dflt", 6,
       Bytes("dflt\0#"), 4},
      {"a missing section, default \"\"", three, "q", "", 3, Bytes("\0##"), 0},
      {"a missing file: the default", kNoFile, "s", "dflt", 6, Bytes("dflt\0#"),
       4},
      {"the default cut as a value is", three, "q", "dflt", 4, Bytes("dfl\0"),
       3},
      {"a buffer of one byte", three, "s", "dflt", 1, Bytes("\0"), 0},
      {"a buffer of two: the default", three, "s", "dflt", 2, Bytes("d\0"), 1},
      {"a list cut short ends in two zeros; the result is size - 2", three, "s",
       "dflt", 6, Bytes("ab\0c\0\0"), 4, 1252, Bytes("ab\0c\0#"), 4},
      {"cut just after a name", three, "s", "dflt", 5, Bytes("ab\0\0\0"), 3,
       1252, Bytes("ab\0\0#"), 3},
      {"cut in the first name", three, "s", "", 3, Bytes("a\0\0"), 1, 1252,
       Bytes("a\0#"), 1},
      {"a buffer of exactly the list's length holds it", three, "s", "", 10,
       Bytes("ab\0cd\0ef\0\0"), 9, 1252, Bytes("ab\0cd\0ef\0#"), 8},
      {"UTF-16 names come in the code page",
       Utf16(u"[s]\r\n\u00E9=1\r\nk=2\r\n"), "s", "", 6, Bytes("\xE9\0k\0\0#"),
       4},
      {"932: a character cut by the buffer is left out, and not counted",
       Bytes("[s]\r\n\x82\xA0z=1\r\n\x88\x9F=2\r\n"), "s", "", 7,
       Bytes("\x82\xA0z\0\0\0\0"), 4, 932, Bytes("\x82\xA0z\0\x88\x9F\0"), 6},
      {"932: a first name left out whole gives the empty list",
       Bytes("[s]\r\n\x82\xA0=1\r\n"), "s", "", 3, Bytes("\0\0\0"), 0, 932,
       Bytes("\x82\xA0\0"), 2},
      // The sections.
      {"sections in the file's order", sections, nullptr, "dflt", 12,
       Bytes("ab\0cd\0ef\0\0##"), 9},
      {"duplicate sections are listed each time, as spelled",
       Bytes("[s]\r\n[a]\r\n[S]\r\n"), nullptr, "", 8, Bytes("s\0a\0S\0\0#"),
       6},
      {"neither the lines before the first header nor [] are listed",
       Bytes("x=1\r\n[]\r\ny=1\r\n[a]\r\n"), nullptr, "", 4, Bytes("a\0\0#"),
       2},
      {"names as reading takes headers",
       Bytes("[ s ]\r\n[t]]\r\n[u\r\n  [v]\r\n[w=1]\r\n[a]b] c\r\n"), nullptr,
       "", 17, Bytes("s\0t]\0v\0w=1\0a]b\0\0#"), 15},
      {"no section: nothing, never the default", Bytes("x=1\r\n"), nullptr,
       "dflt", 4, Bytes("\0###"), 0},
      {"a missing file: nothing", kNoFile, nullptr, "dflt", 3, Bytes("\0##"),
       0},
      {"sections cut short end in two zeros", sections, nullptr, "dflt", 6,
       Bytes("ab\0c\0\0"), 4, 1252, Bytes("ab\0c\0#"), 4},
      {"no room for a section: the empty list", sections, nullptr, "dflt", 2,
       Bytes("\0\0"), 0, 1252, Bytes("\0#"), 0},
      {"932: a character cut by the buffer is left out",
       Bytes("[\x82\xA0z]\r\nk=1\r\n[\x88\x9F]\r\n"), nullptr, "", 6,
       Bytes("\x82\xA0z\0\0\0"), 4, 932, Bytes("\x82\xA0z\0#\0"), 5},
  };
  // The same vector on every call, valid to the program's end.
  return kCases;
}

}  // namespace profile_cases

#endif  // QUILLMOOR_TESTS_SUPPORT_PROFILE_CASES_H_
