// Which file a path given the platform's way names on a Unix file system,
// and the settings functions going there. The rows are what the platform
// does when it runs on one (tools/probes/wine_paths.c); where we differ it
// is said beside the row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/paths.h"
#include "platform/win32.h"
#include "support/ansi_code_page.h"
#include "support/scratch.h"

namespace {

// A folder as the rows expect it; its path, with "/" at the end.
std::string MakeLayout(const scratch::Folder& folder) {
  folder.MakeFolder("Dir");
  folder.Write("Dir/File.ini", "[s]\r\nk=Dir/File.ini\r\n");
  folder.MakeFolder("dup");
  folder.Write("dup/a.ini", "[s]\r\nk=dup/a.ini\r\n");
  folder.Write("dup/A.ini", "[s]\r\nk=dup/A.ini\r\n");
  folder.MakeFolder("two");
  folder.MakeFolder("two/Sub");
  folder.MakeFolder("two/sub");
  folder.MakeFolder("User");
  folder.Write("User/Settings.ini", "[s]\r\nk=User/Settings.ini\r\n");
  return folder.path() + "/";
}

TEST(ResolvePath, EveryRule) {
  SetAnsiCodePageForTesting(1252);
  scratch::Folder folder;
  const std::string root = MakeLayout(folder);
  const struct {
    const char* asked;  // after the folder's path, or alone when relative
    bool found;
    const char* names;  // what it names, after the folder's path
    bool relative = false;
  } kCases[] = {
      // Separators: "\" like "/", doubled ones counting once.
      {"Dir/File.ini", true, "Dir/File.ini"},
      {"Dir\\File.ini", true, "Dir/File.ini"},
      {"Dir\\\\File.ini", true, "Dir/File.ini"},
      {"Dir//File.ini", true, "Dir/File.ini"},
      // "." and ".." go before the disk is asked, through a folder that
      // does not exist, or even through a file.
      {"nosuch\\..\\Dir\\File.ini", true, "Dir/File.ini"},
      {"Dir\\.\\File.ini", true, "Dir/File.ini"},
      {"Dir\\File.ini\\..\\File.ini", true, "Dir/File.ini"},
      // Letter case: any, on every name; an exact name is always its own.
      {"dir\\file.ini", true, "Dir/File.ini"},
      {"DIR\\FILE.INI", true, "Dir/File.ini"},
      {"user\\settings.ini", true, "User/Settings.ini"},
      {"dup\\a.ini", true, "dup/a.ini"},
      {"dup\\A.ini", true, "dup/A.ini"},
      {"two\\sub", true, "two/sub"},
      {"two\\Sub", true, "two/Sub"},
      // Twins, neither exact: the platform takes the folder's listing
      // order, which the file system chooses; ours is byte order.
      {"dup\\a.INI", true, "dup/A.ini"},
      {"TWO\\SUB", true, "two/Sub"},
      // A trailing dot or blank on the last name is dropped.
      {"Dir\\File.ini.", true, "Dir/File.ini"},
      {"Dir\\File.ini ", true, "Dir/File.ini"},
      // A new file: in the folder found, named as asked.
      {"DIR\\New.INI", true, "Dir/New.INI"},
      {"nosuch\\New.ini", false, ""},
      // A separator at the end asks for a folder.
      {"Dir\\File.ini\\", false, ""},
      {"dir\\", true, "Dir/"},
      // Relative paths from the current folder.
      {"dir\\file.ini", true, "Dir/File.ini", true},
      {".\\DIR\\File.ini", true, "Dir/File.ini", true},
      // Drives and network paths are nowhere here.
      {"C:\\Dir\\File.ini", false, "", true},
      {"\\\\server\\share\\a.ini", false, "", true},
      {"//server/share/a.ini", false, "", true},
      {"", false, "", true},
  };
  char current[4096];
  ASSERT_NE(getcwd(current, sizeof current), nullptr);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  for (const auto& c : kCases) {
    const std::string asked = c.relative ? c.asked : root + c.asked;
    std::string resolved = "untouched";
    const bool found = ResolvePath(asked.c_str(), &resolved);
    EXPECT_EQ(found, c.found) << asked;
    if (!c.found) {
      EXPECT_EQ(resolved, "untouched") << asked;
    } else {
      EXPECT_EQ(resolved, (c.relative ? "" : root) + c.names) << asked;
    }
  }
  // ".." before a relative path's start leads out of the current folder:
  // kept, for the disk to follow, not dropped.
  const std::string own = folder.path().substr(folder.path().rfind('/') + 1);
  std::string resolved;
  EXPECT_TRUE(
      ResolvePath(("..\\" + own + "\\dir\\file.ini").c_str(), &resolved));
  EXPECT_EQ(resolved, "../" + own + "/Dir/File.ini");
  ASSERT_EQ(chdir(current), 0);
}

// A redirect as users write them reaches its file on Linux too: the
// settings functions, and the search that tells whether it exists.
TEST(ResolvePath, TheSettingsFunctionsAndTheSearchFollowIt) {
  SetAnsiCodePageForTesting(1252);
  scratch::Folder folder;
  const std::string root = MakeLayout(folder);
  std::string asked = root;
  for (char& c : asked) {
    if (c == '/') c = '\\';
  }
  asked += "user\\settings.ini";

  char value[64];
  GetPrivateProfileStringA("s", "k", "", value, sizeof value, asked.c_str());
  EXPECT_STREQ(value, "User/Settings.ini");

  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(asked.c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(found.cFileName, "Settings.ini");
  FindClose(search);

  EXPECT_TRUE(WritePrivateProfileStringA("s", "k", "new", asked.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("t", "k", "made",
                                         (root + "DIR\\Made.ini").c_str()));
  scratch::FileReadBehindTheEngine();
  EXPECT_EQ(folder.Read("User/Settings.ini"), "[s]\r\nk=new\r\n");
  EXPECT_EQ(folder.Read("Dir/Made.ini"), "[t]\r\nk=made\r\n");
  EXPECT_FALSE(WritePrivateProfileStringA("t", "k", "v",
                                          (root + "nosuch\\Made.ini").c_str()));
}

}  // namespace
