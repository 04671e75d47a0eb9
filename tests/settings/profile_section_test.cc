// The read and write rules of settings files, as both builds see them: on
// Windows against the platform's own functions, elsewhere against ours.
#include "settings/profile_section.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "support/profile_cases.h"
#include "support/reference_profile.h"
#include "support/scratch.h"

namespace {

// Default text that no row's value equals; Shown maps a row's kNoValue marker to it, so a missing
// key shows up as this text.
const char kDefault[] = "<default>";

// Fills capacity + 1 bytes with '#': the byte at index capacity is a guard that ReadString must
// leave alone, and the result is taken up to the first zero byte that ReadString wrote.
std::string Read(const ProfileSection& section, const char* key,
                 uint32_t capacity = 4096) {
  std::vector<char> out(capacity + 1, '#');
  char* result = section.ReadString(key, kDefault, out.data(), capacity);
  // ReadString must hand back the caller's own buffer, not a copy.
  EXPECT_EQ(result, out.data());
  EXPECT_EQ(out[capacity], '#') << "written beyond the capacity";
  return std::string(out.data());
}

// One byte of every capacity goes to the closing zero: v300 read into 260 gives 259 'b's, into 301
// all 300, and into 1 only the empty string.
TEST(ReadString, CutsToCapacityMinusOne) {
  const std::string path = scratch::Path("long-values.ini");
  // Value lengths of 259, 300, 2047 and 3000 sit on either side of the capacities 260, 301 and
  // 2048 that the cases use.
  scratch::WriteBytes(path, "[user]\r\nv259=" + std::string(259, 'a') +
                                "\r\nv300=" + std::string(300, 'b') +
                                "\r\nv2047=" + std::string(2047, 'c') +
                                "\r\nv3000=" + std::string(3000, 'd') + "\r\n");
  const ProfileSection section(path.c_str(), "user");
  const struct {
    const char* key;
    uint32_t capacity;
    size_t length;
    char fill;
  } kCases[] = {
      {"v259", 260, 259, 'a'},    {"v300", 260, 259, 'b'},
      {"v300", 301, 300, 'b'},    {"v2047", 2048, 2047, 'c'},
      {"v3000", 2048, 2047, 'd'}, {"v300", 1, 0, 'b'},
      {"v300", 2, 1, 'b'},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Read(section, c.key, c.capacity), std::string(c.length, c.fill))
        << c.key << " capacity " << c.capacity;
  }
}

// The path is never written, so the section, the key and the file are all missing; the empty
// default must come back, and a read must not create the file.
TEST(ReadString, MissingThingsGiveTheDefault) {
  const std::string path = scratch::Path("missing.ini");
  const ProfileSection section(path.c_str(), "User");
  char out[16];
  memset(out, '#', sizeof out);
  EXPECT_EQ(section.ReadString("Menu1", "", out, sizeof out), out);
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(scratch::Exists(path)) << "reading made the file";
}

