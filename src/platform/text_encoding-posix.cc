// Code pages and conversions: see text_encoding.h.
//
// The ANSI code page follows the process's locale, read from its name
// (LC_ALL, then LC_CTYPE, then LANG) so that a locale need not be installed
// for its code page to apply: "ja_JP.SJIS" gives 932, "zh_CN.GBK" 936,
// "ko_KR.EUC-KR" 949, "zh_TW.BIG5" 950, anything else the single-byte 1252.
// Code page 1252 converts through tables of our own; the double-byte pages
// through iconv(3).
#include <ctype.h>
#include <errno.h>
#include <iconv.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/posix_layer.h"
#include "platform/text_encoding.h"

namespace text_encoding {
namespace {

UINT g_forced_code_page = 0;

// Compares ignoring case and the separators "-" and "_".
bool SameCodeset(const char* a, const char* b) {
  for (;;) {
    while (*a == '-' || *a == '_') ++a;
    while (*b == '-' || *b == '_') ++b;
    if (*a == '\0' || *b == '\0') return *a == *b;
    if (tolower(static_cast<unsigned char>(*a)) !=
        tolower(static_cast<unsigned char>(*b))) {
      return false;
    }
    ++a;
    ++b;
  }
}

UINT CodePageOfLocaleName(const char* name) {
  const char* dot = name != nullptr ? strchr(name, '.') : nullptr;
  if (dot == nullptr) return 1252;
  char codeset[32] = {};
  size_t length = 0;
  for (const char* p = dot + 1;
       *p != '\0' && *p != '@' && length + 1 < sizeof codeset; ++p) {
    codeset[length++] = *p;
  }
  static const struct {
    const char* codeset;
    UINT code_page;
  } kTable[] = {
      {"SJIS", 932},      {"ShiftJIS", 932}, {"CP932", 932}, {"GBK", 936},
      {"CP936", 936},     {"GB2312", 936},   {"EUCCN", 936}, {"EUCKR", 949},
      {"CP949", 949},     {"UHC", 949},      {"BIG5", 950},  {"CP950", 950},
      {"BIG5HKSCS", 950},
  };
  for (const auto& row : kTable) {
    if (SameCodeset(codeset, row.codeset)) return row.code_page;
  }
  return 1252;
}

UINT LocaleCodePage() {
  static const UINT code_page = [] {
    static const char* const kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* variable : kVariables) {
      const char* value = getenv(variable);
      if (value != nullptr && value[0] != '\0') {
        return CodePageOfLocaleName(value);
      }
    }
    return static_cast<UINT>(1252);
  }();
  return code_page;
}

bool LeadByteOf(UINT code_page, unsigned byte) {
  switch (code_page) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

CodePage Build(UINT number) {
  CodePage page;
  page.number = number;
  for (unsigned b = 0; b < 256; ++b) page.lead[b] = LeadByteOf(number, b);
  page.double_byte = page.lead[0x81];
  if (number == 932) {
    page.no_character = "\x81\x45";
    page.no_character_utf16 = 0x30FB;
  }
  return page;
}

// ---- code page 1252
// ----------------------------------------------------------

const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

struct BestFit {
  char16_t unit;
  unsigned char byte;
};
const BestFit kBestFit1252[] = {
#include "platform/best_fit_1252.inc"
};

char16_t FromCp1252(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80]
                                     : char16_t(byte);
}

char ToCp1252(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
    return static_cast<char>(unit);
  }
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == unit) return static_cast<char>(0x80 + i);
  }
  const BestFit* end =
      kBestFit1252 + sizeof kBestFit1252 / sizeof *kBestFit1252;
  const BestFit* fit = std::lower_bound(
      kBestFit1252, end, unit,
      [](const BestFit& row, char16_t u) { return row.unit < u; });
  return fit != end && fit->unit == unit ? static_cast<char>(fit->byte) : '?';
}

// ---- double-byte code pages through iconv
// --------------------------------------

const char* IconvName(UINT code_page) {
  switch (code_page) {
    case 932:
      return "CP932";
    case 936:
      return "CP936";
    case 949:
      return "CP949";
    case 950:
      return "CP950";
    default:
      return nullptr;
  }
}

// iconv_open is wrapped by the tests that make it fail.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one whole character; false when the code page has none such.
  bool One(const void* in, size_t in_bytes, void* out, size_t* out_bytes) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in_ptr = static_cast<char*>(const_cast<void*>(in));
    char* out_ptr = static_cast<char*>(out);
    size_t out_left = *out_bytes;
    if (iconv(cd_, &in_ptr, &in_bytes, &out_ptr, &out_left) ==
            static_cast<size_t>(-1) ||
        in_bytes != 0) {
      return false;
    }
    *out_bytes -= out_left;
    return true;
  }

 private:
  iconv_t cd_;
};

