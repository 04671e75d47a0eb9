/*
 * Tests ConvertEntries, which walks the numbered Menu, Cmd, Param, Path and Iconic keys of a
 * source file's User section and writes each entry whose caption is not a hyphen one into a
 * section em_usercmdN of a target file. The tests write the source bytes to a scratch file, run
 * the conversion through a ProfileSection and a PathText target, and compare the target file's
 * exact bytes afterwards. The scenario table also checks the count, that no write failed, that the
 * source file is unchanged and that the ProfileSection keeps its names. The other tests cover
 * quoting round trips, two-digit and five-digit numbering, cuts to field lengths, values carried
 * between entries, and a source that is also the target.
 */
#include "conversion/convert_entries.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch.h"

namespace {

// Converts a source file holding source_bytes into target_path.
ConversionResult ConvertFrom(const std::string& source_bytes,
                             const std::string& target_path) {
  // Always the same scratch name, so each call replaces the source file of any earlier call in the
  // same test.
  const std::string source_path = scratch::Path("source.ini");
  scratch::WriteBytes(source_path, source_bytes);
  const ProfileSection from(source_path.c_str(), "User");
  PathText target;
  CopyText(target, target_path.c_str());
  return ConvertEntries(from, target);
}

struct Scenario {
  const char* name;
  const char* source;  // bytes of the source file
  const char* target;  // bytes of the target before; nullptr: no file
  WrittenCount written;
  const char* target_after;  // nullptr: no file afterwards
};

// In the gap scenario Menu1 and Menu3 count (2), Menu2 is a separator whose Cmd2 is not written,
// and the missing Menu4 ends the walk, so Menu5 is never read.
const Scenario kScenarios[] = {
    {"no Menu1 writes nothing and makes no file", "[User]\r\nCmd1=x.exe\r\n",
     nullptr, 0, nullptr},
    {"an empty Menu1 leaves the target untouched",
     "[User]\r\nMenu1=\r\nMenu2=two\r\n", "[keep]\r\na=1\r\n", 0,
     "[keep]\r\na=1\r\n"},
    {"no section User", "[Other]\r\nMenu1=x\r\n", nullptr, 0, nullptr},
    {"separators passed over, numbering kept, list ends at the gap",
     "[User]\r\nMenu1=One\r\nCmd1=one.exe\r\nMenu2=-\r\nCmd2=sep.exe\r\n"
     "Menu3=Three\r\nMenu5=Five\r\nCmd5=five.exe\r\n",
     nullptr, 2,
     "[em_usercmd1]\r\nMenu=One\r\nCmd=one.exe\r\n"
     "[em_usercmd3]\r\nMenu=Three\r\n"},
    {"submenu captions begin with a hyphen; one inside a caption counts not",
     "[User]\r\nMenu1=-Tools\r\nMenu2=--\r\nMenu3=A - B\r\nCmd3=ab.exe\r\n",
     nullptr, 1, "[em_usercmd3]\r\nMenu=A - B\r\nCmd=ab.exe\r\n"},
    {"only separators before the end", "[User]\r\nMenu1=-\r\nMenu2=-x\r\n",
     nullptr, 0, nullptr},
    {"keys written as Menu, Cmd, Param, Path, Iconic, empty ones left out",
     "[User]\r\nIconic1=1\r\nPath1=C:\\Work\r\nParam1=%P%N\r\nCmd1=\r\n"
     "Menu1=Edit\r\n",
     nullptr, 1,
     "[em_usercmd1]\r\nMenu=Edit\r\nParam=%P%N\r\nPath=C:\\Work\r\n"
     "Iconic=1\r\n"},
    {"values copied as read, quotes stripped by the reader",
     "[User]\r\nMenu1=\"Quoted Tool\"\r\nCmd1=\"C:\\Program Files\\t.exe\"\r\n"
     "Iconic1=-1\r\n",
     nullptr, 1,
     "[em_usercmd1]\r\nMenu=Quoted Tool\r\nCmd=C:\\Program Files\\t.exe\r\n"
     "Iconic=-1\r\n"},
    {"a section of an earlier run: the entry's keys hold exactly its values, "
     "other keys stay",
     "[User]\r\nMenu1=a\r\nMenu2=b\r\nMenu3=Three\r\nPath3=C:\\new\r\n",
     "; mine\r\n[em_usercmd3]\r\nCmd=old.exe\r\nbutton=old.exe\r\n"
     "Param=-o\r\nPath=C:\\old\r\nIconic=1\r\n[other]\r\nx=1\r\n",
     3,
     "; mine\r\n[em_usercmd3]\r\nbutton=old.exe\r\nPath=C:\\new\r\n"
     "Menu=Three\r\n[other]\r\nx=1\r\n[em_usercmd1]\r\nMenu=a\r\n"
     "[em_usercmd2]\r\nMenu=b\r\n"},
};

TEST(ConvertEntries, Scenarios) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    const std::string source_path = scratch::Path("source.ini");
    const std::string target_path = scratch::Path("target.ini");
    scratch::WriteBytes(source_path, s.source);
    // A scenario with no target starts without the file; with target_after also null it checks the
    // conversion makes none.
    if (s.target != nullptr) scratch::WriteBytes(target_path, s.target);

