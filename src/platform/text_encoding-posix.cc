// Code pages and conversions: see text_encoding.h.
//
// Every page's tables map each byte and each pair to its UTF-16 unit, and
// each UTF-16 unit to the page's bytes for it. Into UTF-16: single-byte
// pages keep their upper half in code_page_tables.inc; double-byte pages
// take iconv(3)'s reading of each byte and pair, then the runs where the
// platform reads otherwise. Out of UTF-16: each character of the page
// taken back (of several sequences of one character, the highest), then
// the runs where the platform gives other bytes (its nearest letters, and
// its own pick among sequences).
#include <ctype.h>
#include <iconv.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "platform/text_encoding.h"

namespace text_encoding {

namespace {

// Bytes and pairs numbered as Sequence numbers them, in both directions.
struct Tables {
  std::vector<char16_t> to_utf16;  // by bytes and, double-byte, pairs
  std::vector<uint16_t> to_page = std::vector<uint16_t>(0x10000, '?');
};

struct SequenceRun {
  uint16_t first;  // a byte below 0x100, else a pair
  char16_t unit;
  uint16_t count;
};

struct UnitRun {
  char16_t first;
  const char* text;  // the page's characters for first, first + 1, ...
};

struct CodePageData {
  UINT number;
  const char16_t* high;  // single-byte pages
  const SequenceRun* own;
  size_t own_count;
  const UnitRun* to_page;
  size_t to_page_count;
};

#include "platform/code_page_tables.inc"

// Of a page that Pages() lists, as every page there has its data.
const CodePageData& DataOf(UINT number) {
  return *std::find_if(
      std::begin(kCodePageData), std::end(kCodePageData),
      [number](const CodePageData& data) { return data.number == number; });
}

CodePage Build(UINT number) {
  CodePage page;
  page.number = number;
  page.double_byte = DataOf(number).high == nullptr;
  // 0x81 to 0xFE lead, but under 932 only 0x81 to 0x9F and 0xE0 to 0xFC.
  for (unsigned b = 0x81; page.double_byte && b <= 0xFE; ++b) {
    page.lead[b] = number != 932 || b <= 0x9F || (b >= 0xE0 && b <= 0xFC);
  }
  if (number == 932) {
    page.no_character_utf16 = 0x30FB;
    page.no_character = "\x81\x45";
  }
  return page;
}

// Where iconv reads one byte or pair as one unit, *unit is that unit.
void IconvUnit(iconv_t cd, const char* bytes, size_t length, char16_t* unit) {
  char16_t out[4];
  char* in = const_cast<char*>(bytes);
  char* to = reinterpret_cast<char*>(out);
  size_t in_left = length;
  size_t out_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &in_left, &to, &out_left) == static_cast<size_t>(-1) ||
      in_left != 0 ||
      iconv(cd, nullptr, nullptr, &to, &out_left) == static_cast<size_t>(-1) ||
      sizeof out - out_left != 2) {
    return;
  }
  *unit = out[0];
}

// The bytes of a character of one or two bytes as Tables and the runs of
// code_page_tables.inc number them: a byte below 0x100, else a pair.
unsigned Sequence(const char* character, size_t length) {
  const unsigned first = static_cast<unsigned char>(character[0]);
  return length == 1 ? first
                     : first << 8 | static_cast<unsigned char>(character[1]);
}

// The stand-in where neither iconv nor the platform's runs have a
// character. False when iconv lacks the page.
bool ReadDoubleByte(const CodePage& page, const CodePageData& data,
                    Tables* tables) {
  const std::string iconv_name = "CP" + std::to_string(page.number);
  iconv_t cd = iconv_open("UTF-16LE", iconv_name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char16_t>& to_utf16 = tables->to_utf16;
  to_utf16.assign(0x10000, page.no_character_utf16);
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    if (b < 0x80) {
      to_utf16[b] = b;
    } else if (!page.lead[b]) {
      IconvUnit(cd, &byte, 1, &to_utf16[b]);
    } else {
      for (unsigned second = 1; second < 256; ++second) {
        const char pair[2] = {byte, static_cast<char>(second)};
        IconvUnit(cd, pair, 2, &to_utf16[b << 8 | second]);
      }
    }
  }
  iconv_close(cd);
  for (size_t r = 0; r < data.own_count; ++r) {
    const SequenceRun& run = data.own[r];
    for (unsigned k = 0; k < run.count; ++k) {
      to_utf16[run.first + k] = static_cast<char16_t>(run.unit + k);
    }
  }
  return true;
}

