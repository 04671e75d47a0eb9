// Host paths that name their file relative to the current folder, which
// the Windows builds' scratch folders cannot give.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "conversion/section_redirect.h"
#include "support/scratch.h"

namespace {

std::string MenuOf(const std::string& caption) {
  return "[User]\r\nMenu1=" + caption + "\r\n";
}

TEST(FindRedirectedFile, HostWithoutAFolderPart) {
  const struct {
    const char* name;
    const char* host;  // COMMANDER_INI as the host gives it
    const char* followed;
  } kCases[] = {
      // Only a backslash separates the host's folder: without one, the
      // redirect is taken from the current folder.
      {"a bare name: the current folder", "wincmd.ini", "current folder"},
      {"a Linux path: the current folder", "./wincmd.ini", "current folder"},
      {"a relative folder", "Sub\\wincmd.ini", "sub folder"},
      {"a relative folder in other letter case", "SUB\\wincmd.ini",
       "sub folder"},
  };
  const scratch::Folder folder;
  folder.MakeFolder("Sub");
  folder.Write("wincmd.ini", "[User]\r\nRedirectSection=menu.ini\r\n");
  folder.Write("Sub/wincmd.ini", "[User]\r\nRedirectSection=menu.ini\r\n");
  folder.Write("menu.ini", MenuOf("current folder"));
  folder.Write("Sub/menu.ini", MenuOf("sub folder"));

  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(folder.path().c_str()), 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProfileSection source(c.host, "User");
    PathText file;
    ASSERT_TRUE(FindRedirectedFile(source, "Menu1", file));
    PathText caption;
    ProfileSection(file.c_str(), "User")
        .ReadString("Menu1", "", caption.bytes, kPathCapacity);
    EXPECT_STREQ(caption.c_str(), c.followed) << file.c_str();
  }
  ASSERT_EQ(chdir(before), 0);
}

}  // namespace