// Every value reads back as itself. One that the platform's read would change
// (a blank at either end, a pair of quotes around it) is written inside one
// pair of double quotes, which the read removes; every other value is written
// byte for byte.
TEST(WriteString, EveryValueReadsBackAsItself) {
  // full has 259 bytes and no blank, so it goes out byte for byte; padded starts with a blank, so
  // it goes out inside quotes as 261 bytes.
  const std::string full(259, 'f');
  const std::string padded = " " + std::string(258, 'p');
  // A 2047-byte command already in quotes is still written, wrapped in one more pair (2049 bytes
  // after "k=").
  const std::string command = "\"" + std::string(2045, 'c') + "\"";
  const struct {
    const char* name;
    std::string value;
    std::string written;  // what follows "k=" on the key's line
  } kCases[] = {
      {"empty", "", ""},
      {"plain", "plain", "plain"},
      {"quotes inside", "\"C:\\a b\\x.exe\" /s", "\"C:\\a b\\x.exe\" /s"},
      {"double quotes around", "\"quoted\"", "\"\"quoted\"\""},
      {"single quotes around", "'single'", "\"'single'\""},
      {"quotes the host protects", "\"%X%p%n\" \"%X%t%m\"",
       "\"\"%X%p%n\" \"%X%t%m\"\""},
      {"two double quotes", "\"\"", "\"\"\"\""},
      {"two single quotes", "''", "\"''\""},
      {"a lone quote", "\"", "\""},
      {"a lone quote at the start", "\"abc", "\"abc"},
      {"a lone quote at the end", "abc'", "abc'"},
      {"quotes that do not match", "'abc\"", "'abc\""},
      {"blanks at both ends", "  Tools ", "\"  Tools \""},
      {"a blank at the start", " x", "\" x\""},
      {"a tab at the end", "x\t", "\"x\t\""},
      {"VT, FF and 0x1A", "\v\f\x1A", "\"\v\f\x1A\""},
      {"only blanks", "  ", "\"  \""},
      {"blanks inside quotes", "\" a \"", "\"\" a \"\""},
      {"a no-break space is no blank", "\xA0x\xA0", "\xA0x\xA0"},
      {"other control characters are no blanks", "\x1Bx\x7F", "\x1Bx\x7F"},
      {"full length", full, full},
      {"full length with a blank", padded, "\"" + padded + "\""},
      {"a full-length command in quotes", command, "\"" + command + "\""},
  };
  // Each case gets a file of its own, so the whole file must be exactly one header line and one
  // key line, both ending in CRLF.
  int file = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch::Path("value" + std::to_string(++file));
    const ProfileSection section(path.c_str(), "s");
    EXPECT_TRUE(section.WriteString("k", c.value.c_str()));
    EXPECT_EQ(scratch::ReadBytes(path), "[s]\r\nk=" + c.written + "\r\n");
    EXPECT_EQ(Read(section, "k"), c.value);
  }

  // A value longer than the system ever reads, that would need quotes: not
  // written at all rather than written so that it reads back otherwise.
  const std::string path = scratch::Path("too-long.ini");
  // Starts with a blank, so it would need quotes; at 2048 bytes it is one byte longer than the
  // command above, and WriteString refuses it without creating the file.
  const std::string too_long = " " + std::string(2047, 'x');
  EXPECT_FALSE(
      ProfileSection(path.c_str(), "s").WriteString("k", too_long.c_str()));
  EXPECT_FALSE(scratch::Exists(path));
}

// A row is for the code page it names: the process's, which both builds
// take from its locale (the test runs once more under each of the locales
// that tests/settings/CMakeLists.txt names).
bool InCodePage(unsigned code_page) { return GetACP() == code_page; }

// kNoValue is compared by address: it is the rows' own marker, not a string that a row could equal
// by its text.
std::string Shown(const char* value) {
  return value == profile_cases::kNoValue ? kDefault : value;
}

// Rows for other code pages are skipped, and ours_only rows run only in the build with
// QUILLMOOR_OWN_PLATFORM. The final EXPECT_GT fails if the filters leave nothing to test.
TEST(SettingsRules, EveryReadRule) {
  int rows = 0;
  for (const auto& c : profile_cases::ReadCases()) {
    if (!InCodePage(c.code_page)) continue;
#ifndef QUILLMOOR_OWN_PLATFORM
    if (c.ours_only != nullptr) continue;
#endif
    ++rows;
    const std::string path = scratch::Path("read.ini");
    scratch::WriteBytes(path, c.file);
    const ProfileSection section(path.c_str(), c.section);
    EXPECT_EQ(Read(section, c.key), Shown(c.value)) << c.rule;
  }
  EXPECT_GT(rows, 0);
  RecordProperty("rows", rows);
}

// The own-platform build expects c.read; the other expects c.platform where the row gives one, and
// c.read where it gives none.
TEST(SettingsRules, CapacitiesAndQuotes) {
  for (const auto& c : profile_cases::CapacityCases()) {
    if (!InCodePage(c.code_page)) continue;
    const std::string path = scratch::Path("capacity.ini");
    scratch::WriteBytes(path, std::string("[s]\r\nk=") + c.value + "\r\n");
    const ProfileSection section(path.c_str(), "s");
#ifdef QUILLMOOR_OWN_PLATFORM
    const char* expected = c.read;
#else
    const char* expected = c.platform != nullptr ? c.platform : c.read;
#endif
    EXPECT_EQ(Read(section, "k", c.capacity), expected)
        << c.rule << ": " << c.value << " in " << c.capacity;
  }
}

