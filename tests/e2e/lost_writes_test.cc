// A target on a file system that goes wrong. Its disk starts failing
// part-way through a conversion: every
// data write into its folder fails from the k-th on (a preloaded stand-in,
// failing_writes.c), with an I/O error, as an immutable file refuses, or as
// a full disk. Whatever k, what the program tells the user is true: a count
// above what the target holds comes only after our layer's error box, the
// run then ends with a status that is not 0, and the target keeps its own
// bytes and holds whole entries only.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/process.h"
#include "support/reference_profile.h"
#include "support/sample_entries.h"
#include "support/scratch.h"

namespace e2e {
namespace {

constexpr uint32_t kEntries = 3000;  // the second test converts 20 of them
const char kOwn[] = "[em_mytool]\r\ncmd=C:\\Tools\\mine.exe\r\n";
const char kLayerBox[] = "Write Failed [error]\n";

// How many of the entries 1..kEntries the target holds whole, and whether
// every em_usercmd section it holds is a prefix of its entry's keys, each
// value whole (the target as after some of the writes, none torn).
int WholeEntries(const std::string& bytes, bool* all_whole) {
  const auto sections = reference::Sections(bytes);
  int whole = 0;
  *all_whole = true;
  for (uint32_t i = 1; i <= kEntries; ++i) {
    const sample::Entry e = sample::MakeEntry(i);
    std::vector<std::pair<std::string, std::string>> want = {
        {"Menu", e.menu}, {"Cmd", e.command}};
    if (!e.params.empty()) want.emplace_back("Param", e.params);
    if (!e.path.empty()) want.emplace_back("Path", e.path);
    if (!e.iconic.empty()) want.emplace_back("Iconic", e.iconic);
    const auto found = sections.find(
        reference::Folded(reference::Name("em_usercmd" + std::to_string(i))));
    if (found == sections.end()) continue;
    const auto& keys = found->second.keys;
    bool ok = !keys.empty() && keys.size() <= want.size();
    for (size_t k = 0; ok && k < keys.size(); ++k) {
      ok = reference::ToAnsi(keys[k].name) == want[k].first &&
           keys[k].has_value &&
           reference::ToAnsi(keys[k].value) == want[k].second;
    }
    if (!ok) *all_whole = false;
    if (ok && keys.size() == want.size()) ++whole;
  }
  return whole;
}

// The count of the program's last box, "... <n> entries written.".
int ReportedCount(const std::string& output) {
  const size_t end = output.rfind(" entries written.");
  if (end == std::string::npos) return -1;
  size_t begin = end;
  while (begin > 0 && isdigit(static_cast<unsigned char>(output[begin - 1]))) {
    --begin;
  }
  return begin < end ? std::stoi(output.substr(begin, end - begin)) : -1;
}

TEST(LostWrites, TheUserIsToldTheTruthWhereverTheDiskFails) {
  const struct {
    const char* name;
    int error;
  } kErrors[] = {{"an I/O error", EIO},
                 {"a file made immutable", EPERM},
                 {"a disk that fills up", ENOSPC}};
  const long kFirstFailing[] = {1, 2, 3, 5, 8, 13, 40, 200, 2000};
  for (const auto& error : kErrors) {
    for (const long k : kFirstFailing) {
      SCOPED_TRACE(std::string(error.name) + " from data write " +
                   std::to_string(k));
      const scratch::Folder folder;
      const std::string host = folder.Path("wincmd.ini");
      const std::string target = folder.Path("usercmd.ini");
      ASSERT_TRUE(sample::WriteSource(host.c_str(), kEntries));
      scratch::WriteBytes(target, kOwn);

      ProcessRequest request;
      request.program = QUILLMOOR_PROGRAM;
      request.folder = folder.path();
      request.input = "usercmd.ini\n";
      request.environment = {
          "COMMANDER_INI=" + host, "LD_PRELOAD=" QUILLMOOR_FAILING_WRITES,
          "QUILLMOOR_FAIL_DIR=" + folder.path(),
          "QUILLMOOR_FAIL_AT=" + std::to_string(k),
          "QUILLMOOR_FAIL_ERRNO=" + std::to_string(error.error),
          // A sanitizer's runtime would otherwise insist on coming first.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
      const ProcessResult result = RunProcess(request);
      ASSERT_TRUE(result.exited) << result.errors;

      const std::string after = scratch::ReadBytes(target);
      ASSERT_EQ(after.compare(0, sizeof kOwn - 1, kOwn), 0)
          << "the target's own bytes changed";
      bool all_whole = false;
      const int held = WholeEntries(after, &all_whole);
      EXPECT_TRUE(all_whole) << "a section in the target is torn";
      const int reported = ReportedCount(result.output);
      ASSERT_GE(reported, 0) << result.output;
      const size_t layer_box = result.output.find(kLayerBox);
      const size_t program_box = result.output.rfind(" entries written.");
      if (reported > held) {
        EXPECT_LT(layer_box, program_box)
            << reported << " reported, " << held << " held, and no error box "
            << "before the report:\n"
            << result.output;
      }
      if (layer_box != std::string::npos) {
        EXPECT_NE(result.status, 0) << "writes were lost, yet status 0";
      } else {
        EXPECT_EQ(reported, held);
      }
      if (held < static_cast<int>(kEntries)) {
        EXPECT_NE(result.output.find("could not be written"), std::string::npos)
            << "the failure was not reported at all:\n"
            << result.output;
      }
    }
  }
}

// The commands of a first run, which the second run's (the sample's)
// change in the middle of the file, so that it grows or shrinks.
struct InPlaceChange {
  const char* name;
  const char* first_run;
};
const InPlaceChange kInPlaceChanges[] = {
    {"the file grows", ""},
    {"the file shrinks", "Program Files\\Older versions\\"}};

// A target with a second link (so written in place) in folder, converted
// once with change's commands from its own source; *request then converts
// the sample into it again, its environment to be given by the caller.
void ConvertedOnceInPlace(const scratch::Folder& folder,
                          const InPlaceChange& change,
                          ProcessRequest* request) {
  const std::string host = folder.Path("wincmd.ini");
  const std::string target = folder.Path("usercmd.ini");
  const std::string first = folder.Path("first.ini");
  ASSERT_TRUE(sample::WriteSource(host.c_str(), 200));
  std::string bytes = scratch::ReadBytes(host);
  const std::string folder_name = "Program Files\\";
  for (size_t at = 0;
       (at = bytes.find(folder_name, at)) != std::string::npos;) {
    bytes.replace(at, folder_name.size(), change.first_run);
    at += strlen(change.first_run);
  }
  scratch::WriteBytes(first, bytes);
  scratch::WriteBytes(target, kOwn);
  ASSERT_EQ(link(target.c_str(), folder.Path("link.ini").c_str()), 0);
  request->program = QUILLMOOR_PROGRAM;
  request->folder = folder.path();
  request->input = "usercmd.ini\n";
  request->environment = {"COMMANDER_INI=" + first};
  ASSERT_EQ(RunProcess(*request).status, 0);
}

// Another program that takes no lock cuts the target to nothing while we
// write it in place (it has a second link), the file growing or shrinking:
// whichever of our writes it comes before, the run ends as a program does,
// not killed by a fault of its own.
TEST(LostWrites, AFileCutWhileWeWriteItInPlaceCrashesNothing) {
  for (const InPlaceChange& change : kInPlaceChanges) {
    for (long k = 1; k <= 12; ++k) {
      SCOPED_TRACE(std::string(change.name) + ", cut before data write " +
                   std::to_string(k));
      const scratch::Folder folder;
      ProcessRequest request;
      ConvertedOnceInPlace(folder, change, &request);
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      request.environment = {"COMMANDER_INI=" + folder.Path("wincmd.ini"),
                             "LD_PRELOAD=" QUILLMOOR_FAILING_WRITES,
                             "QUILLMOOR_FAIL_DIR=" + folder.path(),
                             "QUILLMOOR_CUT_AT=" + std::to_string(k),
                             "ASAN_OPTIONS=verify_asan_link_order=0"};
      const ProcessResult result = RunProcess(request);
      EXPECT_TRUE(result.exited) << result.errors;
    }
  }
}

// A program that takes no lock appends lines while we write the file in
// place, before the data writes listed: each line is kept, once, and our
// own section too, whether a data write after them fails once (our undo
// puts the old bytes back and leaves their lines where they are) or none
// does. A growing file takes two data writes: the change, then the rest at
// the end. A shrinking one takes the change, then one to move up each line
// appended meanwhile, and is cut only after the last.
TEST(LostWrites, LinesAppendedWhileWeWriteInPlaceAreKept) {
  const struct {
    const InPlaceChange& change;
    const char* append_at;  // data write numbers, as the stand-in takes them
    int fail_at;            // 0: none fails
    std::vector<std::string> theirs;
  } kCases[] = {
      {kInPlaceChanges[0], "1", 2, {"theirs=1"}},
      {kInPlaceChanges[0], "2", 3, {"theirs=2"}},
      {kInPlaceChanges[1], "1", 2, {"theirs=1"}},
      {kInPlaceChanges[1], "1,2", 3, {"theirs=1", "theirs=2"}},
      {kInPlaceChanges[1], "1,2", 0, {"theirs=1", "theirs=2"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.change.name) +
                 ", their lines before data writes " + c.append_at +
                 ", failing: " + std::to_string(c.fail_at));
    const scratch::Folder folder;
    ProcessRequest request;
    ConvertedOnceInPlace(folder, c.change, &request);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    request.environment = {"COMMANDER_INI=" + folder.Path("wincmd.ini"),
                           "LD_PRELOAD=" QUILLMOOR_FAILING_WRITES,
                           "QUILLMOOR_FAIL_DIR=" + folder.path(),
                           std::string("QUILLMOOR_APPEND_AT=") + c.append_at,
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (c.fail_at != 0) {
      request.environment.push_back("QUILLMOOR_FAIL_AT=" +
                                    std::to_string(c.fail_at));
      request.environment.push_back("QUILLMOOR_FAIL_COUNT=1");
    }
    const ProcessResult result = RunProcess(request);
    ASSERT_TRUE(result.exited) << result.errors;
    EXPECT_EQ(result.status != 0, c.fail_at != 0) << result.output;
    const std::string after = scratch::ReadBytes(folder.Path("usercmd.ini"));
    for (const std::string& line : c.theirs) {
      const size_t at = after.find(line + "\r\n");
      EXPECT_NE(at, std::string::npos) << line << " lost";
      EXPECT_EQ(after.find(line + "\r\n", at + 1), std::string::npos)
          << line << " twice";
    }
    EXPECT_EQ(after.compare(0, sizeof kOwn - 1, kOwn), 0) << "our own lost";
  }
}

// A file system that takes no locks: the run says so on the terminal, once,
// before it writes, and writes all the same.
TEST(LostWrites, AFileSystemWithoutLocksIsNamedBeforeTheWrites) {
  const scratch::Folder folder;
  const std::string host = folder.Path("wincmd.ini");
  const std::string target = folder.Path("usercmd.ini");
  ASSERT_TRUE(sample::WriteSource(host.c_str(), 20));
  scratch::WriteBytes(target, kOwn);
  ProcessRequest request;
  request.program = QUILLMOOR_PROGRAM;
  request.folder = folder.path();
  request.input = "usercmd.ini\n";
  request.environment = {
      "COMMANDER_INI=" + host,     "LD_PRELOAD=" QUILLMOOR_FAILING_WRITES,
      "QUILLMOOR_NO_LOCKS=1",      "QUILLMOOR_FAIL_DIR=" + folder.path(),
      "QUILLMOOR_FAIL_AT=1000000",  // none fails
      "QUILLMOOR_SHOW_WRITES=1",   "ASAN_OPTIONS=verify_asan_link_order=0"};
  const ProcessResult result = RunProcess(request);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  const std::string note = target + " is on a file system without locks";
  const size_t first = result.errors.find(note);
  EXPECT_NE(first, std::string::npos) << result.errors;
  EXPECT_EQ(result.errors.find(note, first + 1), std::string::npos)
      << "said more than once";
  bool all_whole = false;
  EXPECT_EQ(WholeEntries(scratch::ReadBytes(target), &all_whole), 20);
  // Before it writes (each write says "[write]" on the same stream).
  EXPECT_LT(first, result.errors.find("[write]")) << result.errors;
}

}  // namespace
}  // namespace e2e
