// Our file search and environment expansion, as the system relies on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/win32.h"
#include "support/ansi_code_page.h"
#include "support/scratch.h"

namespace {

// Case folding covers only ASCII letters, and a name is split into characters by the ANSI code
// page set for each case: under 932 or 950 a lead byte and the byte after it form one character
// whose second byte is never folded, while under 1252 every byte stands alone.
TEST(MatchesFileNamePattern, WildcardsWithoutRegardToCase) {
  const struct {
    const char* name;
    const char* pattern;
    bool expected;
    // Cases that give no code page run under 1252.
    UINT code_page = 1252;
  } kCases[] = {
      {"wincmd.ini", "*.ini", true},
      {"WINCMD.INI", "*.ini", true},
      {"wincmd.ini", "*.INI", true},
      {"wincmd.ini.bak", "*.ini", false},
      {"wincmd.inix", "*.ini", false},
      {"a.ini", "?.ini", true},
      {"ab.ini", "?.ini", false},
      {".ini", "*.ini", true},
      {"ini", "*.ini", false},
      {"x", "*", true},
      {"", "*", true},
      {"noext", "*.*", true},
      {"noext", "noext.*", true},
      {"a.b.c", "*.c", true},
      {"abcabd", "*abd", true},
      {"abc", "", false},
      {"", "", true},
      {"\xC4rger.ini", "\xE4rger.ini", false},  // only ASCII letters fold
      // A double-byte character is one character, its second byte no
      // letter.
      {"\x83\x61.ini", "\x83\x41.ini", false, 932},
      {"\x83\x61.ini", "\x83\x41.ini", true, 1252},
      {"\x82\xA0.ini", "?.ini", true, 932},
      {"\x82\xA0.ini", "??.ini", false, 932},
      {"\x82\xA0\x82\xA0.ini", "*\xA0.ini", false, 932},
      {"\x82\xA0.ini", "*\xA0.ini", true, 1252},
      {"\x82\xA0\x82\xA0.ini", "*\x82\xA0.ini", true, 932},
      {"\xA4\x61.ini", "\xA4\x41.INI", false, 950},
  };
  // The code page is set before each match because the same bytes split into different characters
  // under different code pages.
  for (const auto& c : kCases) {
    SetAnsiCodePageForTesting(c.code_page);
    EXPECT_EQ(MatchesFileNamePattern(c.name, c.pattern), c.expected)
        << '"' << c.name << "\" against \"" << c.pattern << "\" in "
        << c.code_page;
  }
  // Reset to 0, as the Engine fixture's TearDown does, so that later tests do not run under the
  // last case's code page.
  SetAnsiCodePageForTesting(0);
}

class FindFirstFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // This content is 21 bytes (8 for the header line, 13 for the key line), the size the cases
    // below expect.
    scratch_.Write("wincmd.ini", "[User]\r\nMenu1=Notes\r\n");
    scratch_.Write("readonly.ini", "x");
    // Mode 0444 is what makes the expected attribute FILE_ATTRIBUTE_READONLY rather than
    // FILE_ATTRIBUTE_NORMAL.
    chmod(Path("readonly.ini").c_str(), 0444);
    scratch_.MakeFolder("sub");
  }
  std::string Path(const std::string& name) const {
    return scratch_.Path(name);
  }
  scratch::Folder scratch_;
  // Initialised from scratch_, so it must stay declared after scratch_; members are built in
  // declaration order.
  const std::string folder_ = scratch_.path();
};

