// The ANSI code page, as the platform knows it: which bytes lead a
// double-byte character, and the conversions between it and UTF-16 or UTF-8
// that settings files in those encodings need. The one home of code-page
// knowledge in our layer; GetACP and IsDBCSLeadByte answer from it.
//
// Characters: in a double-byte code page (932, 936, 949, 950) a lead byte and
// whatever byte follows it but a zero byte are one character, a pair that
// names no character included; a lead byte at the very end of a text is
// dropped. This is how the platform splits ANSI text before it converts it,
// so a trail byte 0x5D is never a "]", nor a following CR or LF a line end.
//
// Conversions follow the platform's, measured:
//  - ANSI to Unicode: a pair that names no character becomes U+30FB under
//    932 and "?" under the other double-byte pages; a lone final lead byte
//    is dropped. Code page 1252 maps every byte (0x81, 0x8D, 0x8F, 0x90 and
//    0x9D to the control characters of the same number).
//  - Unicode to ANSI: a character the code page lacks becomes its nearest
//    letter where the platform has one for code page 1252 (U+0100 becomes
//    "A": best_fit_1252.inc), else "?"; so does each half of a pair of
//    surrogates.
//  - UTF-8 to Unicode: a sequence that is no UTF-8 becomes one U+FFFD (see
//    DecodeUtf8 in the source for where such a sequence ends).
// Each conversion returns false, with `out` empty, when it cannot be set up
// (the C library lacks the code page's tables); it never fails otherwise.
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
  // What a pair that names no character reads as: U+30FB under 932, "?"
  // under the other double-byte pages; in the code page and in UTF-16.
  const char* no_character = "?";
  char16_t no_character_utf16 = u'?';

  // Code pages other than the four double-byte ones read as 1252.
  static const CodePage& Of(UINT number);
  static const CodePage& Current() { return Of(GetACP()); }

  bool IsLead(unsigned char byte) const { return lead[byte]; }
  // The length of the character that begins at text[i] of text[0, n): 2 for
  // a lead byte with a byte after it, else 1.
  size_t CharacterLength(const char* text, size_t i, size_t n) const {
    return double_byte && lead[static_cast<unsigned char>(text[i])] && i + 1 < n
               ? 2
               : 1;
  }
  // text's length without a lead byte that ends it alone.
  size_t CompleteLength(const char* text, size_t n) const;
};

bool AnsiToUtf16(const CodePage& code_page, std::string_view text,
                 std::u16string* out);
bool Utf16ToAnsi(const CodePage& code_page, std::u16string_view text,
                 std::string* out);
bool AnsiToUtf8(const CodePage& code_page, std::string_view text,
                std::string* out);
bool Utf8ToAnsi(const CodePage& code_page, std::string_view text,
                std::string* out);

}  // namespace text_encoding

#endif  // QUILLMOOR_PLATFORM_TEXT_ENCODING_H_
