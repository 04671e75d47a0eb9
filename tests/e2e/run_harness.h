// What the program shows and the files it works on, for tests that run the
// Linux program through its terminal protocol in a scratch folder; and the
// Linux runner of the table of scenarios.
#ifndef QUILLMOOR_TESTS_E2E_RUN_HARNESS_H_
#define QUILLMOOR_TESTS_E2E_RUN_HARNESS_H_

#include <ctype.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "e2e/scenario_table.h"
#include "support/scratch.h"

namespace e2e {

using scratch::FillUp;
using scratch::Folder;

// ---- what the program shows --------------------------------------------

// A message box of the table as the terminal shows it; count stands for
// "{n}" in its text.
inline std::string Box(const std::string& name, int count = -1) {
  const BoxKind* box = FindBox(name);
  if (box == nullptr) {
    ADD_FAILURE() << "no box " << name << " in the table";
    return "";
  }
  std::string text = box->text;
  const size_t at = text.find("{n}");
  if (at != std::string::npos) text.replace(at, 3, std::to_string(count));
  return box->caption + " [" + box->icon + "]\n" + text + "\n\n";
}

inline const std::string kNotFromHost = Box("not-from-host");
inline const std::string kNoEntries = Box("no-entries");
inline const std::string kNothingConverted = Box("nothing-converted");
inline std::string Converted(int count) { return Box("converted", count); }
inline std::string NotWritten(int count) { return Box("not-written", count); }

// The count in `shown` when it is the box of that name with some count.
inline bool IsBoxWithCount(const std::string& shown, const std::string& name,
                           int* count) {
  const BoxKind* box = FindBox(name);
  const size_t at = box != nullptr ? box->text.find("{n}") : std::string::npos;
  if (at == std::string::npos) return false;
  const std::string before =
      box->caption + " [" + box->icon + "]\n" + box->text.substr(0, at);
  const std::string after = box->text.substr(at + 3) + "\n\n";
  if (shown.size() <= before.size() + after.size() ||
      shown.compare(0, before.size(), before) != 0 ||
      shown.compare(shown.size() - after.size(), after.size(), after) != 0) {
    return false;
  }
  const std::string digits =
      shown.substr(before.size(), shown.size() - before.size() - after.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *count = std::stoi(digits);
  return true;
}

inline std::string Dialog(const std::string& title, const std::string& folder,
                          const std::vector<std::string>& names) {
  std::string text = title + "\nSetting files (*.ini)\n" + folder + "\n";
  for (const std::string& name : names) text += "  " + name + "\n";
  return text;
}
inline std::string Open(const std::string& folder,
                        const std::vector<std::string>& names) {
  return Dialog("Open", folder, names);
}
inline std::string Save(const std::string& folder,
                        const std::vector<std::string>& names) {
  return Dialog("Save As", folder, names);
}

// The prompt with the answer echoed after it, and the refusal if any.
inline std::string Answer(const std::string& answer,
                          const char* refusal = nullptr) {
  std::string text = "File name: " + answer + "\n";
  if (refusal != nullptr) text += std::string(refusal) + "\n";
  return text;
}

// ---- settings files ----------------------------------------------------

struct Key {
  const char* name;
  std::string value;
};

// A section as the program adds it to a file with CR LF line ends.
inline std::string Section(int index, const std::vector<Key>& keys) {
  std::string text = "[em_usercmd" + std::to_string(index) + "]\r\n";
  for (const Key& key : keys)
    text += std::string(key.name) + "=" + key.value + "\r\n";
  return text;
}

// A host settings file around its [User] section.
inline std::string Host(const std::string& user_lines) {
  return "[Configuration]\r\nEditor=notepad.exe\r\n\r\n[User]\r\n" +
         user_lines + "\r\n[Layout]\r\nButtonBar=1\r\n";
}

// Fixtures of the table's, for cases that only the Linux program runs. A
// host with one entry, Notepad; a host with a separator, a command in quotes
// (read without them), %-parameters, a start folder and a window state, and
// the two sections it converts into; a target that holds commands of its
// own, which must stay as they are.
inline const std::string kHostOneEntry = scratch::Fixture("host-notepad.ini");
inline const std::string kHostThree =
    scratch::Fixture("host-notepad-separator-calculator.ini");
inline const std::string kSectionsOfThree =
    scratch::Fixture("sections-notepad-calculator.ini");
inline const std::string kTargetOwn =
    scratch::Fixture("target-own-command.ini");

inline std::string HostOfCount(int count, size_t command_length = 8) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    lines += "Menu" + n + "=Entry " + n + "\r\nCmd" + n + "=" +
             std::string(command_length, 'c') + n + ".exe\r\n";
  }
  return Host(lines);
}
inline std::string SectionsOfCount(int count, size_t command_length = 8) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    text +=
        Section(i, {{"Menu", "Entry " + n},
                    {"Cmd", std::string(command_length, 'c') + n + ".exe"}});
  }
  return text;
}

