// The engine when memory runs out: every allocation of a write fails in
// turn. A write that reports failure has changed nothing; one that reports
// success is on disk, whatever became of the engine's copy of the file. A
// folder listed meanwhile is closed again. And every function of the layer
// the system calls, under the same sweep, lets no exception out.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "engine_fixture.h"
#include "platform/win32.h"
#include "support/engine_seam.h"
#include "support/reference_profile.h"
#include "support/scratch.h"

namespace {
long g_allocations_left = -1;  // -1: no failure planned
// Whether the allocations after the one that fails succeed again (a large
// request refused, small ones still served), rather than all failing.
bool g_one_fails = false;

// Whether the allocation asked for now is to fail.
bool Fails() {
  if (g_allocations_left != 0) return false;
  if (g_one_fails) g_allocations_left = -1;
  return true;
}
}  // namespace

// This program's allocations, failing when a test says so.
void* operator new(size_t size) {
  if (Fails()) throw std::bad_alloc();
  if (g_allocations_left > 0) --g_allocations_left;
  void* memory = malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
// The form the standard library asks for its temporary buffers.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (Fails()) return nullptr;
  if (g_allocations_left > 0) --g_allocations_left;
  return malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }

// Another program's line, appended to this file at the next pwrite(2) of
// ours (this program wraps it, see CMakeLists.txt): longer than a string
// holds without allocating, so that taking it in needs memory.
std::string g_append_at_write;
const char kTheirs[] = "[other]\r\nfrom=theirs\r\n";

extern "C" ssize_t __real_pwrite(int fd, const void* data, size_t count,
                                 off_t at);
extern "C" ssize_t __wrap_pwrite(int fd, const void* data, size_t count,
                                 off_t at) {
  if (!g_append_at_write.empty()) {
    FILE* file = fopen(g_append_at_write.c_str(), "ab");  // malloc, not new
    fputs(kTheirs, file);
    fclose(file);
    g_append_at_write.clear();
  }
  return __real_pwrite(fd, data, count, at);
}

// Another program's change to the file it holds open (one a renewal of
// ours replaces), made right after our next rename(2): the file's bytes
// from then on.
int g_change_at_rename_fd = -1;
std::string g_change_at_rename;

extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
  const int result = __real_rename(from, to);
  const int fd = g_change_at_rename_fd;
  if (fd >= 0) {
    g_change_at_rename_fd = -1;
    ChangeOpenFile(fd, g_change_at_rename);
  }
  return result;
}

