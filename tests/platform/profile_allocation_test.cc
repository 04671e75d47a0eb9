// The engine when memory runs out: every allocation of a write fails in
// turn. A write that reports failure has changed nothing; one that reports
// success is on disk, whatever became of the engine's copy of the file. A
// folder listed meanwhile is closed again.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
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
}  // namespace

// This program's allocations, failing when a test says so.
void* operator new(size_t size) {
  if (g_allocations_left == 0) throw std::bad_alloc();
  if (g_allocations_left > 0) --g_allocations_left;
  void* memory = malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
// The form the standard library asks for its temporary buffers.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (g_allocations_left == 0) return nullptr;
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
    const std::string& bytes = g_change_at_rename;
    if (pwrite(fd, bytes.data(), bytes.size(), 0) !=
            static_cast<ssize_t>(bytes.size()) ||
        ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
      abort();
    }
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

}  // namespace