// ---- UTF-8
// ---------------------------------------------------------------------

bool Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The platform's reading of UTF-8: a lead byte names the sequence's length
// and the range its second byte must lie in; a sequence cut short by a byte
// that continues none, or whose second byte lies outside that range, is one
// U+FFFD (the out-of-range byte taken with it); a byte that can begin no
// sequence is one U+FFFD by itself. Characters above U+FFFF become pairs of
// surrogates.
void DecodeUtf8(std::string_view text, std::u16string* out) {
  out->clear();
  out->reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out->push_back(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    ++i;
    if (length == 0) {
      out->push_back(0xFFFD);
      continue;
    }
    bool whole = true;
    for (size_t k = 1; k < length; ++k) {
      if (i >= text.size() || !Continuation(text[i])) {
        whole = false;
        break;
      }
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      ++i;
      if (k == 1 && (byte < low || byte > high)) {
        whole = false;
        break;
      }
      code = (code << 6) | (byte & 0x3F);
    }
    if (!whole) {
      out->push_back(0xFFFD);
    } else if (code >= 0x10000) {
      code -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(code));
    }
  }
}

void EncodeUtf8(std::u16string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
}

}  // namespace

const CodePage& CodePage::Of(UINT number) {
  static const CodePage kPages[] = {Build(1252), Build(932), Build(936),
                                    Build(949), Build(950)};
  for (const CodePage& page : kPages) {
    if (page.number == number) return page;
  }
  return kPages[0];  // every other page reads as the single-byte 1252
}

size_t CodePage::CompleteLength(const char* text, size_t n) const {
  if (!double_byte) return n;
  size_t i = 0;
  while (i < n) {
    const size_t length = CharacterLength(text, i, n);
    if (length == 1 && lead[static_cast<unsigned char>(text[i])]) return i;
    i += length;
  }
  return n;
}

bool AnsiToUtf16(const CodePage& code_page, std::string_view text,
                 std::u16string* out) {
  out->clear();
  if (!code_page.double_byte) {
    out->reserve(text.size());
    for (char c : text)
      out->push_back(FromCp1252(static_cast<unsigned char>(c)));
    return true;
  }
  Converter converter("UTF-16LE", IconvName(code_page.number));
  if (!converter.ok()) return false;
  const size_t n = code_page.CompleteLength(text.data(), text.size());
  for (size_t i = 0; i < n;) {
    const size_t length = code_page.CharacterLength(text.data(), i, n);
    char16_t units[2];
    size_t bytes = sizeof units;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out->push_back(static_cast<char16_t>(text[i]));
    } else if (converter.One(text.data() + i, length, units, &bytes)) {
      out->append(units, bytes / 2);
    } else {
      out->push_back(code_page.no_character_utf16);
    }
    i += length;
  }
  return true;
}

bool Utf16ToAnsi(const CodePage& code_page, std::u16string_view text,
                 std::string* out) {
  out->clear();
  if (!code_page.double_byte) {
    out->reserve(text.size());
    for (char16_t unit : text) out->push_back(ToCp1252(unit));
    return true;
  }
  Converter converter(IconvName(code_page.number), "UTF-16LE");
  if (!converter.ok()) return false;
  out->reserve(text.size() * 2);
  for (char16_t unit : text) {
    char bytes[4];
    size_t length = sizeof bytes;
    if (unit < 0x80) {
      out->push_back(static_cast<char>(unit));
    } else if (unit < 0xD800 || unit >= 0xE000) {
      if (converter.One(&unit, 2, bytes, &length)) {
        out->append(bytes, length);
      } else {
        out->push_back('?');
      }
    } else {
      out->push_back('?');
    }
  }
  return true;
}

bool AnsiToUtf8(const CodePage& code_page, std::string_view text,
                std::string* out) {
  out->clear();
  std::u16string wide;
  if (!AnsiToUtf16(code_page, text, &wide)) return false;
  EncodeUtf8(wide, out);
  return true;
}

bool Utf8ToAnsi(const CodePage& code_page, std::string_view text,
                std::string* out) {
  out->clear();
  std::u16string wide;
  DecodeUtf8(text, &wide);
  return Utf16ToAnsi(code_page, wide, out);
}

}  // namespace text_encoding

void SetAnsiCodePageForTesting(UINT code_page) {
  text_encoding::g_forced_code_page = code_page;
}

extern "C" UINT WINAPI GetACP(void) {
  return text_encoding::g_forced_code_page != 0
             ? text_encoding::g_forced_code_page
             : text_encoding::LocaleCodePage();
}

extern "C" BOOL WINAPI IsDBCSLeadByte(BYTE byte) {
  return text_encoding::CodePage::Current().IsLead(byte) ? TRUE : FALSE;
}
