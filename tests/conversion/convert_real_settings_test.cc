// Real users' settings files (../shared/real-settings beside the repository,
// read where they are, copied nowhere but into scratch folders), each
// converted into a copy of the user's own usercmd.ini where the folder holds
// one: a start menu kept in another file is followed there, as the host
// names it; every entry is written whole, and every value reads from the
// target as it read from the source (an empty one as missing, whatever
// the user's own file held before). Our layer converts them under each code
// page of the host's users (a Russian file's lead byte before its line end,
// under 936, is one character with the CR, and must not stop a conversion); the
// platform under the process's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "conversion/convert_entries.h"
#include "conversion/key_name_table.h"
#include "conversion/section_redirect.h"
#include "platform/win32.h"
#include "support/scratch.h"
#ifdef QUILLMOOR_OWN_PLATFORM
#include "support/ansi_code_page.h"
#endif

namespace {

namespace fs = std::filesystem;

// Each folder's host settings file, and the user's own commands where the
// folder holds them (empty: none).
struct RealFolder {
  std::string name;
  std::string host;
  std::string own;
};

std::vector<RealFolder> RealSettings() {
  std::vector<RealFolder> folders;
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator(QUILLMOOR_REAL_SETTINGS, error)) {
    const fs::path host = entry.path() / "wincmd.ini";
    const fs::path own = entry.path() / "usercmd.ini";
    if (!fs::is_regular_file(host, error)) continue;
    folders.push_back({entry.path().filename().string(), host.string(),
                       fs::is_regular_file(own, error) ? own.string() : ""});
  }
  return folders;
}

std::vector<UINT> CodePages() {
#ifdef QUILLMOOR_OWN_PLATFORM
  return {1252, 1251, 1253, 932, 936, 949, 950};
#else
  return {GetACP()};
#endif
}

void UseCodePage(UINT code_page) {
#ifdef QUILLMOOR_OWN_PLATFORM
  SetAnsiCodePageForTesting(code_page);
#else
  (void)code_page;
#endif
}

// As the host sets it for the programs it starts: its own folder.
// putenv keeps the text itself, and may still read the one it replaces:
// each lives to the end.
void SetCommanderPath(const std::string& folder) {
  static std::list<std::string> texts;
  texts.push_back("COMMANDER_PATH=" + folder);
  putenv(&texts.back()[0]);
}

std::string Read(const ProfileSection& section, const std::string& key,
                 size_t capacity) {
  std::vector<char> out(capacity);
  section.ReadString(key.c_str(), "", out.data(),
                     static_cast<uint32_t>(capacity));
  return out.data();
}

TEST(ConvertEntries, RealSettingsFilesConvertWhole) {
  const std::vector<RealFolder> folders = RealSettings();
  if (folders.empty()) {
    GTEST_SKIP() << "no real settings files at " << QUILLMOOR_REAL_SETTINGS;
  }
  const struct {
    const char* name;
    size_t capacity;
  } kKeys[] = {{kKeyNames.menu, 260},
               {kKeyNames.command, 2048},
               {kKeyNames.parameters, 2048},
               {kKeyNames.folder, 260},
               {kKeyNames.window_state, 260}};
  int conversions = 0, entries = 0;
  std::string redirects;
  for (const UINT code_page : CodePages()) {
    UseCodePage(code_page);
    for (const RealFolder& folder : folders) {
      SCOPED_TRACE(folder.name + " under " + std::to_string(code_page));
      // The whole folder, laid out as the host had it, in its own folder;
      // the host names its settings file with a backslash.
      scratch::Folder scratch;
      fs::copy(fs::path(folder.host).parent_path(), scratch.path(),
               fs::copy_options::recursive);
      scratch::FileChangedBehindTheEngine();
      const std::string host_path = scratch.path() + "\\wincmd.ini";
      const std::string target_path = scratch.Path("usercmd.ini");
      SetCommanderPath(scratch.path());
      ProfileSection source(host_path.c_str(), "User");
      if (Read(source, kKeyNames.menu + std::string("1"), 260).empty() &&
          !Read(source, kKeyNames.redirect, 260).empty()) {
        PathText redirected;
        const bool followed = FindRedirectedFile(source, "Menu1", redirected);
        EXPECT_TRUE(followed) << Read(source, kKeyNames.redirect, 260);
        if (followed) source.SetFile(redirected.c_str());
        if (followed && code_page == CodePages().front()) {
          redirects += Read(ProfileSection(host_path.c_str(), "User"),
                            kKeyNames.redirect, 260) +
                       "; ";
        }
      }
      PathText target;
      CopyText(target, target_path.c_str());
      const ConversionResult result = ConvertEntries(source, target);
      ++conversions;
      EXPECT_FALSE(result.write_failed) << "stopped after " << result.written;

      // The entries as the source reads: each one in its own section of the
      // target, every value reading as it read from the source.
      int expected = 0;
      for (int i = 1; i <= 65535; ++i) {
        const std::string n = std::to_string(i);
        const std::string menu = Read(source, kKeyNames.menu + n, 260);
        if (menu.empty()) break;
        if (menu[0] == '-') continue;
        ++expected;
        const ProfileSection section(target_path.c_str(),
                                     (kKeyNames.section_prefix + n).c_str());
        for (const auto& key : kKeys) {
          EXPECT_EQ(Read(section, key.name, key.capacity),
                    Read(source, key.name + n, key.capacity))
              << section.section_name() << " " << key.name;
        }
      }
      EXPECT_EQ(result.written, expected);
      entries += result.written;
    }
  }
  UseCodePage(0);
  RecordProperty("conversions", conversions);
  RecordProperty("entries", entries);
  RecordProperty("redirects followed", redirects);
}

}  // namespace
