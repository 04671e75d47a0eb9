// The ANSI code pages, as the platform knows them: which bytes lead a
// double-byte character, the conversions between a page and UTF-16 or UTF-8
// that settings files need, and which page a locale's name gives. The one
// home of code-page knowledge in our layer; GetACP and IsDBCSLeadByte answer
// from it.
//
// Pages: 874, 1250 to 1258, and the double-byte 932, 936, 949 and 950; any
// other number reads as 1252.
//
// Characters: in a double-byte page a lead byte and the byte after it are one
// character, unless that byte is zero; a pair that names no character is one
// too. So a second byte "]" is never a "]", nor a CR or LF after a lead byte
// a line end. A lead byte with no byte after it is a character alone.
//
// Conversions follow the platform's, measured under Wine (tools/probes/):
//  - Into UTF-16 every character is one unit. A pair that names no
//    character, and a lead byte alone, is the page's stand-in: U+30FB under
//    932, "?" under the other double-byte pages. Only where a caller gives
//    the text (a name, a value, a default text) is a lead byte that ends it
//    alone dropped instead.
//  - Out of UTF-16 a unit the page lacks becomes its nearest letter where
//    the platform has one (U+0100 "A" under 1252, U+00E9 "e" under 932),
//    else "?"; so does each half of a pair of surrogates.
//  - Out of UTF-8 a sequence that is no UTF-8 becomes one U+FFFD.
// Single-byte pages convert through tables of our own. A double-byte page
// builds its tables at its first use, from the C library's iconv(3) and the
// places where the platform's page differs (code_page_tables.inc); until
// that succeeds it is not ready, and its conversions fail with `out` empty.
// (The layer runs on one thread: the tables are built without a lock.)
//
// The process's own page is GetACP's (code_page-posix.cc); nothing here
// asks for it.
#ifndef QUILLMOOR_PLATFORM_TEXT_ENCODING_H_
#define QUILLMOOR_PLATFORM_TEXT_ENCODING_H_

#include <stddef.h>

#include <string>
#include <string_view>

#include "platform/win32.h"

namespace text_encoding {

struct CodePage {
  UINT number = 1252;
  bool double_byte = false;
  bool lead[256] = {};
  // The stand-in for a pair that names no character, in the page and in
  // UTF-16 (U+30FB, "\x81\x45" under 932).
  const char* no_character = "?";
  char16_t no_character_utf16 = u'?';

  static const CodePage& Of(UINT number);

  bool IsLead(unsigned char byte) const { return lead[byte]; }
  // The length of the character that begins at text[i] of text[0, n).
  size_t CharacterLength(const char* text, size_t i, size_t n) const {
    return double_byte && lead[static_cast<unsigned char>(text[i])] &&
                   i + 1 < n && text[i + 1] != '\0'
               ? 2
               : 1;
  }
  // text's length without a lead byte that ends it alone.
  size_t CompleteLength(const char* text, size_t n) const;

  // Whether the page's conversions can be made; builds its tables at the
  // first call that can.
  bool Ready() const;
  // The UTF-16 unit of the character text[0, length) of a ready page.
  char16_t Unit(const char* character, size_t length) const;
};

// Where ANSI text comes from, which decides what a lead byte that ends it
// alone becomes: dropped when a caller gives it, the stand-in in a file.
enum class Origin { kCaller, kFile };

bool AnsiToUtf16(const CodePage& code_page, std::string_view text,
                 std::u16string* out, Origin origin = Origin::kCaller);
bool Utf16ToAnsi(const CodePage& code_page, std::u16string_view text,
                 std::string* out);
bool AnsiToUtf8(const CodePage& code_page, std::string_view text,
                std::string* out);
bool Utf8ToAnsi(const CodePage& code_page, std::string_view text,
                std::string* out);

// ANSI text as the platform hands it back after taking it into UTF-16 and
// out again: `text` itself where that changes nothing (always in a
// single-byte page, and in a page that is not ready), else *storage.
std::string_view ThroughUtf16(const CodePage& code_page, std::string_view text,
                              Origin origin, std::string* storage);

// UTF-16 units one by one as UTF-8 would write each (a surrogate alone as
// three bytes): a byte text that holds any sequence of units exactly, and
// whose ASCII bytes are the ASCII units. Settings files in UTF-16 are held
// in it.
void Utf16ToCesu8(std::u16string_view units, std::string* out);
void Cesu8ToUtf16(std::string_view text, std::u16string* out);

// The code page the platform takes from a locale's name ("ru_RU.UTF-8"):
// that of its language, territory and script ("@latin", "@cyrillic",
// "@devanagari"; other modifiers and the codeset do not count); 1252 for
// "C", "POSIX" and every name the platform knows no other page for.
UINT CodePageOfLocale(const char* name);
// The code page of the process's locale: the name in LC_ALL, else in
// LC_CTYPE, else in LANG (the first that is set and not empty). The locale
// need not be installed.
UINT LocaleCodePage();

}  // namespace text_encoding

#endif  // QUILLMOOR_PLATFORM_TEXT_ENCODING_H_
