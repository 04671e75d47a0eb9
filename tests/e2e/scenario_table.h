// The table of end-to-end scenarios and message boxes (scenarios.md beside
// this file, where its format is described), as the Linux runner reads it.
// The Windows runner reads the same file (run-scenario.sh).
#ifndef QUILLMOOR_TESTS_E2E_SCENARIO_TABLE_H_
#define QUILLMOOR_TESTS_E2E_SCENARIO_TABLE_H_

#include <ostream>
#include <string>
#include <vector>

namespace e2e {

struct BoxKind {
  std::string name;
  std::string caption;
  std::string icon;  // as the terminal shows it: "error", ...
  std::string type;  // the flag handed to MessageBoxA: "0x10", ...
  std::string text;  // line feeds as they are; "{n}" stands for the count
};

// An item of the columns `files` and `changed`.
struct TableFile {
  std::string name;  // relative to the scratch folder, without a final '/'
  bool folder = false;
  bool read_only = false;             // a folder made read-only at the end
  std::vector<std::string> fixtures;  // its bytes, one after the other
};

// A dialog or a message box, in the order shown.
struct Shown {
  std::string what;    // "open", "save" or the name of a box
  std::string folder;  // a dialog's folder below the scratch folder, or ""
  int count = -1;      // a box's count, -1 where it has none
};

struct TableScenario {
  std::string name;
  std::vector<TableFile> files;
  bool commander_ini_set = false;
  std::string commander_ini;  // "{dir}" stands for the scratch folder
  // Further variables of the program's environment, "NAME=value", "{dir}" as
  // in commander_ini.
  std::vector<std::string> environment;
  std::vector<std::string> arguments;
  std::vector<std::string> answers;  // "" cancels
  std::vector<Shown> shown;
  int exit_status = 0;
  std::vector<TableFile> changed;
};

struct ScenarioTable {
  std::vector<BoxKind> boxes;
  std::vector<TableScenario> scenarios;
  std::vector<std::string> errors;  // what could not be read, by line
};

// Read once, from QUILLMOOR_E2E_DIR.
const ScenarioTable& Table();

// nullptr when the table has none of that name.
const BoxKind* FindBox(const std::string& name);
const TableScenario* FindScenario(const std::string& name);

// The path of a fixture named in the table.
std::string FixturePath(const std::string& name);

void PrintTo(const TableScenario& scenario, std::ostream* out);

}  // namespace e2e

#endif  // QUILLMOOR_TESTS_E2E_SCENARIO_TABLE_H_