namespace {

struct Write {
  const char* rule;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
};

TEST(EngineOutOfMemory, AWriteIsOnDiskExactlyWhenItReportsSuccess) {
  std::string large = "[mine]\r\n;";
  large.resize(70000, 'x');
  large += "\r\n";
  const Write kWrites[] = {
      {"an append", "[a]\r\nx=1\r\n", "em_usercmd1", "Cmd", "tool.exe"},
      {"a rewrite", "[a]\r\nx=1\r\ny=2\r\n", "a", "x", "a longer value"},
      // Past 15 bytes, what is kept of the replaced file after the rename
      // takes an allocation of its own.
      {"a rewrite of a longer file", "[a]\r\nx=1\r\ny=2\r\n[b]\r\nz=3\r\n", "a",
       "x", "a longer value"},
      {"a value of the same length", "[a]\r\nx=1\r\n", "a", "x", "2"},
      {"a UTF-8 file", "\xEF\xBB\xBF[a]\r\nx=1\r\n", "a", "y", "\xE9"},
      {"a large file", large, "em_usercmd1", "Cmd", "tool.exe"},
      {"a new file", "", "s", "k", "v"},
  };
  for (const Write& w : kWrites) {
    SCOPED_TRACE(w.rule);
    const std::string path = scratch::Path("memory.ini");
    bool completed = false;
    for (long fail_at = 0; !completed && fail_at < 10000; ++fail_at) {
      remove(path.c_str());
      if (!w.before.empty()) scratch::WriteBytes(path, w.before);
      DropProfileCacheForTesting();
      g_allocations_left = fail_at;
      const BOOL result =
          WritePrivateProfileStringA(w.section, w.key, w.value, path.c_str());
      completed = g_allocations_left > 0;  // no allocation failed
      g_allocations_left = -1;
      const std::string after = scratch::ReadBytes(path);
      std::string value;
      const bool holds =
          reference::Read(after, w.section, w.key, &value) &&
          value == reference::ToAnsi(reference::FromAnsi(w.value));
      if (result) {
        EXPECT_TRUE(holds) << "success reported at allocation " << fail_at
                           << ", but the file is\n"
                           << after;
      } else {
        EXPECT_EQ(after, w.before) << "failure reported at allocation "
                                   << fail_at << ", but the file changed";
      }
      // Whatever happened, the next write and read go right.
      DropProfileCacheForTesting();
      EXPECT_TRUE(
          WritePrivateProfileStringA(w.section, w.key, w.value, path.c_str()));
      char out[64];
      GetPrivateProfileStringA(w.section, w.key, "", out, sizeof out,
                               path.c_str());
      EXPECT_EQ(std::string(out),
                reference::ToAnsi(reference::FromAnsi(w.value)));
    }
    EXPECT_TRUE(completed);
  }
}

// A file with a second hard link is written in place, from its first
// changed byte on; another program appends a line at our first data write,
// which moving our bytes after it takes memory for. Memory runs out at each
// allocation in turn: a failed publication leaves the old bytes with their
// line after them, never a half-written file, and a write reported TRUE
// before it is reported lost.
TEST(EngineOutOfMemory, AnInPlaceWriteLeavesTheOldBytesOrTheNew) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The value of s/k begins 4 bytes before the first page boundary, so
  // that even a change of its length is more than one write.
  std::string before = "[s]\r\nfill=";
  before.resize(page - 8, 'f');
  before += "\r\nk=abcdefgh\r\n[t]\r\nx=1\r\n";
  const auto with = [&](const std::string& value) {
    std::string bytes = before;
    return bytes.replace(bytes.find("abcdefgh"), 8, value);
  };
  const char* const kValues[] = {"ABCDEFGH", "abcdefgh, and longer", "ab"};
  scratch::Folder folder;
  const std::string file = folder.Path("in-place.ini");
  const std::string second = folder.Path("second-name.ini");
  for (const char* value : kValues) {
    for (const bool later : {false, true}) {
      SCOPED_TRACE(std::string(value) +
                   (later ? ", published later" : ", published at once"));
      bool completed = false;
      for (long fail_at = 0; !completed && fail_at < 10000; ++fail_at) {
        DropProfileCacheForTesting();
        scratch::WriteBytes(file, before);
        unlink(second.c_str());
        ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
        // Published later: the new value and the old in turn, the first
        // published at once, until one waits; that one is published here.
        const char* wanted = value;
        if (later) {
          const int pending = UntilOneIsPending(file, [&](int i) {
            return WritePrivateProfileStringA("s", "k",
                                              i % 2 == 0 ? value : "abcdefgh",
                                              file.c_str()) != FALSE;
          });
          ASSERT_GE(pending, 1);
          wanted = pending % 2 == 0 ? value : "abcdefgh";
        }
        const std::string published = scratch::BytesOnDisk(file);
        g_append_at_write = file;
        g_allocations_left = fail_at;
        BOOL result = TRUE;
        if (later) {
          PublishPendingForTesting();
        } else {
          result = WritePrivateProfileStringA("s", "k", value, file.c_str());
        }
        const DWORD code = GetLastError();
        completed = g_allocations_left > 0;
        g_allocations_left = -1;
        const std::string theirs = g_append_at_write.empty() ? kTheirs : "";
        g_append_at_write.clear();
        const std::string after = scratch::BytesOnDisk(file);
        const std::string shown = LossesShown();
        const bool lost = shown.find("1 value written to it before was lost") !=
                          std::string::npos;
        if (after == with(wanted) + theirs) {
          EXPECT_TRUE(result) << "allocation " << fail_at;
          EXPECT_FALSE(lost) << "allocation " << fail_at << ": " << shown;
        } else {
          // The file is a page long: where it differs is at its end.
          EXPECT_TRUE(after == published + theirs)
              << "allocation " << fail_at
              << ": neither the old nor the new, ending\n"
              << after.substr(page - 16);
          if (later) {
            EXPECT_TRUE(lost) << "allocation " << fail_at << ": " << shown;
          } else {
            EXPECT_FALSE(result) << "allocation " << fail_at;
            EXPECT_EQ(code, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
          }
        }
        EXPECT_EQ(scratch::BytesOnDisk(second), after) << "not in place";
      }
      EXPECT_TRUE(completed);
    }
  }
  unlink(second.c_str());
}

// How many descriptors the process has open (this count's own included,
// the same each time).
int OpenDescriptors();

// Another program changes the file our first renewal replaced as our next
// renewal finishes, and memory runs out at each allocation in turn while
// that renewal is published and its last look carries their change. The
// renewal's writes are on disk exactly when they are not reported lost (a
// write reported FALSE changed nothing); their change is in the file or
// reported lost; the file the renewal replaced is neither left open nor
// left locked (another program's lock on it would wait for good).
TEST(EngineOutOfMemory, ARenewalStandsWhenCarryingAChangeRunsOutOfMemory) {
  const std::string before = "[s]\r\nk=1\r\n[t]\r\nx=1\r\n";
  const struct {
    const char* name;
    const char* theirs;   // the old file after their change
    const char* section;  // where it shows once carried
    const char* key;
    const char* value;
  } kChanges[] = {
      {"a value changed", "[s]\r\nk=theirs\r\n[t]\r\nx=1\r\n", "s", "k",
       "theirs"},
      {"a line appended", "[s]\r\nk=1\r\n[t]\r\nx=1\r\nmine=2\r\n", "t", "mine",
       "2"},
  };
  scratch::Folder folder;
  const std::string file = folder.Path("carried.ini");
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    bool completed = false;
    for (long fail_at = 0; !completed && fail_at < 10000; ++fail_at) {
      DropProfileCacheForTesting();
      LossesShown();  // those of the case before
      scratch::WriteBytes(file, before);
      const int open_before = OpenDescriptors();
      const int theirs = open(file.c_str(), O_RDWR);  // before our renewals
      ASSERT_GE(theirs, 0);
      ASSERT_TRUE(WritePrivateProfileStringA("s", "a", "1", file.c_str()));
      const std::string renewed = scratch::BytesOnDisk(file);
      const int replaced = open(file.c_str(), O_RDWR);  // the next renewal's
      ASSERT_GE(replaced, 0);
      g_change_at_rename = c.theirs;
      g_change_at_rename_fd = theirs;
      g_allocations_left = fail_at;
      const BOOL result =
          WritePrivateProfileStringA("s", "b", "2", file.c_str());
      PublishPendingForTesting();  // renewed, at once or now
      completed = g_allocations_left > 0;
      g_allocations_left = -1;
      const bool renewed_again = g_change_at_rename_fd < 0;
      g_change_at_rename_fd = -1;
      // Their change, carried by the renewal's last look at the old file,
      // may wait for the next publication.
      PublishPendingForTesting();
      const std::string after = scratch::BytesOnDisk(file);
      const std::string shown = LossesShown();
      std::string value;
      const bool ours =
          reference::Read(after, "s", "b", &value) && value == "2";
      const bool ours_lost =
          shown.find("value written to it before was lost") !=
          std::string::npos;
      if (!result) {
        EXPECT_EQ(after, renewed) << "failure reported at allocation "
                                  << fail_at << ", but the file changed";
      } else {
        EXPECT_NE(ours, ours_lost)
            << "allocation " << fail_at << ": " << shown << after;
      }
      if (renewed_again && ours) {
        const bool carried = reference::Read(after, c.section, c.key, &value) &&
                             value == c.value;
        const bool theirs_lost =
            shown.find("another program made to it") != std::string::npos;
        EXPECT_TRUE(carried || theirs_lost)
            << "allocation " << fail_at << ": " << shown << after;
      }
      // Reads give what the file holds, whatever the engine's copy went
      // through.
      for (const auto& [section, key] :
           {std::pair{"s", "k"}, {"s", "a"}, {"s", "b"}, {"t", "mine"}}) {
        std::string on_disk = "<none>";
        reference::Read(after, section, key, &on_disk);
        char out[64];
        GetPrivateProfileStringA(section, key, "<none>", out, sizeof out,
                                 file.c_str());
        EXPECT_EQ(std::string(out), on_disk)
            << "allocation " << fail_at << ": [" << section << "] " << key;
      }
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(replaced, F_OFD_GETLK, &lock), 0);
      EXPECT_EQ(lock.l_type, F_UNLCK)
          << "allocation " << fail_at << ": the replaced file left locked";
      close(replaced);
      close(theirs);
      DropProfileCacheForTesting();
      EXPECT_EQ(OpenDescriptors(), open_before)
          << "allocation " << fail_at << ": a descriptor left open";
    }
    EXPECT_TRUE(completed);
  }
}

