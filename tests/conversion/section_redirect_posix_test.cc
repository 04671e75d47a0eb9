// Host paths that name their file relative to the current folder or to the
// root of the current drive, which the Windows builds' scratch folders cannot
// give: on Linux a `\` is a byte of a name, so both live in the current
// folder here.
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
      // Only a backslash separates a folder: no folder, the current one.
      {"a bare name: the current folder", "wincmd.ini", "current folder"},
      {"a Linux path: the current folder", "./wincmd.ini", "current folder"},
      // The folder part of \wincmd.ini is empty, yet it is the root.
      {"in the root: joined to it", "\\wincmd.ini", "root"},
  };
  const scratch::Folder folder;
  folder.Write("wincmd.ini", "[User]\r\nRedirectSection=menu.ini\r\n");
  folder.Write("\\wincmd.ini", "[User]\r\nRedirectSection=menu.ini\r\n");
  folder.Write("menu.ini", MenuOf("current folder"));
  folder.Write("\\menu.ini", MenuOf("root"));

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
