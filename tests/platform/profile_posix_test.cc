// GetPrivateProfileStringA and WritePrivateProfileStringA themselves: the
// forms they refuse, defaults, code pages, and a conversion that cannot be
// set up.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine_fixture.h"

// This program is linked with iconv_open wrapped (see CMakeLists.txt), so
// that a test can make it fail.
bool g_iconv_fails = false;
std::string g_grow_while_read;  // a file another program appends to
const char kOtherProgramsLine[] = "other=theirs\r\n";

extern "C" iconv_t __real_iconv_open(const char* to, const char* from);
extern "C" iconv_t __wrap_iconv_open(const char* to, const char* from) {
  if (g_iconv_fails) {
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
  }
  return __real_iconv_open(to, from);
}

namespace {

TEST_F(Engine, RefusesWritesThatWouldNotReadBackAsThemselves) {
  const std::string file = In("refuse.ini");
  const std::string before = "[s]\r\nk=1\r\n";
  scratch::WriteBytes(file, before);
  const struct {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
  } kCases[] = {
      {"null section", nullptr, "k", "v"},
      {"line feed in value", "s", "k", "a\nb=c"},
      {"carriage return in value", "s", "k", "a\r[x]"},
      {"equals sign in key", "s", "a=b", "v"},
      {"line break in key", "s", "a\nb", "v"},
      {"key that would be a header", "s", "[x]", "v"},
      {"key and value that would be a header", "s", "[x", "a]"},
      {"line break in section", "a\r\nb", "k", "v"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(
        WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()),
        FALSE)
        << c.name;
  }
  EXPECT_EQ(scratch::ReadBytes(file), before);
  EXPECT_EQ(WritePrivateProfileStringA("s", "k", "v", nullptr), FALSE);
  EXPECT_EQ(WritePrivateProfileStringA("s", "k", "v", ""), FALSE);
}

TEST_F(Engine, ListingFormsAndDefaults) {
  const std::string file = In("list.ini");
  scratch::WriteBytes(file, "[s]\r\nk=value\r\n");
  char out[16] = "#######";
  // The listing forms (their rules are rows of profile_cases.h).
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, "k", "d", out, sizeof out,
                                     file.c_str()),
            2u);
  EXPECT_EQ(std::string(out, 3), std::string("s\0\0", 3));
  EXPECT_EQ(GetPrivateProfileStringA("s", nullptr, "d", out, sizeof out,
                                     file.c_str()),
            2u);
  EXPECT_EQ(std::string(out, 3), std::string("k\0\0", 3));
  EXPECT_EQ(
      GetPrivateProfileStringA("s", "k", "d", out, sizeof out, file.c_str()),
      5u);
  EXPECT_STREQ(out, "value");
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", out, 3, file.c_str()), 2u);
  EXPECT_STREQ(out, "va");
  // Trailing spaces of the default are dropped, not other blanks.
  EXPECT_EQ(GetPrivateProfileStringA("s", "none", "dflt \t  ", out, sizeof out,
                                     file.c_str()),
            6u);
  EXPECT_STREQ(out, "dflt \t");
  EXPECT_EQ(GetPrivateProfileStringA("s", "none", nullptr, out, sizeof out,
                                     file.c_str()),
            0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", nullptr, 10, file.c_str()),
            0u);
  out[0] = '#';
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", out, 0, file.c_str()), 0u);
  EXPECT_EQ(out[0], '#');
}

TEST_F(Engine, ADefaultKeepsItsQuotesOnlyWhereTheFileHasNoFolder) {
  // Whether the file's folder exists is asked as the path is resolved: "\"
  // separates, and a folder's name may differ in letter case.
  ASSERT_EQ(mkdir(In("sub").c_str(), 0755), 0);
  const struct {
    std::string path;
    const char* read;
  } kCases[] = {
      {In("sub/none.ini"), "d"},          {In("sub\\none.ini"), "d"},
      {In("SUB/none.ini"), "d"},          {In("missing/none.ini"), "\"d\""},
      {In("missing\\none.ini"), "\"d\""},
  };
  for (const auto& c : kCases) {
    char out[16];
    GetPrivateProfileStringA("s", "k", "\"d\"", out, sizeof out,
                             c.path.c_str());
    EXPECT_STREQ(out, c.read) << c.path;
  }
}

