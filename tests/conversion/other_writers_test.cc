// Conversions among other writers of the same target, each run a process of
// its own, many trials: another program appending sections while a
// conversion runs, and two runs of ours writing sections of their own at
// once. Afterwards every line of every writer must be there, whole, in its
// own section; nothing is lost, moved or cut.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/reference_profile.h"
#include "support/sample_entries.h"
#include "support/scratch.h"

namespace {

constexpr uint32_t kEntries = 20000;  // QUILLMOOR_WRITER_ENTRIES: fewer
// Passed to MakeEntry both when the source is written and in EntryKeys, so the keys the test
// expects are the ones the source really holds.
constexpr uint32_t kSeparatorEvery = 97;
// Each of the two concurrent runs writes this many sections and must print exactly this count
// back.
constexpr unsigned kSectionsEach = 6000;

// With QUILLMOOR_WRITER_TRIALS set to text atoi cannot read, this is 0 and both tests run no
// trials.
int Trials() {
  const char* text = getenv("QUILLMOOR_WRITER_TRIALS");
  return text != nullptr ? atoi(text) : 5;
}

// The sanitizers slow a conversion tenfold, and the appender's sections
// then come between more of its keys: the sanitizer run converts fewer.
uint32_t Entries() {
  const char* text = getenv("QUILLMOOR_WRITER_ENTRIES");
  return text != nullptr ? static_cast<uint32_t>(atoi(text)) : kEntries;
}

// The tests compare the target's first sizeof kOwnContent - 1 bytes against this; the -1 drops the
// terminating NUL.
const char kOwnContent[] =
    "; my own commands, keep them\r\n[em_mytool]\r\ncmd=C:\\Tools\\mine.exe\r\n"
    "param=\"%P%N\"\r\n\r\n";

pid_t Start(const std::vector<std::string>& args, int out) {
  // Flushed before fork so the child starts with no copy of the parent's pending output.
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    // The child's printing goes into the pipe whose read end the parent drains in Finish.
    dup2(out, STDOUT_FILENO);
    std::vector<char*> argv;
    // execv wants char* elements; the strings in args outlive the call, and args[0] is the program
    // name the child sees.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(&a[0]));
    argv.push_back(nullptr);
    execv(QUILLMOOR_CRASH_DRIVER, argv.data());
    // Reached only when execv fails; Finish then reports status 127.
    _exit(127);
  }
  return child;
}

// Runs crash_driver with args to its end; its exit status and what it printed.
struct Ended {
  int status;
  std::string printed;
};
Ended Finish(pid_t child, int read_end) {
  std::string printed;
  char chunk[256];
  ssize_t got;
  // The loop ends at end of file, which comes only once the child exits, because the parent closed
  // its own copy of the write end after forking; reading before waitpid keeps a child with much to
  // print from blocking on a full pipe.
  while ((got = read(read_end, chunk, sizeof chunk)) > 0) {
    printed.append(chunk, got);
  }
  close(read_end);
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal reports status -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed};
}

struct Running {
  pid_t pid;
  int read_end;
};
Running Launch(const std::vector<std::string>& args) {
  int ends[2];
  if (pipe(ends) != 0) abort();
  const pid_t pid = Start(args, ends[1]);
  // Without this close the parent would hold the write end open and Finish would never see end of
  // file.
  close(ends[1]);
  return {pid, ends[0]};
}