// Wildcards are matched only in the last path part, case is ignored, backslashes count as
// separators and ".." is resolved, while a trailing slash, an empty path or a file used as a
// folder finds nothing.
TEST_F(FindFirstFileTest, FillsTheRecordOfTheEntryFound) {
  const struct {
    const char* name;
    std::string path;
    const char* file_name;  // nullptr: nothing found
    DWORD attributes;
    DWORD size;
  } kCases[] = {
      {"plain file", Path("wincmd.ini"), "wincmd.ini", FILE_ATTRIBUTE_NORMAL,
       21},
      {"read-only file", Path("readonly.ini"), "readonly.ini",
       FILE_ATTRIBUTE_READONLY, 1},
      {"folder", Path("sub"), "sub", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"pattern, other case", Path("WIN*.INI"), "wincmd.ini",
       FILE_ATTRIBUTE_NORMAL, 21},
      {"question marks", Path("s?b"), "sub", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"plain name, other case", Path("WINCMD.INI"), "wincmd.ini",
       FILE_ATTRIBUTE_NORMAL, 21},
      {"backslashes, other case", folder_ + "\\SUB\\..\\Wincmd.ini",
       "wincmd.ini", FILE_ATTRIBUTE_NORMAL, 21},
      {"missing file", Path("usercmd.ini"), nullptr, 0, 0},
      {"pattern matching nothing", Path("*.txt"), nullptr, 0, 0},
      {"pattern in a folder part", folder_ + "/s*/x.ini", nullptr, 0, 0},
      {"file taken for a folder", Path("wincmd.ini/x"), nullptr, 0, 0},
      {"trailing slash", Path(""), nullptr, 0, 0},
      {"empty path", "", nullptr, 0, 0},
  };
  for (const auto& c : kCases) {
    struct {
      WIN32_FIND_DATAA record;
      unsigned char guard[32];
    } found;
    // Filling with 0x5A lets the loop below catch any byte written past the record into the guard.
    memset(&found, 0x5A, sizeof found);
    const HANDLE search = FindFirstFileA(c.path.c_str(), &found.record);
    for (unsigned char byte : found.guard) {
      ASSERT_EQ(byte, 0x5A) << c.name << ": written beyond the record";
    }
    if (c.file_name == nullptr) {
      EXPECT_EQ(search, INVALID_HANDLE_VALUE) << c.name;
      continue;
    }
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_STREQ(found.record.cFileName, c.file_name) << c.name;
    EXPECT_EQ(found.record.dwFileAttributes, c.attributes) << c.name;
    EXPECT_EQ(found.record.nFileSizeHigh, 0u) << c.name;
    EXPECT_EQ(found.record.nFileSizeLow, c.size) << c.name;
    // No short name is ever given, so the alternate name stays empty.
    EXPECT_STREQ(found.record.cAlternateFileName, "") << c.name;
    EXPECT_EQ(FindClose(search), TRUE) << c.name;
  }
}

