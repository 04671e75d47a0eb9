#include "conversion/section_redirect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

// Sets an environment variable of this process for the program's functions
// to expand; putenv keeps the text itself, so each lives here.
void SetVariable(const std::string& name, const std::string& value) {
  static std::map<std::string, std::string> texts;
  std::string& text = texts[name];
  text = name + "=" + value;
  putenv(&text[0]);
}

std::string Replaced(std::string text, const std::string& from,
                     const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A settings file whose start menu's first caption tells which file it is.
std::string MenuOf(const std::string& caption) {
  return "[Configuration]\r\nEditor=notepad.exe\r\n[User]\r\nMenu1=" + caption +
         "\r\nCmd1=" + caption + ".exe\r\n";
}

// The files every case finds in its scratch folder. `\` separates folders
// on Windows and is a byte of the name on Linux, so that the folder part of
// the host's path (before its last `\`) is `conf` on both.
const struct {
  const char* name;
  std::string bytes;
} kFiles[] = {
    {"conf\\menu.ini", MenuOf("conf menu")},
    {"conf\\sub\\menu.ini", MenuOf("sub menu")},
    {"menu.ini", MenuOf("scratch menu")},
    {"conf\\empty.ini", "[User]\r\nCmd1=x.exe\r\nMenu2=Second\r\n"},
    {"conf\\other-section.ini", "[Other]\r\nMenu1=x\r\n"},
    {"conf\\chain.ini", "[User]\r\nRedirectSection=menu.ini\r\n"},
};

struct RedirectCase {
  const char* name;
  // The host's [User] lines; {dir} is the scratch folder, {dir-long} the
  // path of a file in conf that is exactly 259 bytes long, {long} its name.
  std::string user_lines;
  const char* followed;  // Menu1 of the file followed; nullptr: none
};

const RedirectCase kCases[] = {
    {"a name beside the host", "RedirectSection=menu.ini", "conf menu"},
    {"a name in a folder below the host's", "RedirectSection=sub\\menu.ini",
     "sub menu"},
    {"in double quotes", "RedirectSection=\"menu.ini\"", "conf menu"},
    {"in single quotes, blanks around", "RedirectSection = 'menu.ini'  \t",
     "conf menu"},
    {"only one pair of quotes is dropped", "RedirectSection=\"\"menu.ini\"\"",
     nullptr},
    {"an opening quote alone", "RedirectSection=\"menu.ini", nullptr},
    {"the host's own variable", "RedirectSection=%QM_COMMANDER%\\menu.ini",
     "conf menu"},
    {"a variable in quotes",
     "RedirectSection=\"%QM_COMMANDER%\\sub\\menu.ini\"", "sub menu"},
    {"a variable not set", "RedirectSection=%QM_NEVER_SET%\\menu.ini", nullptr},
    {"an absolute path is not joined to the host's folder",
     "RedirectSection={dir}/menu.ini", "scratch menu"},
    {"the key's name in other letter case", "redirectsection=menu.ini",
     "conf menu"},
    {"a missing file", "RedirectSection=missing.ini", nullptr},
    {"a file whose section has no Menu1", "RedirectSection=empty.ini", nullptr},
    {"a file without the section", "RedirectSection=other-section.ini",
     nullptr},
    {"a folder", "RedirectSection=sub", nullptr},
    {"a redirect inside the redirected file is not followed",
     "RedirectSection=chain.ini", nullptr},
    {"an empty value", "RedirectSection=", nullptr},
    {"a key without a value", "RedirectSection", nullptr},
    {"no redirect", "Cmd1=x.exe", nullptr},
    {"no section User", "", nullptr},
    {"a redirect in another section only",
     "Cmd1=x.exe\r\n[Lister]\r\nRedirectSection=menu.ini", nullptr},
    {"an absolute path of exactly 259 bytes", "RedirectSection={dir-long}",
     "long menu"},
    {"259 bytes within quotes", "RedirectSection=\"{dir-long}\"", "long menu"},
    {"expanded to exactly 259 bytes", "RedirectSection=%QM_EXACT%",
     "long menu"},
    {"joined to the host's folder, exactly 259 bytes", "RedirectSection={long}",
     "long menu"},
    {"joined, one byte too long for a path: not followed cut",
     "RedirectSection={long}x", nullptr},
    {"a value longer than a path: not followed cut",
     "RedirectSection={dir-long}" + std::string(41, 'x'), nullptr},
    {"expanded longer than a path: not followed cut",
     "RedirectSection=%QM_LONG%", nullptr},
    {"a value longer than a path, though it expands to one: not followed",
     "RedirectSection=%QM_" + std::string(280, 'V') + "%", nullptr},
};

TEST(FindRedirectedFile, FollowsTheHostsRedirectOfItsStartMenu) {
  const scratch::Folder folder;
  folder.MakeFolder("conf");
  folder.MakeFolder("conf\\sub");
  for (const auto& file : kFiles) folder.Write(file.name, file.bytes);

  // A file in conf whose path, as the host's folder and a backslash and its
  // name join, is exactly 259 bytes.
  const std::string conf = folder.Path("conf");
  const std::string long_name =
      std::string(kPathCapacity - 1 - conf.size() - 1 - 4, 'n') + ".ini";
  const std::string long_path = conf + "\\" + long_name;
  ASSERT_EQ(long_path.size(), kPathCapacity - 1);
  folder.Write("conf\\" + long_name, MenuOf("long menu"));

  SetVariable("QM_COMMANDER", conf);
  SetVariable("QM_EXACT", long_path);
  SetVariable("QM_LONG", long_path + "xx");
  SetVariable("QM_" + std::string(280, 'V'), long_path);

  const std::string host = folder.Path("conf\\wincmd.ini");
  for (const RedirectCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string lines = Replaced(c.user_lines, "{dir-long}", long_path);
    lines = Replaced(lines, "{long}", long_name);
    lines = Replaced(lines, "{dir}", folder.path());
    const std::string section = c.user_lines.empty() ? "" : "[User]\r\n";
    scratch::WriteBytes(host, "[Configuration]\r\nEditor=notepad.exe\r\n" +
                                  section + lines + "\r\n[Layout]\r\nA=1\r\n");

    const ProfileSection source(host.c_str(), "User");
    PathText file;
    CopyText(file, "untouched");
    const bool found = FindRedirectedFile(source, "Menu1", file);
    ASSERT_EQ(found, c.followed != nullptr);
    if (!found) {
      EXPECT_STREQ(file.c_str(), "untouched");
      continue;
    }
    const ProfileSection followed(file.c_str(), "User");
    PathText caption;
    followed.ReadString("Menu1", "", caption.bytes, kPathCapacity);
    EXPECT_STREQ(caption.c_str(), c.followed) << file.c_str();
  }
}

}  // namespace