// Another program: appends one section a millisecond, opening the file for
// each (O_APPEND), until it is told to stop; prints how many it appended.
volatile sig_atomic_t g_stop = 0;
Running StartAppender(const std::string& target) {
  int ends[2];
  if (pipe(ends) != 0) abort();
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    // A capture-less lambda converts to a plain handler; it only sets the flag, and the loop tests
    // it between appends, so an append in progress is finished before the count is printed.
    signal(SIGTERM, [](int) { g_stop = 1; });
    unsigned n = 0;
    while (!g_stop) {
      // Reopening by path for each section reaches whatever file holds the name now, even one
      // renamed over the target meanwhile, and O_APPEND puts every write at that file's current
      // end.
      const int fd = open(target.c_str(), O_WRONLY | O_APPEND);
      if (fd >= 0) {
        // n counts only sections actually opened for, so the sections named other1..other<n> are
        // exactly the ones the test must find.
        ++n;
        const std::string lines = "[other" + std::to_string(n) +
                                  "]\r\nfrom=appender " + std::to_string(n) +
                                  "\r\n";
        // A short write exits with status 3, which the test's check that the appender ended with 0
        // catches.
        if (write(fd, lines.data(), lines.size()) !=
            static_cast<ssize_t>(lines.size())) {
          _exit(3);
        }
        close(fd);
      }
      usleep(1000);
    }
    // The parent reads this count with atoi to know how many other sections to look for.
    dprintf(ends[1], "%u\n", n);
    _exit(0);
  }
  close(ends[1]);
  return {pid, ends[0]};
}

using Sections = std::map<reference::Text, reference::Section>;

// How many of the sections prefix1..prefix<count> are missing or not exactly
// their keys; reports the first few.
int Lost(const Sections& sections, const std::string& prefix, unsigned count,
         const std::function<std::vector<std::pair<std::string, std::string>>(
             unsigned)>& keys_of) {
  int lost = 0;
  for (unsigned i = 1; i <= count; ++i) {
    const auto want = keys_of(i);
    // An entry with no keys expected, a separator, has no section to check.
    if (want.empty()) continue;
    const auto found = sections.find(
        reference::Folded(reference::Name(prefix + std::to_string(i))));
    // Whole means the same number of keys, in the same order, each with a value; an extra or
    // repeated key makes a section count as lost.
    bool whole =
        found != sections.end() && found->second.keys.size() == want.size();
    for (size_t k = 0; whole && k < want.size(); ++k) {
      const reference::Line& line = found->second.keys[k];
      whole = reference::ToAnsi(line.name) == want[k].first && line.has_value &&
              reference::ToAnsi(line.value) == want[k].second;
    }
    // Every loss is counted, but only the first three are reported as failures.
    if (!whole && ++lost <= 3) {
      ADD_FAILURE() << prefix << i << " is missing or not whole";
    }
  }
  return lost;
}

std::vector<std::pair<std::string, std::string>> EntryKeys(uint32_t i) {
  const sample::Entry e = sample::MakeEntry(i, kSeparatorEvery);
  // Separator entries, whose menu starts with '-', are not converted, so no section is expected
  // for them.
  if (e.menu[0] == '-') return {};
  std::vector<std::pair<std::string, std::string>> keys = {{"Menu", e.menu},
                                                           {"Cmd", e.command}};
  if (!e.params.empty()) keys.emplace_back("Param", e.params);
  if (!e.path.empty()) keys.emplace_back("Path", e.path);
  if (!e.iconic.empty()) keys.emplace_back("Iconic", e.iconic);
  return keys;
}

std::vector<std::pair<std::string, std::string>> WriterKeys(uint32_t i) {
  // No separator interval, and no Iconic key, to match what the driver's --sections mode writes.
  const sample::Entry e = sample::MakeEntry(i);
  std::vector<std::pair<std::string, std::string>> keys = {{"Menu", e.menu},
                                                           {"Cmd", e.command}};
  if (!e.params.empty()) keys.emplace_back("Param", e.params);
  if (!e.path.empty()) keys.emplace_back("Path", e.path);
  return keys;
}