TEST(EngineOutOfMemory, AReadGivesTheValueOrTheDefault) {
  const std::string path = scratch::Path("memory-read.ini");
  scratch::WriteBytes(path, "[a]\r\nx=1\r\n");
  bool completed = false;
  for (long fail_at = 0; !completed && fail_at < 10000; ++fail_at) {
    DropProfileCacheForTesting();
    char out[16] = "#";
    g_allocations_left = fail_at;
    GetPrivateProfileStringA("a", "x", "d", out, sizeof out, path.c_str());
    completed = g_allocations_left > 0;
    g_allocations_left = -1;
    EXPECT_TRUE(std::string(out) == "1" || std::string(out) == "d") << out;
  }
  EXPECT_TRUE(completed);
}

// How many descriptors the process has open (this count's own included,
// the same each time).
int OpenDescriptors() {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return -1;
  int count = 0;
  while (readdir(listing) != nullptr) ++count;
  closedir(listing);
  return count;
}

// Memory that runs out while a folder is listed, in turn at every
// allocation of the call: the folder is closed however the listing ends,
// std::bad_alloc out of the call included. A descriptor left open stays
// for the life of the process.
TEST(EngineOutOfMemory, AListingLeavesNoFolderOpen) {
  const scratch::Folder listed;
  const std::string folder = listed.path();
  for (const char* name : {"a.ini", "b.ini", "c.txt"}) {
    listed.Write(name, "[s]\r\n");
  }
  const struct {
    const char* what;
    void (*list)(const std::string& folder);
  } kListings[] = {
      {"a file search",
       [](const std::string& in) {
         WIN32_FIND_DATAA found;
         const HANDLE search = FindFirstFileA((in + "/*.ini").c_str(), &found);
         if (search != INVALID_HANDLE_VALUE) FindClose(search);
       }},
      {"a dialog's folder",
       [](const std::string& in) {
         char answer[260] = "";
         OPENFILENAMEA request = {};
         request.lStructSize = sizeof request;
         request.lpstrFilter = "Settings\0*.ini\0";
         request.lpstrFile = answer;
         request.nMaxFile = sizeof answer;
         request.lpstrInitialDir = in.c_str();
         GetOpenFileNameA(&request);  // no answer: cancelled
       }},
  };
  // The dialog reads no answer, and what it shows is not this test's.
  const int input = dup(STDIN_FILENO);
  const int nothing = open("/dev/null", O_RDONLY);
  dup2(nothing, STDIN_FILENO);
  for (const auto& listing : kListings) {
    SCOPED_TRACE(listing.what);
    testing::internal::CaptureStdout();
    listing.list(folder);  // what is opened once for good, opened
    const int before = OpenDescriptors();
    long leaked_at = -1;
    bool completed = false;
    for (long fail_at = 0; !completed && fail_at < 10000; ++fail_at) {
      g_allocations_left = fail_at;
      try {
        listing.list(folder);
      } catch (const std::bad_alloc&) {
      }
      completed = g_allocations_left > 0;  // no allocation failed
      g_allocations_left = -1;
      if (leaked_at < 0 && OpenDescriptors() != before) leaked_at = fail_at;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(leaked_at, -1)
        << "a descriptor left open at allocation " << leaked_at;
    EXPECT_TRUE(completed);
  }
  dup2(input, STDIN_FILENO);
  close(nothing);
  close(input);
}

// What the calls of the sweep below share, made while memory lasts: the
// calls themselves allocate nothing, or their own failure would be taken
// for the layer's.
struct Sweep {
  std::string folder;      // of a.ini, b.ini, c.txt
  std::string exact;       // a.ini there
  std::string pattern;     // *.ini there
  std::string other_case;  // B.INI there, after a "\"
  std::string settings;    // s.ini there
  std::string chosen;      // b.ini there, a dialog's answer
  std::string made;        // a name not there yet, the save dialog's answer
  std::string expanded;    // what kExpand expands to
};

const char kVariable[] = "QUILLMOOR_SWEEP_VALUE";
const char kExpand[] = "[%quillmoor_sweep_value%|%QUILLMOOR_SWEEP_UNSET%]";
const char kSettings[] = "[a]\r\nx=1\r\ny=2\r\n";

// As the call went: as it goes with memory enough; the function's failure
// value; neither; or an exception out of it, which the system, catching
// none, would end on.
enum class Outcome { kDone, kFailed, kWrong, kEscaped };

Outcome Search(const char* path, const char* expected_name) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return Outcome::kFailed;
  const bool named =
      expected_name == nullptr || strcmp(found.cFileName, expected_name) == 0;
  return FindClose(search) && named ? Outcome::kDone : Outcome::kWrong;
}

