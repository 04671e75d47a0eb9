/*
 * Reads the scenario table file once into a ScenarioTable. Read walks its lines and tracks the
 * current "## " section. It splits each "|" row into trimmed cells, turns rows of the message-box
 * section into BoxKind entries, and passes rows of the scenario section to ReadScenario. Errors
 * are collected by line rather than ending the read. Table() builds the table in a function-local
 * static; while that runs, g_reading points at the partial table, so FindBox (called by ReadShown)
 * sees the boxes read so far instead of re-entering Table(). Boxes must therefore come before the
 * scenarios that name them.
 */
#include "e2e/scenario_table.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace e2e {
namespace {

// The table being read: its boxes, read first, are what its scenarios may
// show.
ScenarioTable* g_reading = nullptr;

// Strips spaces, tabs and carriage returns at both ends; an all-blank text gives "".
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The cells of a row "| a | b |", trimmed.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  // Starting at 1 skips the opening bar, and text after the last bar is dropped: "| a | b |" gives
  // {"a", "b"}.
  size_t start = 1;
  for (size_t bar; (bar = line.find('|', start)) != std::string::npos;) {
    cells.push_back(Trim(line.substr(start, bar - start)));
    start = bar + 1;
  }
  return cells;
}

// Splits on any run of whitespace; an empty cell gives no items.
std::vector<std::string> Items(const std::string& cell) {
  std::vector<std::string> items;
  std::istringstream in(cell);
  for (std::string item; in >> item;) items.push_back(item);
  return items;
}

// Only a backslash followed by 'n' becomes a line feed; any other backslash is kept as it stands.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Each item is "name=fixture+fixture", "folder/" or "folder/=read-only"; a backslash in a name
// counts as '/'.
bool ReadFiles(const std::string& cell, std::vector<TableFile>* files,
               std::string* error) {
  for (const std::string& item : Items(cell)) {
    TableFile file;
    const size_t equals = item.find('=');
    file.name = item.substr(0, equals);
    // "\" separates folders in a name, as "/" does, on both programs.
    std::replace(file.name.begin(), file.name.end(), '\\', '/');
    const std::string value =
        equals == std::string::npos ? "" : item.substr(equals + 1);
    if (!file.name.empty() && file.name.back() == '/') {
      file.folder = true;
      file.name.pop_back();
      if (equals != std::string::npos) {
        if (value != "read-only") {
          *error = "a folder can only be read-only: " + item;
          return false;
        }
        file.read_only = true;
      }
    } else if (equals == std::string::npos) {
      *error = "a file needs its fixtures after '=': " + item;
      return false;
    } else {
      size_t start = 0;
      // "a+b" gives the fixtures "a" then "b", each of which must open at FixturePath; an empty
      // value after '=' leaves the file with no fixtures.
      while (start < value.size()) {
        size_t plus = value.find('+', start);
        if (plus == std::string::npos) plus = value.size();
        file.fixtures.push_back(value.substr(start, plus - start));
        std::ifstream fixture(FixturePath(file.fixtures.back()));
        if (!fixture) {
          *error = "no fixture " + file.fixtures.back();
          return false;
        }
        start = plus + 1;
      }
    }
    // Checked after the folder's final '/' is dropped, so "/" alone is refused too.
    if (file.name.empty()) {
      *error = "an item without a name: " + item;
      return false;
    }
    files->push_back(file);
  }
  return true;
}

// "open@out" is a dialog with folder "out", "done(3)" is a box with count 3, and a bare word is a
// dialog or a box without a count.
bool ReadShown(const std::string& cell, std::vector<Shown>* shown,
               std::string* error) {
  for (const std::string& item : Items(cell)) {
    Shown one;
    const size_t at = item.find('@');
    const size_t bracket = item.find('(');
    if (at != std::string::npos) {
      one.what = item.substr(0, at);
      one.folder = item.substr(at + 1);
    } else if (bracket != std::string::npos && item.back() == ')') {
      one.what = item.substr(0, bracket);
      char* end = nullptr;
      const std::string digits =
          item.substr(bracket + 1, item.size() - bracket - 2);
      one.count = static_cast<int>(strtol(digits.c_str(), &end, 10));
      // The count must be all digits as strtol reads them: "()" and "(3x)" are both refused.
      if (digits.empty() || *end != '\0') {
        *error = "no count in " + item;
        return false;
      }
    } else {
      one.what = item;
    }
    const bool dialog = one.what == "open" || one.what == "save";
    if (!dialog && FindBox(one.what) == nullptr) {
      *error = "no box or dialog " + one.what;
      return false;
    }
    if (!dialog && !one.folder.empty()) {
      *error = "a box has no folder: " + item;
      return false;
    }
    // A box whose text holds "{n}" must be given a count, and any other box must not; a count of
    // -1 means none.
    if (!dialog && (FindBox(one.what)->text.find("{n}") != std::string::npos) !=
                       (one.count >= 0)) {
      *error = "the box takes a count, or takes none: " + item;
      return false;
    }
    shown->push_back(one);
  }
  return true;
}