// ---- running -----------------------------------------------------------

inline std::string WithFolder(std::string text, const std::string& folder) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) {
    text.replace(at, 5, folder);
  }
  return text;
}

struct File {
  std::string name;
  std::string bytes;
};

struct Scenario {
  const char* name;
  std::vector<File> files;    // made in the scratch folder first
  const char* commander_ini;  // nullptr: not set; "{dir}": the folder
  std::vector<std::string> arguments;
  std::string input;  // the answers, one a line
  std::string expected_output;
  int expected_status;        // 0, or 255 for -1
  std::vector<File> changed;  // files afterwards; all others unchanged
};

// `environment`: further variables, "NAME=value", with {dir} as in
// commander_ini.
inline ProcessResult RunIn(const Folder& folder, const char* commander_ini,
                           const std::vector<std::string>& arguments,
                           const std::string& input, long long size_limit = -1,
                           const std::string& program = QUILLMOOR_PROGRAM,
                           const std::vector<std::string>& environment = {}) {
  ProcessRequest request;
  request.program = program;
  request.arguments = arguments;
  if (commander_ini != nullptr) {
    request.environment.push_back("COMMANDER_INI=" +
                                  WithFolder(commander_ini, folder.path()));
  }
  for (const std::string& variable : environment) {
    request.environment.push_back(WithFolder(variable, folder.path()));
  }
  request.folder = folder.path();
  request.input = WithFolder(input, folder.path());
  request.file_size_limit = size_limit;
  return RunProcess(request);
}

// Every file of the folder afterwards: those given, with `changed` in place
// of their former bytes, and nothing else.
inline void ExpectContents(const Folder& folder,
                           const std::vector<File>& before,
                           const std::vector<File>& changed,
                           const std::string& name) {
  std::map<std::string, std::string> expected;
  for (const File& file : before) expected[file.name] = file.bytes;
  for (const File& file : changed) expected[file.name] = file.bytes;
  std::map<std::string, std::string> actual;
  for (const auto& entry : folder.Contents())
    actual[entry.first] = entry.second;
  for (const auto& entry : expected) {
    auto found = actual.find(entry.first);
    if (found == actual.end()) {
      ADD_FAILURE() << name << ": " << entry.first << " is gone";
      continue;
    }
    EXPECT_EQ(found->second, entry.second)
        << name << ": " << entry.first << " holds other bytes";
  }
  for (const auto& entry : actual) {
    EXPECT_TRUE(expected.count(entry.first) != 0)
        << name << ": unexpected " << entry.first;
  }
}

// What a run showed and how it ended, against what was expected.
inline void ExpectRun(const ProcessResult& result,
                      const std::string& expected_output, int expected_status,
                      const std::string& name) {
  ASSERT_TRUE(result.started) << name << ": the program did not start";
  ASSERT_TRUE(result.exited) << name << ": killed by signal " << result.signal;
  EXPECT_EQ(result.output, expected_output)
      << name << ": what the program showed is not what was expected; it "
      << "showed:\n"
      << result.output << "\nexpected:\n"
      << expected_output;
  EXPECT_EQ(result.errors, "") << name << ": it wrote to standard error";
  EXPECT_EQ(result.status, expected_status)
      << name << ": exit status " << result.status << ", want "
      << expected_status;
}