    const ProfileSection source(source_path.c_str(), "User");
    PathText target;
    CopyText(target, target_path.c_str());
    const ConversionResult result = ConvertEntries(source, target);

    EXPECT_EQ(result.written, s.written);
    EXPECT_FALSE(result.write_failed);
    // The conversion only reads the source: its bytes must match exactly what was written.
    EXPECT_EQ(scratch::ReadBytes(source_path), s.source);
    if (s.target_after == nullptr) {
      EXPECT_FALSE(scratch::Exists(target_path));
    } else {
      EXPECT_EQ(scratch::ReadBytes(target_path), s.target_after);
    }
    EXPECT_STREQ(source.section_name(), "User");
    EXPECT_EQ(std::string(source.file_name()), source_path);
  }
}

// Values the host protects with quotes, as real users' files hold them: the
// target must give each exactly as the source does.
TEST(ConvertEntries, QuotedValuesReadFromTheTargetAsFromTheSource) {
  const std::string source =
      "[User]\r\n"
      "menu1=\"  Tools \"\r\n"
      "cmd1=%COMMANDER_PATH%\\Tools\\run.cmd\r\n"
      "param1=\"\"%X%p%n\" \"%X%t%m\"\"\r\n"
      "path1=' C:\\Work '\r\n"
      "menu2=\"Plain\"\r\n"
      "cmd2=\"C:\\Program Files\\x.exe\" /s\r\n"
      "param2='\"%P%N\"'\r\n"
      "iconic2=\t1\r\n";
  // The same path ConvertFrom writes; it is named here so the loop below can read the source's
  // values again after the conversion.
  const std::string source_path = scratch::Path("source.ini");
  const std::string target_path = scratch::Path("target.ini");
  scratch::WriteBytes(source_path, source);
  EXPECT_EQ(ConvertFrom(source, target_path).written, 2);
  // Each expected line follows from what the reader gives: menu1 reads as two spaces, Tools, a
  // space, which has blanks at its ends and so is written in quotes; param2 reads as "%P%N", which
  // begins and ends in a quote, so it becomes ""%P%N""; menu2 reads as Plain and iconic2 as 1,
  // both written bare; cmd2 starts with a quote but ends in s, so it is written as it stands.
  EXPECT_EQ(scratch::ReadBytes(target_path),
            "[em_usercmd1]\r\n"
            "Menu=\"  Tools \"\r\n"
            "Cmd=%COMMANDER_PATH%\\Tools\\run.cmd\r\n"
            "Param=\"\"%X%p%n\" \"%X%t%m\"\"\r\n"
            "Path=\" C:\\Work \"\r\n"
            "[em_usercmd2]\r\n"
            "Menu=Plain\r\n"
            "Cmd=\"C:\\Program Files\\x.exe\" /s\r\n"
            "Param=\"\"%P%N\"\"\r\n"
            "Iconic=1\r\n");
  const ProfileSection from(source_path.c_str(), "User");
  const struct {
    const char* source_key;
    const char* section;
    const char* key;
  } kValues[] = {
      {"Menu1", "em_usercmd1", "Menu"},   {"Cmd1", "em_usercmd1", "Cmd"},
      {"Param1", "em_usercmd1", "Param"}, {"Path1", "em_usercmd1", "Path"},
      {"Menu2", "em_usercmd2", "Menu"},   {"Cmd2", "em_usercmd2", "Cmd"},
      {"Param2", "em_usercmd2", "Param"}, {"Iconic2", "em_usercmd2", "Iconic"},
  };
  // Buffers of 260 bytes hold each value whole, since every value here is shorter than 259 bytes.
  for (const auto& v : kValues) {
    char was[260], is[260];
    from.ReadString(v.source_key, "", was, sizeof was);
    ProfileSection(target_path.c_str(), v.section)
        .ReadString(v.key, "", is, sizeof is);
    EXPECT_STREQ(is, was) << v.source_key;
  }
}