TEST(OtherWriters, AnAppenderDuringAConversionLosesNothing) {
  const scratch::Folder folder;
  const std::string source = folder.Path("wincmd.ini");
  const std::string target = folder.Path("usercmd.ini");
  ASSERT_TRUE(sample::WriteSource(source.c_str(), Entries(), kSeparatorEvery));
  std::string report;
  int failed_trials = 0;
  for (int trial = 0; trial < Trials(); ++trial) {
    scratch::WriteBytes(target, kOwnContent);
    const Running appender = StartAppender(target);
    // A 5 ms head start lets the appender be writing before the conversion opens the target.
    usleep(5000);
    const Running conversion = Launch({"crash_driver", source, target});
    const Ended converted = Finish(conversion.pid, conversion.read_end);
    // The appender goes on for another 20 ms after the conversion ends, so appends also land on
    // the finished target.
    usleep(20000);
    kill(appender.pid, SIGTERM);
    const Ended appended = Finish(appender.pid, appender.read_end);
    EXPECT_EQ(converted.status, 0) << "a write failed in trial " << trial;
    ASSERT_EQ(appended.status, 0);
    // The appender's printed count, parsed from the line it wrote to its pipe.
    const unsigned others =
        static_cast<unsigned>(atoi(appended.printed.c_str()));
    const std::string bytes = scratch::ReadBytes(target);
    EXPECT_EQ(bytes.compare(0, sizeof kOwnContent - 1, kOwnContent), 0)
        << "the target's own lines changed";
    const Sections sections = reference::Sections(bytes);
    const int lost_others = Lost(sections, "other", others, [](unsigned i) {
      return std::vector<std::pair<std::string, std::string>>{
          {"from", "appender " + std::to_string(i)}};
    });
    const int lost_ours = Lost(sections, "em_usercmd", Entries(), EntryKeys);
    report += " " + std::to_string(lost_others) + "/" + std::to_string(others) +
              "+" + std::to_string(lost_ours) +
              (converted.status != 0 ? "(failed)" : "");
    // The bool adds 1, so a trial counts once however many sections it lost.
    failed_trials += lost_others + lost_ours > 0 || converted.status != 0;
  }
  printf("appended sections lost/appended + own sections wrong, by trial:%s\n",
         report.c_str());
  EXPECT_EQ(failed_trials, 0);
}

TEST(OtherWriters, TwoRunsOfOursIntoOneTargetBothWriteEverything) {
  const scratch::Folder folder;
  const std::string target = folder.Path("usercmd.ini");
  const std::string count = std::to_string(kSectionsEach);
  std::string report;
  int failed_trials = 0;
  for (int trial = 0; trial < Trials(); ++trial) {
    scratch::WriteBytes(target, kOwnContent);
    // Both runs are launched before either is waited for, so they write into the target at the
    // same time.
    const Running a =
        Launch({"crash_driver", "--sections", "a", count, target});
    const Running b =
        Launch({"crash_driver", "--sections", "b", count, target});
    const Ended a_end = Finish(a.pid, a.read_end);
    const Ended b_end = Finish(b.pid, b.read_end);
    EXPECT_EQ(a_end.status, 0);
    EXPECT_EQ(b_end.status, 0);
    // The driver prints how many sections it wrote whole; anything but the full count means some
    // write failed.
    EXPECT_EQ(a_end.printed, count + "\n");
    EXPECT_EQ(b_end.printed, count + "\n");
    const std::string bytes = scratch::ReadBytes(target);
    EXPECT_EQ(bytes.compare(0, sizeof kOwnContent - 1, kOwnContent), 0);
    const Sections sections = reference::Sections(bytes);
    const int lost = Lost(sections, "a", kSectionsEach, WriterKeys) +
                     Lost(sections, "b", kSectionsEach, WriterKeys);
    report += " " + std::to_string(lost) +
              (a_end.status != 0 || b_end.status != 0 ? "(failed)" : "");
    failed_trials += lost > 0 || a_end.status != 0 || b_end.status != 0;
  }
  // The total is both runs' sections together.
  printf("sections lost of %u, by trial:%s\n", 2 * kSectionsEach,
         report.c_str());
  EXPECT_EQ(failed_trials, 0);
}

}  // namespace
