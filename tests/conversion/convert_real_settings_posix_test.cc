// Real users' settings files (../shared/real-settings beside the repository,
// read where they are, copied nowhere but into scratch folders), converted
// under the code pages of the host's users: every entry is written whole,
// and reads back from the target as it read from the source. A text of one
// code page read under another must not stop a conversion (a Russian file's
// lead byte before its line end, under 936, is one character with the CR).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "conversion/convert_entries.h"
#include "support/ansi_code_page.h"
#include "support/scratch.h"

namespace {

// Each folder of the real files: its host settings file, and the user's
// own commands where the folder holds them.
struct Folder {
  std::string name;
  std::string host;
  std::string own;  // empty: none
};

std::vector<Folder> RealSettings() {
  const std::string root = std::string(QUILLMOOR_REAL_SETTINGS);
  std::vector<Folder> folders;
  DIR* listing = opendir(root.c_str());
  if (listing == nullptr) return folders;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string path = root + "/" + entry->d_name;
    struct stat st;
    if (entry->d_name[0] == '.' || stat(path.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      continue;
    }
    Folder folder{entry->d_name, "", ""};
    DIR* files = opendir(path.c_str());
    while (const struct dirent* file = files ? readdir(files) : nullptr) {
      std::string lower = file->d_name;
      for (char& c : lower) c = static_cast<char>(tolower(c));
      if (lower.size() >= 10 &&
          lower.compare(lower.size() - 10, 10, "wincmd.ini") == 0) {
        folder.host = path + "/" + file->d_name;
      } else if (lower == "usercmd.ini") {
        folder.own = path + "/" + file->d_name;
      }
    }
    if (files != nullptr) closedir(files);
    if (!folder.host.empty()) folders.push_back(folder);
  }
  closedir(listing);
  return folders;
}

std::string Read(const std::string& file, const std::string& section,
                 const std::string& key, size_t capacity) {
  std::vector<char> out(capacity);
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "", out.data(),
                           static_cast<DWORD>(capacity), file.c_str());
  return out.data();
}

TEST(ConvertEntries, RealSettingsFilesConvertWholeUnderEveryCodePage) {
  const std::vector<Folder> folders = RealSettings();
  if (folders.empty()) {
    GTEST_SKIP() << "no real settings files at " << QUILLMOOR_REAL_SETTINGS;
  }
  int conversions = 0, entries = 0;
  for (const UINT code_page : {1252u, 1251u, 1253u, 932u, 936u, 949u, 950u}) {
    SetAnsiCodePageForTesting(code_page);
    for (const Folder& folder : folders) {
      SCOPED_TRACE(folder.name + " under " + std::to_string(code_page));
      scratch::Folder scratch;
      const std::string source = scratch.Path("wincmd.ini");
      const std::string target = scratch.Path("usercmd.ini");
      scratch::WriteBytes(source, scratch::ReadBytes(folder.host));
      if (!folder.own.empty()) {
        scratch::WriteBytes(target, scratch::ReadBytes(folder.own));
      }
      const ProfileSection from(source.c_str(), "User");
      PathText target_text;
      CopyText(target_text, target.c_str());
      const ConversionResult result = ConvertEntries(from, target_text);
      ++conversions;
      EXPECT_FALSE(result.write_failed) << "stopped after " << result.written;

      // The entries, as the source reads: each one written is in its own
      // section of the target, reading as it read from the source.
      int expected = 0;
      for (int i = 1; i <= 65535; ++i) {
        const std::string n = std::to_string(i);
        const std::string menu = Read(source, "User", "Menu" + n, 260);
        if (menu.empty()) break;
        if (menu[0] == '-') continue;
        ++expected;
        const std::string section = "em_usercmd" + n;
        for (const auto& key :
             {std::make_pair("Menu", 260), std::make_pair("Cmd", 2048),
              std::make_pair("Param", 260), std::make_pair("Path", 260),
              std::make_pair("Iconic", 260)}) {
          const std::string value =
              Read(source, "User", key.first + n, key.second);
          if (value.empty()) continue;
          EXPECT_EQ(Read(target, section, key.first, key.second), value)
              << section << " " << key.first;
        }
      }
      EXPECT_EQ(result.written, expected);
      entries += result.written;
    }
  }
  SetAnsiCodePageForTesting(0);
  RecordProperty("conversions", conversions);
  RecordProperty("entries", entries);
}

}  // namespace