// Null when iconv lacks the page; throws std::bad_alloc.
const Tables* BuildTables(const CodePage& page) {
  const CodePageData& data = DataOf(page.number);
  auto tables = std::make_unique<Tables>();
  if (page.double_byte) {
    if (!ReadDoubleByte(page, data, tables.get())) return nullptr;
  } else {
    for (unsigned b = 0; b < 256; ++b) {
      tables->to_utf16.push_back(b < 0x80 ? b : data.high[b - 0x80]);
    }
  }
  // Out of UTF-16: every character taken back, the highest sequence last.
  // A lead byte alone, and every pair that names no character, read as the
  // stand-in, whose bytes are set after.
  for (size_t sequence = 0; sequence < tables->to_utf16.size(); ++sequence) {
    const char16_t unit = tables->to_utf16[sequence];
    if (unit != page.no_character_utf16) tables->to_page[unit] = sequence;
  }
  tables->to_page[page.no_character_utf16] =
      Sequence(page.no_character, strlen(page.no_character));
  for (size_t r = 0; r < data.to_page_count; ++r) {
    const UnitRun& run = data.to_page[r];
    const size_t n = strlen(run.text);
    char16_t unit = run.first;
    for (size_t i = 0; i < n; ++unit) {
      const size_t length = page.CharacterLength(run.text, i, n);
      tables->to_page[unit] = Sequence(run.text + i, length);
      i += length;
    }
  }
  return tables.release();
}

void AppendBytes(uint16_t bytes, std::string* out) {
  if (bytes >= 0x100) out->push_back(static_cast<char>(bytes >> 8));
  out->push_back(static_cast<char>(bytes & 0xFF));
}

// Hands each character of text, as the platform reads it, to each(unit).
template <typename Each>
void ForEachUnit(const CodePage& page, const Tables& tables,
                 std::string_view text, Origin origin, Each each) {
  const size_t n = origin == Origin::kCaller
                       ? page.CompleteLength(text.data(), text.size())
                       : text.size();
  for (size_t i = 0; i < n;) {
    const size_t length = page.CharacterLength(text.data(), i, n);
    each(tables.to_utf16[Sequence(text.data() + i, length)]);
    i += length;
  }
}

// ---- UTF-8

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
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i++]);
    const size_t length = lead < 0x80   ? 1
                          : lead < 0xC2 ? 0  // begins no sequence
                          : lead < 0xE0 ? 2
                          : lead < 0xF0 ? 3
                          : lead < 0xF5 ? 4
                                        : 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    // The lead byte's bits of the character: those below its length's marks.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    size_t k = 1;  // the bytes of the sequence read
    while (k < length && i < text.size() && Continuation(text[i])) {
      const unsigned char byte = static_cast<unsigned char>(text[i++]);
      if (k == 1 && (byte < low || byte > high)) break;
      code = (code << 6) | (byte & 0x3F);
      ++k;
    }
    if (length == 0 || k < length) {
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

// Appends one UTF-16 unit as UTF-8 writes it, a surrogate as three bytes.
void AppendUtf8(char16_t unit, std::string* out) {
  if (unit < 0x80) {
    out->push_back(static_cast<char>(unit));
  } else if (unit < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (unit >> 6)));
    out->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out->push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
}

// ---- locales

struct LocalePages {
  UINT code_page;
  const char* names;  // separated by blanks
};

const LocalePages kLocalePages[] = {
#include "platform/locale_code_pages.inc"
};

// Whether `names` holds `name` as one of its words.
bool Names(const char* names, std::string_view name) {
  for (const char* p = names; *p != '\0';) {
    const size_t length = strcspn(p, " ");
    if (length == name.size() && memcmp(p, name.data(), length) == 0) {
      return true;
    }
    p += length;
    if (*p == ' ') ++p;
  }
  return false;
}

constexpr size_t kPageCount = 14;

const CodePage* Pages() {
  static const CodePage pages[kPageCount] = {
      Build(1252), Build(874),  Build(1250), Build(1251), Build(1253),
      Build(1254), Build(1255), Build(1256), Build(1257), Build(1258),
      Build(932),  Build(936),  Build(949),  Build(950)};
  return pages;
}

// The tables of each page, once Ready() has built them.
const Tables*& TablesOf(const CodePage& page) {
  static const Tables* tables[kPageCount] = {};
  return tables[&page - Pages()];
}

}  // namespace

