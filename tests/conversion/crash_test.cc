// A conversion of 20,000 entries into a target that holds commands of its
// own, killed with SIGKILL at hundreds of random moments and run again into
// the same target after each kill. After every kill the target must hold its
// own earlier bytes unchanged at its start, then sections em_usercmd<N> for
// exactly the converted entries 1..k in order, every value whole; only the
// last of them may lack its later keys.
//
// Every other run is the program itself, answering its save dialog with the
// target; the others are crash_driver, which converts without dialogs. Each
// run is a new process, and the kill ends it mid-write.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "support/engine_seam.h"
#include "support/reference_profile.h"
#include "support/sample_entries.h"
#include "support/scratch.h"

namespace {

constexpr uint32_t kEntries = 20000;
constexpr uint32_t kSeparatorEvery = 97;
constexpr int kKills = 200;  // QUILLMOOR_CRASH_KILLS may ask for fewer or more

// The user's own commands, with the layout a hand-edited file has.
const char kOwnContent[] =
    "; my own commands, keep them\r\n"
    "[em_mytool]\r\n"
    "button=C:\\Tools\\mine.exe\r\n"
    "cmd=C:\\Tools\\mine.exe\r\n"
    "param=\"%P%N\"\r\n"
    "menu=My tool\r\n"
    "\r\n"
    "[em_backup]\n"
    "cmd=robocopy\n"
    "param=%P %T /MIR\n"
    "\n";

// The names in a folder, sorted, one a line.
std::string Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names) listing += name + "\n";
  return listing;
}

// Removes the engine's temporary copies of usercmd.ini (".usercmd.ini.*.tmp")
// and returns how many there were.
int RemoveTemporaryCopies(const std::string& dir) {
  const std::string prefix = ".usercmd.ini.";
  int removed = 0;
  std::string names = Listing(dir);
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find('\n', at);
    const std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      removed += unlink((dir + "/" + name).c_str()) == 0 ? 1 : 0;
    }
  }
  return removed;
}

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct RunOutcome {
  bool killed;    // still running when the kill came
  int exit_code;  // when it ended by itself
};

