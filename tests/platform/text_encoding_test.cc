// The code pages of our layer against the platform's: every conversion of
// every page at once, the cases that show what sets the platform apart from
// iconv(3), and the page each locale's name gives.
#include "platform/text_encoding.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

namespace {

using text_encoding::CodePage;
using text_encoding::Origin;

// Builds the string from an explicit length so a case can hold a zero byte; a plain literal would
// end at the first zero.
std::string Bytes(const char* text, size_t n) { return std::string(text, n); }

// A false return from AnsiToUtf16 marks the test failed without stopping it, and whatever was
// written is still returned so the caller's comparison reports too.
std::u16string Wide(const CodePage& page, const std::string& ansi,
                    Origin origin) {
  std::u16string out;
  EXPECT_TRUE(text_encoding::AnsiToUtf16(page, ansi, &out, origin));
  return out;
}

// Works like Wide in the other direction; Utf16ToAnsi takes no origin, so the end of the text only
// matters when reading.
std::string Narrow(const CodePage& page, const std::u16string& text) {
  std::string out;
  EXPECT_TRUE(text_encoding::Utf16ToAnsi(page, text, &out));
  return out;
}

// tools/probes/code-pages.sh measured the platform's conversions and wrote
// a digest of each page, made as this one is.
uint64_t Digest(const CodePage& page) {
  // Each byte is folded in by xor and then multiply, so both the values and their order change the
  // result. The probe script has to feed bytes in exactly the order of the three passes below for
  // the digests to match.
  uint64_t h = 14695981039346656037ull;
  const auto add = [&h](unsigned char byte) {
    h = (h ^ byte) * 1099511628211ull;
  };
  // Every input must read as exactly one UTF-16 unit. A missing unit is hashed as zero so the
  // passes keep going while the size check reports it. The low byte goes first, so 0x30FB adds
  // 0xFB and then 0x30.
  const auto add_units = [&](const std::string& bytes) {
    const std::u16string units = Wide(page, bytes, Origin::kFile);
    EXPECT_EQ(units.size(), 1u) << page.number;
    const char16_t unit = units.empty() ? 0 : units[0];
    add(unit & 0xFF);
    add(unit >> 8);
  };
  // First pass: each of the 256 single bytes, read as from a file, so a lone lead byte is covered
  // too.
  for (unsigned b = 0; b < 256; ++b) add_units(std::string(1, char(b)));
  // Second pass: only for lead bytes, each pair with a non-zero second byte. A zero is skipped
  // because a lead byte before zero takes one byte, as the CharacterLength test shows. On a
  // single-byte page nothing is added here.
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!page.IsLead(static_cast<unsigned char>(lead))) continue;
    for (unsigned second = 1; second < 256; ++second) {
      add_units(std::string{char(lead), char(second)});
    }
  }
  // Third pass: every unit from 0 to 0xFFFF on its own, surrogate halves included. The byte count
  // goes in before the bytes, so outputs of different lengths cannot hash alike by running
  // together.
  for (unsigned unit = 0; unit < 0x10000; ++unit) {
    const std::string bytes = Narrow(page, std::u16string(1, char16_t(unit)));
    add(static_cast<unsigned char>(bytes.size()));
    for (char c : bytes) add(static_cast<unsigned char>(c));
  }
  return h;
}

TEST(CodePages, EveryByteAndEveryUnitConvertAsThePlatformConvertsThem) {
  // The rows come from the generated include, each a page number and then its measured digest, in
  // the order of these two fields.
  const struct {
    UINT number;
    uint64_t digest;
  } kPages[] = {
#include "code_page_digests.inc"
  };
  for (const auto& page : kPages) {
    // Of gives page 1252 for a number it does not know (see the 65001 check below), so this check
    // catches a row for a page the layer lacks before its digest is compared.
    const CodePage& code_page = CodePage::Of(page.number);
    ASSERT_EQ(code_page.number, page.number);
    // ASSERT ends the test at the first page that is not ready rather than hashing a page that
    // cannot convert.
    ASSERT_TRUE(code_page.Ready()) << page.number << ": iconv lacks it";
    EXPECT_EQ(Digest(code_page), page.digest)
        << "code page " << page.number
        << " converts otherwise than the platform: where this C library's "
           "iconv differs from the one the tables were made with, "
           "tools/probes/code-pages.sh makes them anew";
  }
}