Outcome Dialog(BOOL (*dialog)(LPOPENFILENAMEA), DWORD flags,
               const std::string& folder, const std::string& expected) {
  char answer[MAX_PATH] = "";
  OPENFILENAMEA request = {};
  request.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  request.lpstrFilter = "Settings\0*.ini\0";
  request.nFilterIndex = 1;
  request.lpstrFile = answer;
  request.nMaxFile = sizeof answer;
  request.lpstrInitialDir = folder.c_str();
  request.Flags = flags;
  if (!dialog(&request)) return Outcome::kFailed;
  return expected == answer ? Outcome::kDone : Outcome::kWrong;
}

// Outcome of a read: the value, or the default "d" of a file that cannot be
// read.
Outcome Read(const char* key, const char* value, size_t value_size,
             const std::string& file) {
  char out[16];
  memset(out, '#', sizeof out);
  const DWORD length =
      GetPrivateProfileStringA("a", key, "d", out, sizeof out, file.c_str());
  if (length == value_size - 1 && memcmp(out, value, value_size) == 0) {
    return Outcome::kDone;
  }
  return length == 1 && strcmp(out, "d") == 0 ? Outcome::kFailed
                                              : Outcome::kWrong;
}

const struct SweptCall {
  const char* what;
  const char* answers;  // standard input meanwhile, or none
  Outcome (*call)(const Sweep& s);
} kSweptCalls[] = {
    {"the code page", nullptr,
     [](const Sweep&) {
       return GetACP() != 0 && !IsDBCSLeadByte('a') ? Outcome::kDone
                                                    : Outcome::kWrong;
     }},
    // Before any search: the layer's first FindClose of the process.
    {"FindClose of a handle never given out", nullptr,
     [](const Sweep&) {
       int not_a_search;
       return FindClose(&not_a_search) ? Outcome::kWrong : Outcome::kDone;
     }},
    {"FindFirstFileA, a name as it is on disk", nullptr,
     [](const Sweep& s) { return Search(s.exact.c_str(), "a.ini"); }},
    {"FindFirstFileA, a pattern", nullptr,
     [](const Sweep& s) { return Search(s.pattern.c_str(), nullptr); }},
    {"FindFirstFileA, a name in another case", nullptr,
     [](const Sweep& s) { return Search(s.other_case.c_str(), "b.ini"); }},
    {"ExpandEnvironmentStringsA", nullptr,
     [](const Sweep& s) {
       char out[MAX_PATH];
       const DWORD needed = ExpandEnvironmentStringsA(kExpand, out, sizeof out);
       if (needed == 0) return Outcome::kFailed;
       return needed == s.expanded.size() + 1 && s.expanded == out
                  ? Outcome::kDone
                  : Outcome::kWrong;
     }},
    {"GetPrivateProfileStringA, a value", nullptr,
     [](const Sweep& s) { return Read("x", "1", 2, s.settings); }},
    {"GetPrivateProfileStringA, a section's keys", nullptr,
     [](const Sweep& s) { return Read(nullptr, "x\0y\0", 5, s.settings); }},
    {"WritePrivateProfileStringA", nullptr,
     [](const Sweep& s) {
       return WritePrivateProfileStringA("a", "x", "a value past a short one",
                                         s.settings.c_str())
                  ? Outcome::kDone
                  : Outcome::kFailed;
     }},
    {"MessageBoxA", nullptr,
     [](const Sweep&) {
       return MessageBoxA(GetActiveWindow(), "text", "caption",
                          MB_ICONINFORMATION) == IDOK
                  ? Outcome::kDone
                  : Outcome::kWrong;
     }},
    // A name refused first, then one taken.
    {"GetOpenFileNameA", "not-there.ini\nb.ini\n",
     [](const Sweep& s) {
       return Dialog(GetOpenFileNameA, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                     s.folder, s.chosen);
     }},
    {"GetSaveFileNameA", "a new file, with a long name.ini\n",
     [](const Sweep& s) {
       return Dialog(GetSaveFileNameA, OFN_PATHMUSTEXIST, s.folder, s.made);
     }},
};