// Menu1 to Menu9 are separators, so only entry 10 is written; Cmd1 is there to show that the entry
// reads Cmd10, and the keys come out in the order Menu, Cmd, Param, Path, Iconic whatever their
// order in the source.
TEST(ConvertEntries, TenthEntryUsesTwoDigitKeys) {
  std::string source = "[User]\r\n";
  for (int i = 1; i <= 10; ++i) {
    source += "Menu" + std::to_string(i) + "=-\r\n";
  }
  // Eight bytes: exactly "Menu10=-".
  source.replace(source.find("Menu10=-"), 8, "Menu10=Ten");
  source +=
      "Cmd10=ten.exe\r\nPath10=D:\\\r\nIconic10=1\r\nParam10=-p\r\n"
      "Cmd1=not-this.exe\r\n";
  const std::string target_path = scratch::Path("target.ini");
  EXPECT_EQ(ConvertFrom(source, target_path).written, 1);
  EXPECT_EQ(scratch::ReadBytes(target_path),
            "[em_usercmd10]\r\nMenu=Ten\r\nCmd=ten.exe\r\nParam=-p\r\n"
            "Path=D:\\\r\nIconic=1\r\n");
}

// Cmd and Param are cut to 2047 bytes and Path to 259: 3000 c's come out as 2047, 300 f's as 259.
TEST(ConvertEntries, LongValuesAreCutToTheirFields) {
  const std::string command(3000, 'c');
  const std::string parameters(3000, 'p');
  const std::string folder(300, 'f');
  const std::string source = "[User]\r\nMenu1=Long\r\nCmd1=" + command +
                             "\r\nPath1=" + folder +
                             "\r\nParam1=" + parameters + "\r\n";
  const std::string target_path = scratch::Path("target.ini");
  EXPECT_EQ(ConvertFrom(source, target_path).written, 1);
  EXPECT_EQ(scratch::ReadBytes(target_path),
            "[em_usercmd1]\r\nMenu=Long\r\nCmd=" + command.substr(0, 2047) +
                "\r\nParam=" + parameters.substr(0, 2047) +
                "\r\nPath=" + folder.substr(0, 259) + "\r\n");
}

// Entry 2 has only a caption, so its section must hold Menu alone and none of entry 1's Cmd,
// Param, Path or Iconic.
TEST(ConvertEntries, NoValueCarriesOverFromTheEntryBefore) {
  const std::string target_path = scratch::Path("target.ini");
  EXPECT_EQ(ConvertFrom("[User]\r\nMenu1=A\r\nCmd1=a.exe\r\nParam1=-a\r\n"
                        "Path1=C:\\a\r\nIconic1=1\r\nMenu2=B\r\n",
                        target_path)
                .written,
            2);
  EXPECT_EQ(scratch::ReadBytes(target_path),
            "[em_usercmd1]\r\nMenu=A\r\nCmd=a.exe\r\nParam=-a\r\nPath=C:\\a\r\n"
            "Iconic=1\r\n[em_usercmd2]\r\nMenu=B\r\n");
}

// With one file as both ends, the User section keeps its bytes and the new sections follow it.
TEST(ConvertEntries, SourceAsTargetLeavesUserAsItWas) {
  const std::string path = scratch::Path("both.ini");
  const std::string user =
      "[User]\r\nMenu1=One\r\nCmd1=one.exe\r\nMenu2=Two\r\n";
  scratch::WriteBytes(path, user);
  const ProfileSection from(path.c_str(), "User");
  PathText target;
  CopyText(target, path.c_str());
  EXPECT_EQ(ConvertEntries(from, target).written, 2);
  EXPECT_EQ(scratch::ReadBytes(path),
            user +
                "[em_usercmd1]\r\nMenu=One\r\nCmd=one.exe\r\n"
                "[em_usercmd2]\r\nMenu=Two\r\n");
}

TEST(ConvertEntries, TheWalkEndsAfterMenu65535) {
  // Generated rather than committed: 65,536 captions, none empty.
  std::string source = "[User]\r\n";
  // The longest line, "Menu65536=-" with CR LF, is 13 bytes, so 16 a line is room enough.
  source.reserve(65536 * 16);
  for (uint32_t i = 1; i <= 65536; ++i) {
    source += "Menu" + std::to_string(i) + "=-\r\n";
  }
  // Eleven bytes: exactly "Menu65535=-".
  source.replace(source.find("Menu65535=-"), 11, "Menu65535=Last");
  source += "Menu0=Zero\r\n";  // where a wrapped index would go on
  const std::string target_path = scratch::Path("target.ini");
  const ConversionResult result = ConvertFrom(source, target_path);
  // Menu65535 is the only caption that is not a separator; Menu65536 and Menu0 would be read only
  // if the walk went past 65535, and neither shows in the target.
  EXPECT_EQ(result.written, 1);
  EXPECT_FALSE(result.write_failed);
  EXPECT_EQ(scratch::ReadBytes(target_path),
            "[em_usercmd65535]\r\nMenu=Last\r\n");
}

}  // namespace