TEST(CodePages, ReadAsThePlatformReads) {
  // Origin only matters for a lead byte at the very end. A file gives it one unit, and a caller's
  // text drops it, as the two "a\x82" cases show.
  const struct {
    const char* rule;
    UINT page;
    std::string ansi;
    Origin origin;
    std::u16string utf16;
  } kCases[] = {
      {"1251: Cyrillic", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", Origin::kFile,
       u"\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"1251: a byte the page does not define", 1251, "\x98", Origin::kFile,
       u"\u0098"},
      {"1253: one kept in private use", 1253, "\xAA", Origin::kFile, u"\uF8F9"},
      {"1252: every byte is a character", 1252, "\x81\x8D", Origin::kFile,
       u"\u0081\u008D"},
      {"932: 0x80, 0xA0 and 0xFD to 0xFF", 932, "\x80\xA0\xFD\xFF",
       Origin::kFile, u"\u0080\uF8F0\uF8F1\uF8F3"},
      {"932: a pair that names no character", 932, "a\x82\r", Origin::kFile,
       u"a\u30FB"},
      {"932: a lead byte ending a file", 932, "a\x82", Origin::kFile,
       u"a\u30FB"},
      {"932: a lead byte ending a caller's text is dropped", 932, "a\x82",
       Origin::kCaller, u"a"},
      {"932: a lead byte before a zero byte", 932, Bytes("\x82\0", 2),
       Origin::kFile, std::u16string(u"\u30FB\0", 2)},
      {"936: a pair that names no character is ?", 936, "\x81\x7F",
       Origin::kFile, u"?"},
      {"936: 0x80 is the euro", 936, "\x80", Origin::kFile, u"\u20AC"},
      {"936: a user-defined pair, which iconv lacks", 936, "\xAA\xA1",
       Origin::kFile, u"\uE000"},
      {"949: the same", 949, "\xC9\xA1", Origin::kFile, u"\uE000"},
      {"950: the same", 950, "\x81\x40", Origin::kFile, u"\uEEB8"},
      {"empty", 932, "", Origin::kFile, u""},
  };
  // The rule goes with each failure so that a mismatch names its case.
  for (const auto& c : kCases) {
    EXPECT_EQ(Wide(CodePage::Of(c.page), c.ansi, c.origin), c.utf16) << c.rule;
  }
}

TEST(CodePages, WriteAsThePlatformWrites) {
  const struct {
    const char* rule;
    UINT page;
    std::u16string utf16;
    std::string ansi;
  } kCases[] = {
      {"1252: a nearest letter", 1252, u"\u0100", "A"},
      {"1251: Cyrillic", 1251, u"\u0416", "\xC6"},
      {"1251: a nearest letter", 1251, u"caf\u00E9", "cafe"},
      {"1253: the euro", 1253, u"\u20AC", "\x80"},
      {"1258: no nearest letter, though iconv composes one", 1258, u"\u00C3",
       "?"},
      {"932: a nearest letter", 932, u"caf\u00E9", "cafe"},
      {"932: a no-break space has none", 932, u"\u00A0", "?"},
      {"932: private use back to its byte", 932, u"\uF8F0\uF8F3", "\xA0\xFF"},
      {"932: of two pairs of one character, the lower", 932, u"\u2252",
       "\x81\xE0"},
      {"932: or the higher", 932, u"\u7E8A", "\xFA\x5C"},
      {"932: the stand-in", 932, u"\u30FB", "\x81\x45"},
      {"936: a nearest letter in two bytes", 936, u"\u00E9", "\xA8\xA6"},
      {"each half of a pair of surrogates", 932, u"\U0001F600", "??"},
      {"a unit the page lacks", 1251, u"\u4E00", "?"},
  };
  // No origin here; Utf16ToAnsi treats all text alike.
  for (const auto& c : kCases) {
    EXPECT_EQ(Narrow(CodePage::Of(c.page), c.utf16), c.ansi) << c.rule;
  }
}