Outcome Guarded(const SweptCall& swept, const Sweep& s) {
  try {
    return swept.call(s);
  } catch (...) {
    return Outcome::kEscaped;
  }
}

// Every function of the layer the system calls, with each allocation of the
// call failing in turn: with all after it (memory gone), or alone (a large
// request refused, the next ones served). The system's code is written for
// functions that throw nothing and catches nothing: a call gives what it
// gives with memory enough, or its failure value with
// ERROR_NOT_ENOUGH_MEMORY, never another result, and leaves no descriptor
// open.
TEST(EngineOutOfMemory, NoFunctionLetsAnExceptionOut) {
  const scratch::Folder files;
  for (const char* name : {"a.ini", "b.ini", "c.txt"}) {
    files.Write(name, "[s]\r\n");
  }
  const std::string in = files.path();
  const std::string value(40, 'v');  // longer than a string holds in place
  setenv(kVariable, value.c_str(), 1);
  unsetenv("QUILLMOOR_SWEEP_UNSET");
  const Sweep s = {in,
                   in + "/a.ini",
                   in + "/*.ini",
                   in + "\\B.INI",
                   in + "/s.ini",
                   in + "/b.ini",
                   in + "/a new file, with a long name.ini",
                   "[" + value + "|%QUILLMOOR_SWEEP_UNSET%]"};
  const std::string answers = in + "/answers.txt";
  const int input = dup(STDIN_FILENO);
  for (const bool one_fails : {false, true}) {
    for (const SweptCall& swept : kSweptCalls) {
      SCOPED_TRACE(std::string(swept.what) +
                   (one_fails ? ", one allocation failing"
                              : ", every allocation failing from one on"));
      scratch::WriteBytes(answers, swept.answers ? swept.answers : "");
      testing::internal::CaptureStdout();
      // No call before the sweep: the first one of the process may be its
      // first allocation too.
      const int before = OpenDescriptors();
      long escaped_at = -1, wrong_at = -1, unexplained_at = -1, leaked_at = -1;
      Outcome last = Outcome::kWrong;
      bool completed = false;
      for (long fail_at = 0; !completed && fail_at < 10000; ++fail_at) {
        scratch::WriteBytes(s.settings, kSettings);
        remove(s.made.c_str());
        DropProfileCacheForTesting();
        ASSERT_NE(freopen(answers.c_str(), "r", stdin), nullptr);
        SetLastError(ERROR_SUCCESS);
        g_one_fails = one_fails;
        g_allocations_left = fail_at;
        last = Guarded(swept, s);
        completed = g_allocations_left > 0;  // no allocation failed
        g_allocations_left = -1;
        g_one_fails = false;
        const DWORD code = GetLastError();
        DropProfileCacheForTesting();  // held files closed
        const auto first = [fail_at](long* at) {
          if (*at < 0) *at = fail_at;
        };
        if (last == Outcome::kEscaped) first(&escaped_at);
        if (last == Outcome::kWrong) first(&wrong_at);
        if (last == Outcome::kFailed && code != ERROR_NOT_ENOUGH_MEMORY) {
          first(&unexplained_at);
        }
        if (OpenDescriptors() != before) first(&leaked_at);
      }
      const std::string shown = testing::internal::GetCapturedStdout();
      EXPECT_EQ(escaped_at, -1)
          << "an exception came out at allocation " << escaped_at;
      EXPECT_EQ(wrong_at, -1) << "a wrong result at allocation " << wrong_at;
      EXPECT_EQ(unexplained_at, -1)
          << "a failure without ERROR_NOT_ENOUGH_MEMORY at allocation "
          << unexplained_at;
      EXPECT_EQ(leaked_at, -1)
          << "a descriptor left open at allocation " << leaked_at;
      EXPECT_TRUE(completed);
      EXPECT_EQ(last, Outcome::kDone) << "with memory enough; shown:\n"
                                      << shown;
    }
  }
  ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
  dup2(input, STDIN_FILENO);
  close(input);
  unsetenv(kVariable);
}

}  // namespace