TEST_F(FindFirstFileTest, GivesTheLastWriteTimeInThePlatformsUnits) {
  // 2001-02-03 04:05:06.7 UTC.
  const struct timespec times[2] = {{981173106, 700000000},
                                    {981173106, 700000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("wincmd.ini").c_str(), times, 0), 0);
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(Path("wincmd.ini").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  const uint64_t ticks =
      (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
      found.ftLastWriteTime.dwLowDateTime;
  // Ticks count 100 ns from 1601: 11644473600 s separate 1601 from 1970, and 0.7 s is 7000000
  // ticks.
  EXPECT_EQ(ticks, (981173106ULL + 11644473600ULL) * 10000000ULL + 7000000ULL);
  // Both times were set to the same instant, so the access time must match the write time.
  EXPECT_EQ(found.ftLastAccessTime.dwLowDateTime,
            found.ftLastWriteTime.dwLowDateTime);
  FindClose(search);
}

TEST_F(FindFirstFileTest, RelativePathsStartInTheCurrentFolder) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  WIN32_FIND_DATAA found;
  const HANDLE plain = FindFirstFileA("wincmd.ini", &found);
  const HANDLE pattern = FindFirstFileA("*.ini", &found);
  const HANDLE in_sub = FindFirstFileA("sub/*", &found);  // "." at least
  // The folder is restored before any check, so a failing expectation cannot leave later tests in
  // the scratch folder.
  ASSERT_EQ(chdir(before), 0);
  EXPECT_NE(plain, INVALID_HANDLE_VALUE);
  EXPECT_NE(pattern, INVALID_HANDLE_VALUE);
  EXPECT_NE(in_sub, INVALID_HANDLE_VALUE);
  for (HANDLE search : {plain, pattern, in_sub}) {
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
}

TEST(FindFirstFile, RefusesMissingArgumentsAndUnknownHandles) {
  WIN32_FIND_DATAA found;
  EXPECT_EQ(FindFirstFileA(nullptr, &found), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindFirstFileA("/", nullptr), INVALID_HANDLE_VALUE);
  // FindClose returns FALSE for the invalid handle, null, a pointer FindFirstFileA never returned,
  // and a search that is already closed.
  EXPECT_EQ(FindClose(INVALID_HANDLE_VALUE), FALSE);
  EXPECT_EQ(FindClose(nullptr), FALSE);
  int not_a_search = 0;
  EXPECT_EQ(FindClose(&not_a_search), FALSE);
  const HANDLE search = FindFirstFileA("/tmp", &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindClose(search), TRUE);
  EXPECT_EQ(FindClose(search), FALSE);  // already closed
}

// Sets and clears environment variables for one case.
class Environment {
 public:
  void Set(const char* name, const char* value) {
    names_.push_back(name);
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Environment() {
    for (const std::string& name : names_) unsetenv(name.c_str());
  }

 private:
  std::vector<std::string> names_;
};

// The result counts the terminating zero, and unknown names are left as written: "%QM_UNSET%"
// stays 10 bytes, result 11. When the expansion does not fit, it is cut to capacity - 1 bytes plus
// a zero and the full size is returned: "abcdefgh" in 4 gives "abc" and 9. Names match in any
// case.
TEST(ExpandEnvironmentStrings, ReplacesKnownVariablesAndNeverOverruns) {
  const std::string long_value(300, 'v');
  const struct {
    const char* name;
    const char* source;
    const char* value;  // of QM_SET; QM_UNSET is never set
    DWORD capacity;
    std::string expected;  // the bytes before the zero byte
    DWORD expected_result;
  } kCases[] = {
      {"set variable", "%QM_SET%", "C:\\wincmd.ini", 64, "C:\\wincmd.ini", 14},
      {"unset variable", "%QM_UNSET%", "x", 64, "%QM_UNSET%", 11},
      {"unset then set", "%QM_UNSET%%QM_SET%", "x", 64, "%QM_UNSET%x", 12},
      {"text around", "a%QM_SET%b", "x", 64, "axb", 4},
      {"lone percent", "100%", "x", 64, "100%", 5},
      {"lone percent after a variable", "%QM_SET%%", "x", 64, "x%", 3},
      {"two percents", "%%", "x", 64, "%%", 3},
      {"name in other case", "%qm_set%", "x", 64, "x", 2},
      {"empty value", "[%QM_SET%]", "", 64, "[]", 3},
      {"empty source", "", "x", 64, "", 1},
      {"cut to the capacity", "%QM_SET%", "abcdefgh", 4, "abc", 9},
      {"exactly fits", "%QM_SET%", "abc", 4, "abc", 4},
      {"value longer than a path", "%QM_SET%", long_value.c_str(), 260,
       long_value.substr(0, 259), 301},
  };
  for (const auto& c : kCases) {
    Environment environment;
    environment.Set("QM_SET", c.value);
    environment.Set("QM_UNSET", nullptr);
    // The 16 extra '#' bytes past the capacity must survive, which shows the call never writes
    // beyond the size it was given.
    std::vector<char> out(c.capacity + 16, '#');
    const DWORD result =
        ExpandEnvironmentStringsA(c.source, out.data(), c.capacity);
    EXPECT_EQ(result, c.expected_result) << c.name;
    EXPECT_EQ(std::string(out.data()), c.expected) << c.name;
    for (size_t i = c.capacity; i < out.size(); ++i) {
      ASSERT_EQ(out[i], '#') << c.name << ": byte " << i << " written";
    }
  }
}

// With no room, or no output buffer, the call still returns the size needed ("abc" plus its zero:
// 4) and leaves the buffer untouched; a null source returns 0.
TEST(ExpandEnvironmentStrings, WithoutRoomWritesNothing) {
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(ExpandEnvironmentStringsA("abc", out, 0), 4u);
  EXPECT_EQ(memcmp(out, "####", 4), 0);
  EXPECT_EQ(ExpandEnvironmentStringsA("abc", nullptr, 10), 4u);
  EXPECT_EQ(ExpandEnvironmentStringsA(nullptr, out, 4), 0u);
  EXPECT_EQ(memcmp(out, "####", 4), 0);
}

}  // namespace