TEST(CodePages, TextThroughUtf16ComesBackAsThePlatformGivesIt) {
  // Each case is read with its origin and written back. Text the page reads exactly comes back
  // unchanged. Lossy reads come back as what writing makes of them, for example an unreadable 932
  // pair comes back as the bytes of U+30FB.
  const struct {
    const char* rule;
    UINT page;
    std::string text;
    Origin origin;
    std::string back;
  } kCases[] = {
      {"932: whole pairs stay", 932, "\x82\xA0x\x83\x5D", Origin::kFile,
       "\x82\xA0x\x83\x5D"},
      {"932: a pair that names no character", 932,
       "a\x81\x7F"
       "b",
       Origin::kCaller,
       "a\x81\x45"
       "b"},
      {"932: a lead byte ending a file", 932, "b\x83", Origin::kFile,
       "b\x81\x45"},
      {"932: a lead byte ending a caller's text", 932, "b\x83", Origin::kCaller,
       "b"},
      {"932: the lower of two pairs of one character", 932, "\xED\x40",
       Origin::kFile, "\xFA\x5C"},
      {"936: a pair that names no character", 936, "a\x94\r", Origin::kFile,
       "a?"},
      {"1251: any byte", 1251, "\x98\xFF", Origin::kFile, "\x98\xFF"},
  };
  for (const auto& c : kCases) {
    // A fresh buffer for each case, so no case sees what the last one left.
    std::string storage;
    EXPECT_EQ(text_encoding::ThroughUtf16(CodePage::Of(c.page), c.text,
                                          c.origin, &storage),
              c.back)
        << c.rule;
  }
  // Every byte of a single-byte page comes back as it was.
  for (UINT number :
       {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
    std::string all;
    // Byte 0 is left out. Bytes 1 to 255 must come back unchanged on each listed single-byte page,
    // even where the page defines no character, as the 1251 "\x98" case shows.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string storage;
    EXPECT_EQ(text_encoding::ThroughUtf16(CodePage::Of(number), all,
                                          Origin::kFile, &storage),
              all)
        << number;
  }
}

TEST(CodePages, ALeadByteTakesTheByteAfterItUnlessThatIsZero) {
  const CodePage& page = CodePage::Of(932);
  // A lead byte takes the next byte even when it is not a valid second byte, such as '\r'.
  EXPECT_EQ(page.CharacterLength("\x82\xA0", 0, 2), 2u);
  EXPECT_EQ(page.CharacterLength("\x82\r", 0, 2), 2u);
  // A zero after a lead byte, or the end of the given length, keeps the character to one byte.
  EXPECT_EQ(page.CharacterLength("\x82\0", 0, 2), 1u);
  EXPECT_EQ(page.CharacterLength("\x82", 0, 1), 1u);
  EXPECT_EQ(CodePage::Of(1251).CharacterLength("\x82\xA0", 0, 2), 1u);
  // An unknown number falls back to page 1252.
  EXPECT_EQ(CodePage::Of(65001).number, 1252u) << "an unknown page";
}

TEST(Locales, GiveTheCodePageThePlatformTakesFromThem) {
  // Measured with Wine (tools/probes/locale-code-pages.sh).
  const struct {
    const char* name;
    UINT code_page;
  } kCases[] = {
      {"ru_RU.UTF-8", 1251},
      {"ru_RU.KOI8-R", 1251},
      {"ru_RU.CP1252", 1251},  // the codeset does not count
      {"ru", 1251},
      {"RU_ru", 1251},
      {"ru-RU", 1251},
      {"ru_RU@euro", 1251},
      {"ru_RU.UTF-8@latin", 1252},  // no such locale
      {"ru_UA.UTF-8", 1252},
      {"ru_", 1252},
      {"_RU", 1252},
      {"uk_UA.UTF-8", 1251},
      {"be_BY.UTF-8", 1251},
      {"bg_BG.UTF-8", 1251},
      {"pl_PL.UTF-8", 1250},
      {"cs_CZ.UTF-8", 1250},
      {"hu_HU.UTF-8", 1250},
      {"sr_RS@latin", 1250},
      {"sr_RS@cyrillic", 1251},
      {"sr_RS.UTF-8", 1252},
      {"uz_UZ@cyrillic", 1251},
      {"uz_UZ", 1252},
      {"uz", 1254},
      {"el_GR.UTF-8", 1253},
      {"tr_TR.UTF-8", 1254},
      {"he_IL.UTF-8", 1255},
      {"ar_EG.UTF-8", 1256},
      {"lt_LT.UTF-8", 1257},
      {"vi_VN", 1258},
      {"th_TH.UTF-8", 874},
      {"ja_JP.UTF-8", 932},
      {"ja_JP.SJIS", 932},
      {"ja_JP.eucJP", 932},
      {"zh_CN.UTF-8", 936},
      {"zh_CN.GBK", 936},
      {"zh_SG", 936},
      {"ko_KR.UTF-8", 949},
      {"ko_KR.EUC-KR", 949},
      {"zh_TW.UTF-8", 950},
      {"zh_HK.BIG5-HKSCS", 950},
      {"de_DE.UTF-8", 1252},
      {"de_DE.CP1251", 1252},
      {"en_US.SJIS", 1252},
      {"hi_IN.UTF-8", 1252},  // the platform: 65001, which we lack
      {"C", 1252},
      {"C.UTF-8", 1252},
      {"POSIX", 1252},
      {"", 1252},
      {nullptr, 1252},
  };
  for (const auto& c : kCases) {
    // A null name is streamed as "(null)", because streaming a null char pointer is not defined.
    EXPECT_EQ(text_encoding::CodePageOfLocale(c.name), c.code_page)
        << (c.name != nullptr ? c.name : "(null)");
  }
}

// Sets the three variables for its life, and puts them back afterwards.
class Environment {
 public:
  // For each variable in kNames order, remember whether it was set and what it held, then set the
  // new value, where nullptr means unset it.
  Environment(const char* lc_all, const char* lc_ctype, const char* lang) {
    const char* values[] = {lc_all, lc_ctype, lang};
    for (int i = 0; i < 3; ++i) {
      const char* old = getenv(kNames[i]);
      saved_[i] = old != nullptr;
      // The value is copied at once, because the setenv or unsetenv just after may make the
      // pointer from getenv invalid.
      if (old != nullptr) old_[i] = old;
      if (values[i] != nullptr) {
        setenv(kNames[i], values[i], 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  // Puts each variable back as it was, unsetting those that were not set before.
  ~Environment() {
    for (int i = 0; i < 3; ++i) {
      if (saved_[i]) {
        setenv(kNames[i], old_[i].c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

 private:
  // The same order as the values taken by the constructor.
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  bool saved_[3] = {};
  std::string old_[3];
};

TEST(Locales, TheProcessTakesLcAllThenLcCtypeThenLang) {
  // LC_ALL wins over LC_CTYPE, which wins over LANG. A variable set to an empty string is passed
  // over, as the fourth case shows. A set but unknown LC_ALL still decides, giving 1252 rather
  // than falling to LANG, as the fifth case shows.
  const struct {
    const char* lc_all;  // nullptr: not set
    const char* lc_ctype;
    const char* lang;
    UINT code_page;
  } kCases[] = {
      {"ko_KR.UTF-8", "el_GR.UTF-8", "ja_JP.UTF-8", 949},
      {nullptr, "ru_RU.UTF-8", "ja_JP.UTF-8", 1251},
      {nullptr, nullptr, "ja_JP.UTF-8", 932},
      {"", "", "ru_RU.UTF-8", 1251},
      {"xx", nullptr, "ru_RU.UTF-8", 1252},
      {nullptr, "ru_RU.UTF-8", "xx_XX", 1251},
      {nullptr, nullptr, nullptr, 1252},
  };
  for (const auto& c : kCases) {
    // One Environment per case, destroyed at the end of each pass, so no case's variables leak
    // into the next or outlive the test.
    const Environment environment(c.lc_all, c.lc_ctype, c.lang);
    EXPECT_EQ(text_encoding::LocaleCodePage(), c.code_page)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-")
        << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