TEST_F(Engine, DoubleByteCodePagesKeepTrailBytesWhole) {
  const std::string file = In("dbcs.ini");
  // 0x83 0x5D is one character in code page 932; its trail byte is "]".
  scratch::WriteBytes(file,
                      "[\x83\x5D]\r\n\x83\x61=lower\r\n\x83\x41=upper\r\n");
  SetAnsiCodePageForTesting(932);
  DropProfileCacheForTesting();
  EXPECT_EQ(Get(file, "\x83\x5D", "\x83\x61"), "lower");
  EXPECT_EQ(Get(file, "\x83\x5D", "\x83\x41"), "upper");
  EXPECT_EQ(Get(file, "\x83", "\x83\x61"), "<none>");
  SetAnsiCodePageForTesting(1252);
  // Single-byte: 0x5D is "]" and 0x41 "A", which folds to the "a" before it.
  EXPECT_EQ(Get(file, "\x83\x5D", "\x83\x41"), "lower");
  EXPECT_EQ(Get(file, "\x83", "\x83\x61"), "<none>");
}

TEST_F(Engine, Utf16FilesConvertThroughTheCodePage) {
  const std::string file = In("wide.ini");
  const std::u16string text = u"[User]\r\nMenu1=\u4e00\u4e8c\r\n";
  scratch::WriteBytes(
      file, std::string("\xFF\xFE", 2) +
                std::string(reinterpret_cast<const char*>(text.data()),
                            text.size() * 2));
  SetAnsiCodePageForTesting(932);
  EXPECT_EQ(Get(file, "User", "Menu1"), "\x88\xEA\x93\xF1");
  ASSERT_TRUE(Put(file, "User", "Menu2", "\x88\xEA"));
  const std::u16string expected =
      u"[User]\r\nMenu1=\u4e00\u4e8c\r\nMenu2=\u4e00\r\n";
  EXPECT_EQ(scratch::ReadBytes(file),
            std::string("\xFF\xFE", 2) +
                std::string(reinterpret_cast<const char*>(expected.data()),
                            expected.size() * 2));
}

TEST_F(Engine, AConversionThatCannotBeSetUpRefusesTheWrite) {
  // A double-byte code page builds its tables through iconv(3), which may
  // lack them; until it has them, the page reads no file and writes none.
  // Each row takes a page that nothing before it in this program used.
  const struct {
    const char* name;
    UINT code_page;
    std::string bytes;
  } kFiles[] = {
      {"UTF-16", 949,
       std::string("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0"
                   "1\0\r\0\n\0",
                   20)},
      {"UTF-8", 950, "\xEF\xBB\xBF[s]\r\nk=1\r\n"},
      {"ANSI", 936, "[s]\r\nk=1\r\n"},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    SetAnsiCodePageForTesting(f.code_page);
    const std::string file = In("convert.ini");
    scratch::WriteBytes(file, f.bytes);
    g_iconv_fails = true;
    EXPECT_FALSE(Put(file, "s", "j", "\x88\xEA"));
    EXPECT_FALSE(Put(file, "t", "k", "v"));
    EXPECT_EQ(Get(file, "s", "k"), "<none>");
    g_iconv_fails = false;
    EXPECT_EQ(scratch::ReadBytes(file), f.bytes);
    EXPECT_EQ(Get(file, "s", "k"), "1");
    EXPECT_TRUE(Put(file, "s", "j", "\x88\xEA"));
  }
}

}  // namespace