bool ReadScenario(const std::vector<std::string>& cells,
                  TableScenario* scenario, std::string* error) {
  // The columns are name, files, variables, arguments, answers, shown, exit status and changed.
  if (cells.size() != 8) {
    *error = "a scenario has 8 columns";
    return false;
  }
  scenario->name = cells[0];
  if (!ReadFiles(cells[1], &scenario->files, error)) return false;
  const std::vector<std::string> variables = Items(cells[2]);
  if (variables.empty()) {
    *error = "COMMANDER_INI needs a value, or -";
    return false;
  }
  // The first variable is COMMANDER_INI's value, or "-" to leave it unset; each further one must
  // be NAME=value with a non-empty name.
  scenario->commander_ini_set = variables[0] != "-";
  if (scenario->commander_ini_set) scenario->commander_ini = variables[0];
  for (size_t i = 1; i < variables.size(); ++i) {
    const size_t equals = variables[i].find('=');
    if (equals == std::string::npos || equals == 0) {
      *error = "a further variable is NAME=value: " + variables[i];
      return false;
    }
    scenario->environment.push_back(variables[i]);
  }
  scenario->arguments = Items(cells[3]);
  for (const std::string& answer : Items(cells[4])) {
    scenario->answers.push_back(answer == "-" ? "" : answer);
  }
  if (!ReadShown(cells[5], &scenario->shown, error)) return false;
  // Only the exact texts "0" and "255" pass, so atoi below sees nothing else.
  if (cells[6] != "0" && cells[6] != "255") {
    *error = "the exit status is 0 or 255";
    return false;
  }
  scenario->exit_status = atoi(cells[6].c_str());
  return ReadFiles(cells[7], &scenario->changed, error);
}

void Read(ScenarioTable& table) {
  // A file that cannot be opened gives one error and an empty table.
  const std::string path = std::string(QUILLMOOR_E2E_DIR) + "/scenarios.md";
  std::ifstream in(path);
  if (!in) {
    table.errors.push_back("cannot read " + path);
    return;
  }
  std::set<std::string> names;
  std::string section;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.compare(0, 3, "## ") == 0) section = Trim(line.substr(3));
    if (line.empty() || line[0] != '|') continue;
    const std::vector<std::string> cells = Cells(line);
    // Skips header rows, the rule row made only of '-' and ':', and rows whose first cell is
    // empty.
    if (cells.empty() || cells[0] == "box" || cells[0] == "scenario" ||
        cells[0].find_first_not_of("-:") == std::string::npos) {
      continue;  // a heading or the rule below it
    }
    std::string error;
    // Boxes and scenarios share one set of names. A name is taken even when its row then fails, so
    // a later row with that name is reported as a second one.
    if (!names.insert(cells[0]).second) {
      error = "a second " + cells[0];
    } else if (section == "Message boxes") {
      if (cells.size() == 5) {
        table.boxes.push_back(
            {cells[0], cells[1], cells[2], cells[3], Unescaped(cells[4])});
      } else {
        error = "a box has 5 columns";
      }
    } else if (section == "Scenarios") {
      TableScenario scenario;
      if (ReadScenario(cells, &scenario, &error)) {
        table.scenarios.push_back(scenario);
      }
    } else {
      error = "a row outside the two tables";
    }
    if (!error.empty()) {
      // Each error carries the path and the line number, counted from 1.
      table.errors.push_back(path + ":" + std::to_string(number) + ": " +
                             error);
    }
  }
}

}  // namespace

const ScenarioTable& Table() {
  // g_reading is cleared before the table is returned, so FindBox never reaches the local after
  // the static has been built.
  static const ScenarioTable table = [] {
    ScenarioTable reading;
    g_reading = &reading;
    Read(reading);
    g_reading = nullptr;
    return reading;
  }();
  return table;
}

const BoxKind* FindBox(const std::string& name) {
  // During the build, calling Table() here would re-enter the static's own initialization.
  const ScenarioTable& table = g_reading != nullptr ? *g_reading : Table();
  for (const BoxKind& box : table.boxes) {
    if (box.name == name) return &box;
  }
  return nullptr;
}

const TableScenario* FindScenario(const std::string& name) {
  for (const TableScenario& scenario : Table().scenarios) {
    if (scenario.name == name) return &scenario;
  }
  return nullptr;
}

std::string FixturePath(const std::string& name) {
  return std::string(QUILLMOOR_E2E_DIR) + "/fixtures/" + name;
}

// Lets gtest print a scenario parameter by its name alone.
void PrintTo(const TableScenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

}  // namespace e2e