// Covers four ways of missing a value: a key absent from a file that exists, no file, a folder
// where the file should be, and a folder missing on the way to the file.
TEST(SettingsRules, TheDefaultText) {
  scratch::Folder folder;
  const std::string with_key = folder.Path("default.ini");
  // This file holds key "k", while the reads below ask for "none", so in the kKey case the file is
  // found but the key is not.
  scratch::WriteBytes(with_key, "[s]\r\nk=1\r\n");
  for (const auto& c : profile_cases::DefaultCases()) {
    if (!InCodePage(c.code_page)) continue;
    std::string path;
    switch (c.missing) {
      case profile_cases::Missing::kKey:
        path = with_key;
        break;
      case profile_cases::Missing::kFile:
        path = folder.Path("none.ini");
        break;
      case profile_cases::Missing::kFolderInItsPlace:
        // The folder's own path is given as the file name.
        path = folder.path();
        break;
      case profile_cases::Missing::kFolderOnTheWay:
        path = folder.Path("none/none.ini");
        break;
    }
    const ProfileSection section(path.c_str(), "s");
    char out[64];
    memset(out, '#', sizeof out);
    section.ReadString("none", c.default_text, out, sizeof out);
    EXPECT_STREQ(out, c.read)
        << "[" << c.default_text << "] read from " << path;
  }
}

// On Windows the platform lays a rewritten file out in its own way: there
// its file must read, through the platform, as our bytes for the row do:
// every name either file mentions, or only the written ones where the
// platform's rewrite changes others.
void ExpectReadsAlike(const std::string& platforms, const std::string& ours,
                      const profile_cases::WriteCase& c) {
  // Our expected bytes go into a file of their own, so both files can be read through the same
  // functions and compared name by name.
  const std::string ours_path = scratch::Path("ours.ini");
  scratch::WriteBytes(ours_path, ours);
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& w : c.writes) {
    if (w.key != nullptr)
      names.emplace_back(w.section, w.key);  // not a section deleted
  }
  // Without side effects from the rewrite, every section that either file names (and "" as well)
  // is crossed with every key either file names and every key written.
  if (!c.platform_changes_others) {
    std::vector<std::string> sections = {""}, keys;
    reference::Names(scratch::ReadBytes(platforms), &sections, &keys);
    reference::Names(ours, &sections, &keys);
    for (const auto& w : c.writes) {
      if (w.key != nullptr) keys.push_back(w.key);
    }
    for (const std::string& s : sections) {
      for (const std::string& k : keys) names.emplace_back(s, k);
    }
  }
  for (const auto& name : names) {
    const char* s = name.first.c_str();
    const char* k = name.second.c_str();
    EXPECT_EQ(Read(ProfileSection(platforms.c_str(), s), k),
              Read(ProfileSection(ours_path.c_str(), s), k))
        << "[" << s << "] " << k;
  }
}

TEST(SettingsRules, EveryWriteRule) {
  int rows = 0;
  for (const auto& c : profile_cases::WriteCases()) {
    if (!InCodePage(c.code_page)) continue;
#ifndef QUILLMOOR_OWN_PLATFORM
    if (c.ours_only != nullptr) continue;
#endif
    ++rows;
    SCOPED_TRACE(c.rule);
    const std::string path = scratch::Path("write.ini");
    // With kNoFile the writes start with no file on disk.
    if (c.before != profile_cases::kNoFile) scratch::WriteBytes(path, c.before);
    for (const auto& w : c.writes) {
      const ProfileSection section(path.c_str(), w.section);
      // A null key or value: the platform's deleting forms, called as they
      // are (the system's own deletes go through ProfileSection too).
      EXPECT_EQ(section.WriteString(w.key, w.value), w.taken)
          << "[" << w.section << "] " << profile_cases::Shown(w.key) << "="
          << profile_cases::Shown(w.value);
    }
#ifdef QUILLMOOR_OWN_PLATFORM
    // The own-platform build must produce exactly the row's bytes; the platform build is held only
    // to reading alike, since the platform lays files out in its own way.
    if (c.after == profile_cases::kNoFile) {
      EXPECT_FALSE(scratch::Exists(path));
    } else {
      EXPECT_EQ(scratch::ReadBytes(path), c.after);
    }
#else
    if (c.after == profile_cases::kNoFile) {
      EXPECT_FALSE(scratch::Exists(path));
    } else {
      ExpectReadsAlike(path, c.after, c);
    }
#endif
  }
  EXPECT_GT(rows, 0);
  RecordProperty("rows", rows);
}