inline void RunScenario(const Scenario& s) {
  Folder folder;
  for (const File& file : s.files) {
    if (!file.name.empty() && file.name.back() == '/') {
      folder.MakeFolder(file.name);
    } else {
      folder.Write(file.name, file.bytes);
    }
  }
  const ProcessResult result =
      RunIn(folder, s.commander_ini, s.arguments, s.input);
  ExpectRun(result, WithFolder(s.expected_output, folder.path()),
            s.expected_status, s.name);
  ExpectContents(folder, s.files, s.changed, s.name);
}

// ---- the table of scenarios --------------------------------------------

inline std::string FixtureBytes(const TableFile& file) {
  std::string bytes;
  for (const std::string& fixture : file.fixtures) {
    bytes += scratch::ReadBytes(FixturePath(fixture));
  }
  return bytes;
}

// What a dialog in the folder `sub` of the scratch folder lists: the names
// of the files there that match *.ini, letters in any case, sorted.
inline std::vector<std::string> Listed(
    const std::vector<std::pair<std::string, std::string>>& contents,
    const std::string& sub) {
  const std::string prefix = sub.empty() ? "" : sub + "/";
  std::vector<std::string> names;
  for (const auto& entry : contents) {
    if (entry.first.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = entry.first.substr(prefix.size());
    if (name.size() < 4 || name.find('/') != std::string::npos) continue;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension) c = static_cast<char>(tolower(c));
    if (extension == ".ini") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One scenario of the table with `program`, in a scratch folder of its own.
inline void RunTableScenario(const TableScenario& s,
                             const std::string& program) {
  Folder folder;
  std::vector<File> before;
  std::vector<std::string> read_only;
  for (const TableFile& file : s.files) {
    // Folders on the way that the table does not list are made first.
    for (size_t slash = file.name.find('/'); slash != std::string::npos;
         slash = file.name.find('/', slash + 1)) {
      const std::string parent = file.name.substr(0, slash + 1);
      bool listed = false;
      for (const File& made : before) listed = listed || made.name == parent;
      if (listed) continue;
      folder.MakeFolder(parent.substr(0, slash));
      before.push_back({parent, ""});
    }
    if (file.read_only) {
      read_only.push_back(file.name);
    } else if (file.folder) {
      bool made = false;
      for (const File& earlier : before) {
        made = made || earlier.name == file.name + "/";
      }
      if (made) continue;
      folder.MakeFolder(file.name);
      before.push_back({file.name + "/", ""});
    } else {
      before.push_back({file.name, FixtureBytes(file)});
      folder.Write(file.name, before.back().bytes);
    }
  }
  const auto contents = folder.Contents();
  for (const std::string& name : read_only) {
    std::string why;
    if (!folder.MountReadOnly(name, &why)) {
      GTEST_SKIP() << "this machine cannot make " << name
                   << " read-only: " << why;
    }
  }

  std::string input;
  for (const std::string& answer : s.answers) input += answer + "\n";
  std::string expected;
  size_t next_answer = 0;
  for (const Shown& shown : s.shown) {
    if (shown.what == "open" || shown.what == "save") {
      expected += Dialog(
          shown.what == "open" ? "Open" : "Save As",
          shown.folder.empty() ? folder.path() : folder.Path(shown.folder),
          Listed(contents, shown.folder));
      expected +=
          Answer(next_answer < s.answers.size() ? s.answers[next_answer] : "");
      ++next_answer;
    } else {
      expected += Box(shown.what, shown.count);
    }
  }
  std::vector<File> changed;
  for (const TableFile& file : s.changed) {
    changed.push_back({file.name, FixtureBytes(file)});
  }

  const ProcessResult result =
      RunIn(folder, s.commander_ini_set ? s.commander_ini.c_str() : nullptr,
            s.arguments, input, -1, program, s.environment);
  ExpectRun(result, expected, s.exit_status, s.name);
  ExpectContents(folder, before, changed, s.name);
}

}  // namespace e2e

#endif  // QUILLMOOR_TESTS_E2E_RUN_HARNESS_H_