// One conversion of source into target, killed after kill_after_s seconds
// unless that is negative. With whole_program it is the program itself,
// started as the host starts it and told the target in its save dialog;
// otherwise crash_driver, which converts without dialogs.
RunOutcome RunConversion(bool whole_program, const std::string& source,
                         const std::string& target, const std::string& answer,
                         double kill_after_s) {
  const pid_t child = fork();
  if (child == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    if (whole_program) {
      if (freopen(answer.c_str(), "r", stdin) == nullptr) _exit(126);
      setenv("COMMANDER_INI", source.c_str(), 1);
      execl(QUILLMOOR_PROGRAM, "quillmoor", static_cast<char*>(nullptr));
    } else {
      execl(QUILLMOOR_CRASH_DRIVER, "crash_driver", source.c_str(),
            target.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  if (kill_after_s >= 0) {
    struct timespec delay;
    delay.tv_sec = static_cast<time_t>(kill_after_s);
    delay.tv_nsec = static_cast<long>((kill_after_s - delay.tv_sec) * 1e9);
    nanosleep(&delay, nullptr);
    kill(child, SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return {WTERMSIG(status) == SIGKILL, -1};
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The keys, in writing order, that entry i's section holds when whole.
std::vector<std::pair<std::string, std::string>> ExpectedKeys(uint32_t i) {
  const sample::Entry e = sample::MakeEntry(i, kSeparatorEvery);
  std::vector<std::pair<std::string, std::string>> keys = {{"Menu", e.menu}};
  if (!e.command.empty()) keys.emplace_back("Cmd", e.command);
  if (!e.params.empty()) keys.emplace_back("Param", e.params);
  if (!e.path.empty()) keys.emplace_back("Path", e.path);
  if (!e.iconic.empty()) keys.emplace_back("Iconic", e.iconic);
  return keys;
}

bool Converted(uint32_t i) {
  return sample::MakeEntry(i, kSeparatorEvery).menu[0] != '-';
}

struct TargetState {
  uint32_t last_entry = 0;  // k: the last entry with a section
  bool last_whole = false;
  int stray_lines = 0;  // lines without "=" that a cut left behind
};

// Checks the target's bytes; on failure adds a test failure and returns
// false.
bool CheckTarget(const std::string& bytes, TargetState* state) {
  const std::string own = kOwnContent;
  if (bytes.compare(0, own.size(), own) != 0) {
    ADD_FAILURE() << "the target's own content changed";
    return false;
  }
  const std::vector<reference::Text> lines =
      reference::Lines(reference::Decode(bytes.substr(own.size())));
  uint32_t expect = 1;
  while (expect <= kEntries && !Converted(expect)) ++expect;
  uint32_t section = 0;  // entry of the open section, 0 before the first
  size_t keys_seen = 0;
  std::vector<std::pair<std::string, std::string>> keys;
  *state = TargetState();
  auto close_section = [&](bool last) {
    if (section == 0) return true;
    if (keys_seen == 0 || (!last && keys_seen != keys.size())) {
      ADD_FAILURE() << "em_usercmd" << section << " holds " << keys_seen
                    << " of its " << keys.size() << " keys";
      return false;
    }
    return true;
  };
  for (const reference::Text& text : lines) {
    const std::string raw = reference::ToAnsi(text);
    const reference::Line line = reference::Classify(text);
    const std::string name = reference::ToAnsi(line.name);
    if (line.kind == reference::Line::kHeader) {
      if (!close_section(false)) return false;
      const std::string want = "em_usercmd" + std::to_string(expect);
      if (name != want) {
        ADD_FAILURE() << "section [" << name << "] where [" << want
                      << "] belongs";
        return false;
      }
      section = expect;
      keys = ExpectedKeys(section);
      keys_seen = 0;
      ++expect;
      while (expect <= kEntries && !Converted(expect)) ++expect;
    } else if (line.kind == reference::Line::kKey && line.has_value) {
      if (section == 0 || keys_seen == keys.size() ||
          name != keys[keys_seen].first ||
          reference::ToAnsi(line.value) != keys[keys_seen].second) {
        ADD_FAILURE() << "em_usercmd" << section << ": line \"" << raw
                      << "\" where "
                      << (section != 0 && keys_seen < keys.size()
                              ? keys[keys_seen].first + "=" +
                                    keys[keys_seen].second
                              : std::string("no key"))
                      << " belongs";
        return false;
      }
      ++keys_seen;
    } else if (line.kind == reference::Line::kKey) {
      ++state->stray_lines;  // a line without "=", cut short
    }
  }
  if (!close_section(true)) return false;
  state->last_entry = section;
  state->last_whole = section != 0 && keys_seen == keys.size();
  return true;
}

// The target as the engine reads it in a new process: the own commands and
// a sample of the sections, the last one included.
bool CheckReads(const std::string& target, const TargetState& state,
                std::mt19937& random) {
  DropProfileCacheForTesting();
  char out[2048];
  GetPrivateProfileStringA("em_mytool", "param", "", out, sizeof out,
                           target.c_str());
  if (std::string(out) != "%P%N") {
    ADD_FAILURE() << "em_mytool param reads \"" << out << "\"";
    return false;
  }
  GetPrivateProfileStringA("em_backup", "param", "", out, sizeof out,
                           target.c_str());
  if (std::string(out) != "%P %T /MIR") {
    ADD_FAILURE() << "em_backup param reads \"" << out << "\"";
    return false;
  }
  if (state.last_entry == 0) return true;
  std::vector<uint32_t> sample = {state.last_entry};
  for (int i = 0; i < 20; ++i) {
    sample.push_back(1 + random() % state.last_entry);
  }
  for (uint32_t i : sample) {
    const std::string section = "em_usercmd" + std::to_string(i);
    const auto keys = ExpectedKeys(i);
    for (size_t k = 0; k < keys.size(); ++k) {
      GetPrivateProfileStringA(section.c_str(), keys[k].first.c_str(), "", out,
                               sizeof out, target.c_str());
      const bool may_lack = i == state.last_entry && !state.last_whole;
      const std::string want = Converted(i) ? keys[k].second : "";
      if (out != want && !(may_lack && out[0] == '\0')) {
        ADD_FAILURE() << section << " " << keys[k].first << " reads \"" << out
                      << "\", not \"" << want << "\"";
        return false;
      }
    }
  }
  return true;
}

TEST(ConversionKilled, TargetKeepsItsOwnBytesAndWholeEntries) {
  const scratch::Folder scratch;
  scratch.MakeFolder("run");
  const std::string dir = scratch.Path("run");
  const std::string source = dir + "/wincmd.ini";
  const std::string target = dir + "/usercmd.ini";
  ASSERT_TRUE(sample::WriteSource(source.c_str(), kEntries, kSeparatorEvery));
  // The save dialog's answer, kept outside the folder it lists.
  const std::string answer = scratch.Path("answer.txt");
  scratch::WriteBytes(answer, target + "\n");

  // One whole run shows how long a conversion takes here.
  scratch::WriteBytes(target, kOwnContent);
  const double started = Now();
  ASSERT_EQ(RunConversion(true, source, target, answer, -1).exit_code, 0);
  const double whole_run = Now() - started;
  TargetState state;
  ASSERT_TRUE(CheckTarget(scratch::ReadBytes(target), &state));
  uint32_t last_converted = kEntries;
  while (!Converted(last_converted)) --last_converted;
  ASSERT_EQ(state.last_entry, last_converted);
  ASSERT_TRUE(state.last_whole);

  const char* seed_text = getenv("QUILLMOOR_CRASH_SEED");
  const unsigned seed = seed_text != nullptr
                            ? static_cast<unsigned>(atol(seed_text))
                            : static_cast<unsigned>(time(nullptr));
  std::mt19937 random(seed);
  // Half the kills come early in a run (while it loads the files or passes
  // over the entries it wrote before), half anywhere up to past its end, so
  // that every run can get further than the one before.
  std::uniform_real_distribution<double> early(0.0, whole_run / 4);
  std::uniform_real_distribution<double> anywhere(0.0, whole_run * 1.2);
  std::bernoulli_distribution coin(0.5);
  SCOPED_TRACE("QUILLMOOR_CRASH_SEED=" + std::to_string(seed));

  const char* kills_text = getenv("QUILLMOOR_CRASH_KILLS");
  const int wanted_kills = kills_text != nullptr ? atoi(kills_text) : kKills;
  int kills = 0;
  int left_behind = 0;
  int program_kills = 0;
  int sequences = 0;
  int stray_lines = 0;
  std::vector<int> kills_by_tenth(10, 0);  // where in the conversion they fell
  scratch::WriteBytes(target, kOwnContent);
  while (kills < wanted_kills) {
    const double delay = coin(random) ? early(random) : anywhere(random);
    // Every other run is the program itself.
    const bool whole_program = kills % 2 == 0;
    const RunOutcome run =
        RunConversion(whole_program, source, target, answer, delay);
    const std::string bytes = scratch::ReadBytes(target);
    ASSERT_TRUE(CheckTarget(bytes, &state)) << "after kill " << kills;
    ASSERT_TRUE(CheckReads(target, state, random)) << "after kill " << kills;
    // A kill between naming a rewritten file and renaming it over the
    // target leaves that whole copy behind under a hidden temporary name:
    // counted and removed here, anything else fails.
    left_behind += RemoveTemporaryCopies(dir);
    ASSERT_EQ(Listing(dir), "usercmd.ini\nwincmd.ini\n")
        << "after kill " << kills;
    if (run.killed) {
      ++kills;
      program_kills += whole_program ? 1 : 0;
      ++kills_by_tenth[std::min<uint32_t>(9, state.last_entry * 10 / kEntries)];
      stray_lines = std::max(stray_lines, state.stray_lines);
      continue;
    }
    ASSERT_EQ(run.exit_code, 0);
    ASSERT_EQ(state.last_entry, last_converted) << "a whole run stopped early";
    ASSERT_TRUE(state.last_whole);
    ++sequences;
    scratch::WriteBytes(target, kOwnContent);  // start over from the own file
  }
  std::string spread;
  for (int n : kills_by_tenth) spread += std::to_string(n) + " ";
  printf(
      "%d kills survived (%d of the program itself) over %d whole "
      "conversions (a whole run: %.2f s); kills by tenth of the "
      "conversion: %s; most stray lines: %d; temporary copies left "
      "behind: %d\n",
      kills, program_kills, sequences, whole_run, spread.c_str(), stray_lines,
      left_behind);
  RecordProperty("temporary_copies_left", left_behind);
  RecordProperty("kills", kills);
}

}  // namespace