const CodePage& CodePage::Of(UINT number) {
  const CodePage* pages = Pages();
  for (size_t i = 0; i < kPageCount; ++i) {
    if (pages[i].number == number) return pages[i];
  }
  return pages[0];  // every other number reads as 1252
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

bool CodePage::Ready() const {
  const Tables*& tables = TablesOf(*this);
  if (tables == nullptr) {
    try {
      tables = BuildTables(*this);
    } catch (const std::bad_alloc&) {
      // Not ready now; the next call tries again.
    }
  }
  return tables != nullptr;
}

char16_t CodePage::Unit(const char* character, size_t length) const {
  const unsigned sequence = Sequence(character, length);
  const Tables* tables = TablesOf(*this);
  // A page that is not ready gives the bytes, to tell them apart.
  return tables != nullptr ? tables->to_utf16[sequence] : sequence;
}

bool AnsiToUtf16(const CodePage& code_page, std::string_view text,
                 std::u16string* out, Origin origin) {
  out->clear();
  if (!code_page.Ready()) return false;
  out->reserve(text.size());
  ForEachUnit(code_page, *TablesOf(code_page), text, origin,
              [out](char16_t unit) { out->push_back(unit); });
  return true;
}

bool Utf16ToAnsi(const CodePage& code_page, std::u16string_view text,
                 std::string* out) {
  out->clear();
  if (!code_page.Ready()) return false;
  out->reserve(text.size() * (code_page.double_byte ? 2 : 1));
  const Tables& tables = *TablesOf(code_page);
  for (char16_t unit : text) AppendBytes(tables.to_page[unit], out);
  return true;
}

bool AnsiToUtf8(const CodePage& code_page, std::string_view text,
                std::string* out) {
  out->clear();
  std::u16string wide;
  if (!AnsiToUtf16(code_page, text, &wide)) return false;
  // No page reads a character as a surrogate (the digests pin every
  // reading), so the units one by one are the text's UTF-8.
  Utf16ToCesu8(wide, out);
  return true;
}

bool Utf8ToAnsi(const CodePage& code_page, std::string_view text,
                std::string* out) {
  std::u16string wide;
  DecodeUtf8(text, &wide);
  return Utf16ToAnsi(code_page, wide, out);
}

std::string_view ThroughUtf16(const CodePage& code_page, std::string_view text,
                              Origin origin, std::string* storage) {
  // Every byte of a single-byte page comes back as it was; in a double-byte
  // page, so does text without lead bytes.
  if (!code_page.double_byte || !code_page.Ready()) return text;
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) return text;
  storage->assign(text.data(), i);
  const Tables& tables = *TablesOf(code_page);
  ForEachUnit(code_page, tables, text.substr(i), origin, [&](char16_t unit) {
    AppendBytes(tables.to_page[unit], storage);
  });
  return *storage;
}

void Utf16ToCesu8(std::u16string_view units, std::string* out) {
  out->clear();
  out->reserve(units.size());
  for (const char16_t unit : units) AppendUtf8(unit, out);
}

void Cesu8ToUtf16(std::string_view text, std::u16string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // Only Utf16ToCesu8's own sequences are read: a byte out of place is
    // taken as the unit of its own value.
    size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : 3;
    if (i + length > text.size()) length = 1;
    unsigned unit = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unit = unit << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out->push_back(static_cast<char16_t>(unit));
    i += length;
  }
}

// Allocates nothing: the first GetACP may come inside any call, which must
// answer out of memory too.
UINT CodePageOfLocale(const char* name) {
  if (name == nullptr) return 1252;
  // language[_territory][.codeset][@modifier], "-" for "_" too
  const char* base_end = name + strcspn(name, ".@");
  const size_t language = strcspn(name, "_-.@");
  // Longer than every name the table knows: a key that does not fit in it
  // names no page of its own.
  char key[32];
  size_t length = 0;
  const auto add = [&](char c) {
    if (length < sizeof key) key[length] = c;
    ++length;
  };
  for (size_t i = 0; i < language; ++i) {
    add(static_cast<char>(tolower(static_cast<unsigned char>(name[i]))));
  }
  if (name + language < base_end) {  // a territory after "_" or "-"
    const char* territory = name + language + 1;
    if (territory == base_end) return 1252;
    add('_');
    for (const char* p = territory; p < base_end; ++p) {
      add(static_cast<char>(toupper(static_cast<unsigned char>(*p))));
    }
  }
  const char* at = strchr(name, '@');
  if (at != nullptr) {
    const std::string_view modifier(at + 1, strcspn(at + 1, "."));
    if (modifier == "latin" || modifier == "cyrillic" ||
        modifier == "devanagari") {
      add('@');
      for (const char c : modifier) add(c);
    }
  }
  if (length == 0 || length > sizeof key) return 1252;
  for (const LocalePages& row : kLocalePages) {
    if (Names(row.names, std::string_view(key, length))) return row.code_page;
  }
  return 1252;
}

UINT LocaleCodePage() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && value[0] != '\0') return CodePageOfLocale(value);
  }
  return 1252;
}

}  // namespace text_encoding
