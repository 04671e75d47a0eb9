// The file helpers on both builds: over our own layer on Linux, over the
// platform's own functions under Wine. Rows of a code page run where the
// process runs under it; CTest runs the GetDirectoryPart cases once more in
// a locale of each double-byte page (tests/files/CMakeLists.txt).
#include "files/file_helpers.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "platform/win32.h"
#include "support/scratch.h"

namespace {

#ifdef _WIN32
const char kSeparator[] = "\\";
#else
const char kSeparator[] = "/";
#endif

// text with each "/" the platform's separator, then "{dir}" made `folder`.
std::string OnThisPlatform(const std::string& text, const std::string& folder) {
  std::string path;
  for (const char c : text)
    path += c == '/' ? std::string(kSeparator) : std::string(1, c);
  const size_t dir = path.find("{dir}");
  if (dir != std::string::npos) path.replace(dir, 5, folder);
  return path;
}

TEST(FileExists, TrueForWhatTheSearchFinds) {
  scratch::Folder scratch;
  scratch.Write("wincmd.ini", "[User]\r\nMenu1=Notes\r\n");
  const struct {
    const char* name;
    const char* path;  // "{dir}" is the scratch folder; "/" the separator
    bool found;
  } kCases[] = {
      {"existing settings file", "{dir}/wincmd.ini", true},
      {"letters in another case", "{dir}/WINCMD.INI", true},
      {"name of nothing", "{dir}/usercmd.ini", false},
      {"folder", "{dir}", true},
      {"pattern that matches", "{dir}/*.ini", true},
      {"pattern in other letters that matches", "{dir}/*.INI", true},
      {"pattern that matches nothing", "{dir}/*.txt", false},
      {"folder that is missing", "{dir}/missing/wincmd.ini", false},
      {"trailing separator", "{dir}/", false},
      {"empty path", "", false},
      {"unexpanded variable", "%COMMANDER_INI%", false},
  };
  for (const auto& c : kCases) {
    const std::string path = OnThisPlatform(c.path, scratch.path());
    const bool expected = c.found;
    EXPECT_EQ(FileExists(path.c_str()), expected) << c.name << ": " << path;
  }
}

TEST(GetDirectoryPart, TakesTheTextBeforeTheLastBackslashInTheCodePage) {
  const struct {
    const char* name;
    UINT code_page;
    const char* path;      // nullptr: no path at all
    const char* expected;  // nullptr: out keeps what it held (empty)
  } kCases[] = {
      {"folder of a file", 1252, "C:\\Data\\Menus\\start.ini",
       "C:\\Data\\Menus"},
      {"file on a drive", 1252, "C:\\start.ini", "C:"},
      {"root of the drive", 1252, "\\start.ini", ""},
      {"ends in a backslash", 1252, "C:\\Data\\", "C:\\Data"},
      {"no backslash", 1252, "start.ini", nullptr},
      {"forward slashes only", 1252, "C:/Data/start.ini", nullptr},
      {"empty path", 1252, "", nullptr},
      {"UNC server share", 1252, "\\\\server\\share\\a.ini",
       "\\\\server\\share"},
      {"0x95 leads nothing in a single-byte page", 1252, "C:\\\x95\\a.ini",
       "C:\\\x95"},
      {"a single-byte page other than 1252", 1251, "C:\\\x95\\a.ini",
       "C:\\\x95"},
      {"trail byte 5C under 932", 932, "C:\\\x95\\a.ini", "C:"},
      {"trail byte 5C then a real one", 932, "C:\\\x95\\dir\\a.ini",
       "C:\\\x95\\dir"},
      {"only a trail byte 5C", 932, "\x95\\a.ini", nullptr},
      {"lead byte before a real backslash", 932, "C:\\\x95\x41\\a.ini",
       "C:\\\x95\x41"},
      {"a path cut inside its last character", 932, "C:\\Data\\\x95",
       "C:\\Data"},
      {"trail byte 5C under 936", 936, "C:\\\xB5\\a.ini", "C:"},
      {"trail byte 5C under 949", 949, "C:\\\x81\\a.ini", "C:"},
      {"trail byte 5C under 950", 950, "C:\\\xA4\\a.ini", "C:"},
  };
  int rows = 0;
  for (const auto& c : kCases) {
    if (c.code_page != GetACP()) continue;
    ++rows;
    PathText out;
    GetDirectoryPart(c.path, &out);
    PathText expected;
    if (c.expected != nullptr) CopyText(expected, c.expected);
    EXPECT_EQ(memcmp(out.bytes, expected.bytes, kPathCapacity), 0)
        << c.name << ": got \"" << out.c_str() << "\"";
  }
  PathText out;
  GetDirectoryPart(nullptr, &out);  // no path at all: out as it was
  EXPECT_TRUE(out.empty());
  EXPECT_GT(rows, 0) << "no row of code page " << GetACP();
  RecordProperty("rows", rows);
}

TEST(GetDirectoryPart, KeepsWhatOutHeldWhenThereIsNoBackslash) {
  PathText out;
  CopyText(out, "earlier text");
  const PathText before = out;
  GetDirectoryPart("start.ini", &out);
  EXPECT_EQ(memcmp(out.bytes, before.bytes, kPathCapacity), 0);
  GetDirectoryPart("C:\\Data\\start.ini", nullptr);  // absent out: no crash
}

TEST(GetDirectoryPart, FullLengthPathKeepsItsWholeFolder) {
  // 258 bytes of folder, the backslash, and no name: 259 bytes in all.
  const std::string folder(258, 'd');
  PathText path;
  CopyText(path, (folder + "\\").c_str());
  PathText out;
  GetDirectoryPart(path.c_str(), &out);
  EXPECT_EQ(out.c_str(), folder);
}

TEST(BuildSettingFilesFilter, LaysOutExactlyOnePairAndZerosToTheEnd) {
  const char kPairs[] = "Setting files (*.ini)\0*.ini\0";  // + its own zero
  static_assert(sizeof kPairs == 29, "29 bytes of filter list");
  char expected[kPathCapacity] = {};
  memcpy(expected, kPairs, sizeof kPairs);

  const struct {
    const char* name;
    char fill;  // what the buffer held before
  } kCases[] = {{"fresh buffer", '\0'}, {"buffer used before", 'x'}};
  for (const auto& c : kCases) {
    PathText filter;
    memset(filter.bytes, c.fill, sizeof filter.bytes);
    BuildSettingFilesFilter(filter);
    EXPECT_EQ(memcmp(filter.bytes, expected, kPathCapacity), 0) << c.name;
  }
  PathText filter;
  BuildSettingFilesFilter(filter);
  EXPECT_EQ(strlen(filter.c_str()), 21u);
  EXPECT_STREQ(filter.bytes + 22, "*.ini");
  EXPECT_EQ(filter.bytes[28], '\0');  // the empty text that ends the list
}

}  // namespace