// The listing forms, every byte of the buffer they write into.
TEST(SettingsRules, EveryListRule) {
  int rows = 0;
  for (const auto& c : profile_cases::ListCases()) {
    if (!InCodePage(c.code_page)) continue;
    ++rows;
    SCOPED_TRACE(c.rule);
    const std::string path = scratch::Path("list.ini");
    if (c.file != profile_cases::kNoFile) scratch::WriteBytes(path, c.file);
    // The buffer is exactly c.size bytes of '#', so bytes past the listing are compared too; a
    // size of 0 passes a null buffer.
    std::string out(c.size, '#');
    // A null key asks for a listing: with a section, its key names.
    const DWORD result = GetPrivateProfileStringA(
        c.section, nullptr, c.default_text, c.size ? &out[0] : nullptr, c.size,
        path.c_str());
    // A non-empty c.platform marks a row where the platform fills the buffer in its own way; in
    // that case both the bytes and the returned count come from the platform fields.
    const bool platform_differs = !c.platform.empty();
#ifdef QUILLMOOR_OWN_PLATFORM
    const bool ours = true;
#else
    const bool ours = !platform_differs;
#endif
    EXPECT_EQ(out, ours ? c.read : c.platform);
    EXPECT_EQ(result, ours ? c.result : c.platform_result);
    remove(path.c_str());
  }
  // Only code page 1252 must have list rows; for other pages an empty set is allowed.
  if (GetACP() == 1252) EXPECT_GT(rows, 0);  // not every page has rows
  RecordProperty("rows", rows);
}

// File and section names keep at most 259 bytes: a 300-byte name keeps its first 259, and a
// 259-byte one is kept whole.
TEST(ProfileSection, NamesAreCopiedAndCutTo259Bytes) {
  const std::string exact(259, 'f');
  const std::string longer(300, 'g');
  const ProfileSection a(exact.c_str(), exact.c_str());
  EXPECT_EQ(std::string(a.file_name()), exact);
  EXPECT_EQ(std::string(a.section_name()), exact);
  ProfileSection b(longer.c_str(), longer.c_str());
  EXPECT_EQ(std::string(b.file_name()), longer.substr(0, 259));
  EXPECT_EQ(std::string(b.section_name()), longer.substr(0, 259));
  // Changing the caller's string after SetFile must not change file_name, because the name is
  // copied in.
  std::string caller = "first.ini";
  b.SetFile(caller.c_str());
  caller[0] = 'X';
  EXPECT_STREQ(b.file_name(), "first.ini");
}

// After SetFile, reads and writes both go to two.ini while one.ini stays byte for byte as it was;
// Menu2 is added under the existing [User], after Menu1.
TEST(ProfileSection, SetFileMovesReadsAndWritesButNotTheSection) {
  const std::string one = scratch::Path("one.ini");
  const std::string two = scratch::Path("two.ini");
  scratch::WriteBytes(one, "[User]\r\nMenu1=from one\r\n");
  scratch::WriteBytes(two, "[User]\r\nMenu1=from two\r\n");
  ProfileSection section(one.c_str(), "User");
  EXPECT_EQ(Read(section, "Menu1"), "from one");
  section.SetFile(two.c_str());
  EXPECT_STREQ(section.section_name(), "User");
  EXPECT_EQ(Read(section, "Menu1"), "from two");
  EXPECT_TRUE(section.WriteString("Menu2", "added"));
  EXPECT_EQ(scratch::ReadBytes(one), "[User]\r\nMenu1=from one\r\n");
  EXPECT_EQ(scratch::ReadBytes(two),
            "[User]\r\nMenu1=from two\r\nMenu2=added\r\n");
}

// The file uses bare LF line ends, which a rewrite would be free to change; the bytes must be the
// same after the object goes out of scope.
TEST(ProfileSection, DestroyingItTouchesNoFile) {
  const std::string path = scratch::Path("untouched.ini");
  scratch::WriteBytes(path, "[User]\nMenu1=x\n");
  { const ProfileSection section(path.c_str(), "User"); }
  EXPECT_EQ(scratch::ReadBytes(path), "[User]\nMenu1=x\n");
}

}  // namespace
