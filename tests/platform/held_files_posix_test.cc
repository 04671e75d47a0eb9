// The files the engine holds in memory: one file under two spellings, and
// changes by other programs seen between calls and while a file is read.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "platform/held_files.h"

// This program is linked with C library functions wrapped (CMakeLists.txt),
// so that a test can change a file while the engine reads it, or right
// before or after the engine opens it for writing.
std::string g_grow_while_read;  // a file another program appends to
const char kOtherProgramsLine[] = "other=theirs\r\n";
enum class AtOpen { kNothing, kAppendBefore, kReplaceAfter };
AtOpen g_at_open = AtOpen::kNothing;
// What the editor saves at kReplaceAfter when a test sets it; else the file
// with the other program's line added.
std::string g_saved_bytes;

// A file another program replaces by a FIFO right before the engine opens
// it, after the engine looked at it.
std::string g_fifo_before_open;

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __wrap_open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = va_arg(arguments, mode_t);
  va_end(arguments);
  if (!g_fifo_before_open.empty() && g_fifo_before_open == path) {
    const std::string fifo = g_fifo_before_open + ".fifo";
    g_fifo_before_open.clear();
    if (mkfifo(fifo.c_str(), 0644) != 0 || rename(fifo.c_str(), path) != 0) {
      return -1;
    }
  }
  const AtOpen what = (flags & O_ACCMODE) == O_RDWR && !(flags & O_CREAT)
                          ? g_at_open
                          : AtOpen::kNothing;
  if (what != AtOpen::kNothing) g_at_open = AtOpen::kNothing;
  if (what == AtOpen::kAppendBefore) {
    FILE* file = fopen(path, "ab");
    fputs(kOtherProgramsLine, file);
    fclose(file);
  }
  const int fd = __real_open(path, flags, mode);
  if (what == AtOpen::kReplaceAfter) {
    // Another program's editor saves the file anew.
    const std::string bytes =
        !g_saved_bytes.empty() ? g_saved_bytes
                               : scratch::ReadBytes(path) + kOtherProgramsLine;
    g_saved_bytes.clear();
    const std::string other = std::string(path) + ".saved";
    FILE* file = fopen(other.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    rename(other.c_str(), path);
  }
  return fd;
}

// Reads that fail with an I/O error while a test says so: those of a file
// no longer linked (one a renewal replaced), or all.
enum class ReadsFail { kNone, kUnlinked, kAll };
ReadsFail g_reads_fail = ReadsFail::kNone;

// A file another program cuts to nothing right before the engine reads it
// at this offset (-1: none). errno is then left as an earlier call of the
// engine's may have left it, since a successful call may change it.
off_t g_cut_before_read_at = -1;
constexpr int kStaleErrno = EROFS;

// A file another program saves in place (cut, then written whole) right
// after the engine's next read of its start, with these bytes.
std::string g_save_after_read;
std::string g_saved_after_read;

extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t at);
extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t at) {
  if (at == g_cut_before_read_at) {
    g_cut_before_read_at = -1;
    if (ftruncate(fd, 0) != 0) return -1;
    errno = kStaleErrno;
  }
  struct stat st;
  if (g_reads_fail == ReadsFail::kAll ||
      (g_reads_fail == ReadsFail::kUnlinked && fstat(fd, &st) == 0 &&
       st.st_nlink == 0)) {
    errno = EIO;
    return -1;
  }
  const ssize_t got = __real_pread(fd, buffer, count, at);
  if (!g_grow_while_read.empty() && at == 0) {
    FILE* file = fopen(g_grow_while_read.c_str(), "ab");
    fputs(kOtherProgramsLine, file);
    fclose(file);
    g_grow_while_read.clear();
  }
  if (!g_save_after_read.empty() && at == 0) {
    WriteBehind(g_save_after_read, g_saved_after_read);
    g_save_after_read.clear();
  }
  return got;
}

// Appends that a full disk takes only half of while a test says so.
bool g_half_appends = false;

extern "C" ssize_t __real_pwritev2(int fd, const struct iovec* parts, int count,
                                   off_t at, int flags);
extern "C" ssize_t __wrap_pwritev2(int fd, const struct iovec* parts, int count,
                                   off_t at, int flags) {
  if (g_half_appends && count == 1 && parts[0].iov_len > 1) {
    struct iovec half = parts[0];
    half.iov_len /= 2;
    return __real_pwritev2(fd, &half, 1, at, flags);
  }
  return __real_pwritev2(fd, parts, count, at, flags);
}

// The times of files as a file system that keeps whole seconds shows them,
// when the test says so: two changes within a second look alike.
bool g_coarse_times = false;

void Coarsen(struct stat* st) {
  if (!g_coarse_times) return;
  st->st_mtim.tv_nsec = 0;
  st->st_ctim.tv_nsec = 0;
}

extern "C" int __real_fstat(int fd, struct stat* st);
extern "C" int __wrap_fstat(int fd, struct stat* st) {
  const int result = __real_fstat(fd, st);
  if (result == 0) Coarsen(st);
  return result;
}
extern "C" int __real_stat(const char* path, struct stat* st);
extern "C" int __wrap_stat(const char* path, struct stat* st) {
  const int result = __real_stat(path, st);
  if (result == 0) Coarsen(st);
  return result;
}

// Another program's change to a file it holds open (a file one of our
// renewals replaced), made right after our next rename(2), as that renewal
// finishes, while a test sets it: the file's bytes from then on. Appends
// are halved from then on too when a test says so (a disk that fills up
// right after the renewal).
int g_change_at_rename_fd = -1;
std::string g_change_at_rename;
bool g_half_appends_after_rename = false;

extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
  const int result = __real_rename(from, to);
  const int fd = g_change_at_rename_fd;
  if (fd >= 0) {
    g_change_at_rename_fd = -1;
    ChangeOpenFile(fd, g_change_at_rename);
    g_half_appends = g_half_appends_after_rename;
  }
  return result;
}

// The engine's steady clock, held still while a test says so (no interval
// passes however long a loaded machine takes between two calls), and moved
// on as a test says (an interval is over however long the last publication
// made it).
bool g_clock_held = false;
struct timespec g_held_at;
time_t g_clock_ahead_s = 0;

extern "C" int __real_clock_gettime(clockid_t clock, struct timespec* now);
extern "C" int __wrap_clock_gettime(clockid_t clock, struct timespec* now) {
  if (clock != CLOCK_MONOTONIC) return __real_clock_gettime(clock, now);
  if (g_clock_held) {
    *now = g_held_at;
    return 0;
  }
  const int result = __real_clock_gettime(clock, now);
  now->tv_sec += g_clock_ahead_s;
  return result;
}

namespace {

// Longer than the engine trusts a file it has checked: its clock a minute
// on, and a few milliseconds for the file system's.
void WaitOutTheCheckInterval() {
  g_clock_ahead_s += 60;
  usleep(5000);
}

// Holds the engine's steady clock still from now until it goes.
struct ClockHeld {
  ClockHeld() {
    __wrap_clock_gettime(CLOCK_MONOTONIC, &g_held_at);
    g_clock_held = true;
  }
  ~ClockHeld() { g_clock_held = false; }
  ClockHeld(const ClockHeld&) = delete;
  ClockHeld& operator=(const ClockHeld&) = delete;
};

TEST_F(Engine, SeesChangesMadeByOtherProgramsBetweenCalls) {
  const std::string file = In("shared.ini");
  ASSERT_TRUE(Put(file, "s", "k", "ours"));
  EXPECT_EQ(Get(file, "s", "k"), "ours");

  WriteBehind(file, "[s]\r\nk=theirs, longer\r\n");  // in place
  WaitOutTheCheckInterval();
  EXPECT_EQ(Get(file, "s", "k"), "theirs, longer");

  WriteBehind(file, "[s]\r\nk=same size, 14\r\n");  // same size, in place
  WaitOutTheCheckInterval();
  EXPECT_EQ(Get(file, "s", "k"), "same size, 14");

  const std::string other = In("other.ini");
  WriteBehind(other, "[s]\r\nk=renamed over\r\n");
  ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);  // a new inode
  WaitOutTheCheckInterval();
  EXPECT_EQ(Get(file, "s", "k"), "renamed over");
  ASSERT_TRUE(Put(file, "s", "k2", "added"));
  EXPECT_EQ(scratch::ReadBytes(file), "[s]\r\nk=renamed over\r\nk2=added\r\n");

  ASSERT_EQ(unlink(file.c_str()), 0);
  WaitOutTheCheckInterval();
  EXPECT_EQ(Get(file, "s", "k"), "<none>");
}

TEST_F(Engine, SeesAChangeOfTheSameSizeAfterItsOwnWrite) {
  const std::string file = In("after-ours.ini");
  ASSERT_TRUE(Put(file, "s", "Cmd", "wordpad"));
  usleep(200000);  // longer than the engine takes new times for its own
  WriteBehind(file, "[s]\r\nCmd=textpad\r\n");
  WaitOutTheCheckInterval();
  EXPECT_EQ(Get(file, "s", "Cmd"), "textpad");
  ASSERT_TRUE(
      Put(file, "s", "Cmd", "a longer one"));  // a new file, from theirs
  EXPECT_EQ(scratch::ReadBytes(file), "[s]\r\nCmd=a longer one\r\n");
}

TEST_F(Engine, TwoSpellingsOfOnePathAreOneFile) {
  const std::string file = In("one.ini");
  scratch::WriteBytes(file, "[User]\r\nMenu1=a\r\n");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(Get("./one.ini", "User", "Menu1"), "a");
  ASSERT_TRUE(Put(file, "em_usercmd1", "Menu", "a"));
  EXPECT_EQ(Get("one.ini", "em_usercmd1", "Menu"), "a");
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(Engine, AFileThatGrowsWhileItIsReadIsReadAgain) {
  // Another program appends a line while the engine reads the file: the
  // engine's own line must go after it, not over it.
  const std::string file = In("growing.ini");
  const std::string before = "[s]\r\nk=1\r\n";
  scratch::WriteBytes(file, before);
  g_grow_while_read = file;
  EXPECT_TRUE(Put(file, "s", "mine", "ours"));
  EXPECT_TRUE(g_grow_while_read.empty()) << "the file was not read";
  EXPECT_EQ(scratch::ReadBytes(file),
            before + kOtherProgramsLine + "mine=ours\r\n");
  EXPECT_EQ(Get(file, "s", "other"), "theirs");
}

// The file changes right before the engine opens it for writing, or is
// replaced right after: the write lands on the file as it is then.
TEST_F(Engine, AWriteLandsOnTheFileAsItIsWhenOpened) {
  const struct {
    const char* name;
    AtOpen at_open;
    bool read_first;  // held from a read, not yet open for writing
  } kCases[] = {
      {"appended to before the open, nothing held", AtOpen::kAppendBefore,
       false},
      {"appended to before the open, held from a read", AtOpen::kAppendBefore,
       true},
      {"renamed over after the open, nothing held", AtOpen::kReplaceAfter,
       false},
      {"renamed over after the open, held from a read", AtOpen::kReplaceAfter,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = In("opened.ini");
    const std::string before = "[s]\r\nk=1\r\n";
    scratch::WriteBytes(file, before);
    if (c.read_first) EXPECT_EQ(Get(file, "s", "k"), "1");
    g_at_open = c.at_open;
    EXPECT_TRUE(Put(file, "s", "mine", "ours"));
    EXPECT_EQ(g_at_open, AtOpen::kNothing) << "the file was not opened";
    EXPECT_EQ(scratch::ReadBytes(file),
              before + kOtherProgramsLine + "mine=ours\r\n");
    EXPECT_EQ(Get(file, "s", "other"), "theirs");
    EXPECT_TRUE(Put(file, "s", "k", "2"));
    EXPECT_EQ(
        scratch::ReadBytes(file),
        "[s]\r\nk=2\r\n" + std::string(kOtherProgramsLine) + "mine=ours\r\n");
    DropProfileCacheForTesting();
  }
}

// The file is saved anew right after the engine opens it, so that a write
// taken on the file as read would now be refused: a key for the top of the
// file that begins like a byte-order mark, once no key line comes before
// the first header. Reported failed, as a write refused, not made.
TEST_F(Engine, AWriteTheFileAsSavedRefusesIsNotReportedMade) {
  const std::string file = In("refusing.ini");
  const std::string saved = "[s]\r\nk=1\r\n";
  scratch::WriteBytes(file, "a=1\r\n" + saved);
  g_saved_bytes = saved;
  g_at_open = AtOpen::kReplaceAfter;
  const bool written = Put(file, "", "\xEF\xBB\xBFkey", "v");
  EXPECT_EQ(g_at_open, AtOpen::kNothing) << "the file was not opened";
  PublishPendingForTesting();
  EXPECT_FALSE(written) << "reported made; the file holds:\n"
                        << scratch::ReadBytes(file);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(scratch::ReadBytes(file), saved);
}

// A file that another program keeps locked with fcntl(2) for its own
// change: our publication waits until it lets go, and lands on the file as
// it left it.
TEST_F(Engine, AProgramThatLocksTheFileKeepsOurPublicationOut) {
  const std::string file = In("locked.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
  int locked[2];
  ASSERT_EQ(pipe(locked), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Reads the file under its lock, changes it a while later, lets go.
    const int fd = open(file.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0 ||
        write(locked[1], "x", 1) != 1) {
      _exit(1);
    }
    usleep(100000);
    const std::string theirs = "[s]\r\nk=1\r\n[t]\r\nx=1\r\nmine=theirs\r\n";
    if (pwrite(fd, theirs.data(), theirs.size(), 0) !=
        static_cast<ssize_t>(theirs.size())) {
      _exit(1);
    }
    lock.l_type = F_UNLCK;
    fcntl(fd, F_SETLK, &lock);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(locked[0], &c, 1), 1);
  // A key in the first section: the file is written whole.
  ASSERT_TRUE(Put(file, "s", "added", "ours"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(scratch::ReadBytes(file),
            "[s]\r\nk=1\r\nadded=ours\r\n[t]\r\nx=1\r\nmine=theirs\r\n");
  close(locked[0]);
  close(locked[1]);
}

// Another program opened the file before one of our renewals replaced it,
// and changes the old file under its lock afterwards: its change is made
// again in the new file, whatever it changed, with ours kept.
TEST_F(Engine, AChangeToTheFileARenewalReplacedIsCarried) {
  const struct {
    const char* name;
    const char* theirs;   // the old file after their read-modify-write
    const char* section;  // a value that reads otherwise once it is carried
    const char* key;
    const char* carried;
    const char* after;  // the new file then
  } kChanges[] = {
      {"a value changed and one appended",
       "[s]\r\nk=theirs\r\n[t]\r\nx=1\r\nmine=2\r\n", "s", "k", "theirs",
       "[s]\r\nk=theirs\r\nadded=ours\r\n[t]\r\nx=1\r\nmine=2\r\n"},
      {"a section removed", "[s]\r\nk=1\r\n", "t", "x", "<none>",
       "[s]\r\nk=1\r\nadded=ours\r\n"},
      {"a key removed", "[s]\r\n[t]\r\nx=1\r\n", "s", "k", "<none>",
       "[s]\r\nadded=ours\r\n[t]\r\nx=1\r\n"},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    const std::string file = In("replaced.ini");
    scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
    int opened[2], go[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = open(file.c_str(), O_RDWR);
      char token;
      if (fd < 0 || write(opened[1], "x", 1) != 1 ||
          read(go[0], &token, 1) != 1) {
        _exit(1);
      }
      // Its read-modify-write, under its lock, of the file it opened.
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
      const std::string theirs = c.theirs;
      if (pwrite(fd, theirs.data(), theirs.size(), 0) !=
              static_cast<ssize_t>(theirs.size()) ||
          ftruncate(fd, static_cast<off_t>(theirs.size())) != 0) {
        _exit(1);
      }
      lock.l_type = F_UNLCK;
      fcntl(fd, F_SETLK, &lock);
      _exit(0);
    }
    char token;
    ASSERT_EQ(read(opened[0], &token, 1), 1);
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ASSERT_TRUE(Put(file, "s", "added", "ours"));  // renewed, at once
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    ASSERT_NE(before.st_ino, after.st_ino) << "not renewed";
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Seen by a call once the interval is over, which a slow publication (a
    // loaded machine) makes longer: asked until then, not for a fixed time.
    std::string read_now = Get(file, c.section, c.key);
    for (int i = 0; i < 500 && read_now != c.carried; ++i) {
      usleep(10000);
      read_now = Get(file, c.section, c.key);
    }
    EXPECT_EQ(read_now, c.carried);
    EXPECT_EQ(Get(file, "s", "added"), "ours");
    EXPECT_EQ(scratch::ReadBytes(file), c.after);
    DropProfileCacheForTesting();
    for (int end : {opened[0], opened[1], go[0], go[1]}) close(end);
  }
}

// Another program changes the file our first renewal replaced while our
// next renewal is being made: its change is carried into the file that
// renewal made, not dropped with the writes that renewal published.
TEST_F(Engine, AChangeToAReplacedFileDuringTheNextRenewalIsCarried) {
  const struct {
    const char* name;
    const char* theirs;  // the old file after their change
    const char* after;   // the new file then
  } kChanges[] = {
      {"a value changed", "[s]\r\nk=theirs\r\n[t]\r\nx=1\r\n",
       "[s]\r\nk=theirs\r\na=1\r\nb=2\r\n[t]\r\nx=1\r\n"},
      // The held text then as long as the file: only what was carried
      // tells that the file lacks it.
      {"a value changed to one as long", "[s]\r\nk=2\r\n[t]\r\nx=1\r\n",
       "[s]\r\nk=2\r\na=1\r\nb=2\r\n[t]\r\nx=1\r\n"},
      {"a line appended", "[s]\r\nk=1\r\n[t]\r\nx=1\r\nmine=2\r\n",
       "[s]\r\nk=1\r\na=1\r\nb=2\r\n[t]\r\nx=1\r\nmine=2\r\n"},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    const std::string file = In("renewed-twice.ini");
    scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
    const int theirs = open(file.c_str(), O_RDWR);  // before our renewals
    ASSERT_GE(theirs, 0);
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ASSERT_TRUE(Put(file, "s", "a", "1"));  // renewed, at once
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    ASSERT_NE(before.st_ino, after.st_ino) << "not renewed";
    g_change_at_rename = c.theirs;
    g_change_at_rename_fd = theirs;
    // Renewed again, at once or at the publication that follows.
    ASSERT_TRUE(Put(file, "s", "b", "2"));
    PublishPendingForTesting();
    EXPECT_EQ(g_change_at_rename_fd, -1) << "not renewed again";
    g_change_at_rename_fd = -1;
    EXPECT_EQ(scratch::ReadBytes(file), c.after);
    DropProfileCacheForTesting();
    close(theirs);
  }
}

// The file a renewal replaced cannot be read back to be watched: it is let
// go of, and nothing of it is taken for lines another program appended.
TEST_F(Engine, AReplacedFileThatCannotBeReadIsNotCarriedAgain) {
  const std::string file = In("unreadable.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  g_reads_fail = ReadsFail::kUnlinked;
  const bool written = Put(file, "s", "added", "ours");  // renewed, at once
  g_reads_fail = ReadsFail::kNone;
  ASSERT_TRUE(written);
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  ASSERT_NE(before.st_ino, after.st_ino) << "not renewed";
  WaitOutTheCheckInterval();
  EXPECT_EQ(Get(file, "s", "added"), "ours");
  PublishPendingForTesting();
  EXPECT_EQ(scratch::ReadBytes(file),
            "[s]\r\nk=1\r\nadded=ours\r\n[t]\r\nx=1\r\n");
}

// Another program changes the file one of our renewals replaced, and the
// old file cannot be read at its last look (at exit, or as the next
// renewal replaces the file again): their change is lost, and told so.
TEST_F(Engine, AChangeTheLastLookCannotReadIsReportedLost) {
  for (const bool at_exit : {true, false}) {
    SCOPED_TRACE(at_exit ? "at exit" : "at the next renewal");
    const std::string file = In(at_exit ? "last-exit.ini" : "last-next.ini");
    scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
    const int theirs = open(file.c_str(), O_RDWR);  // before our renewal
    ASSERT_GE(theirs, 0);
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ASSERT_TRUE(Put(file, "s", "a", "1"));  // renewed, at once
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    ASSERT_NE(before.st_ino, after.st_ino) << "not renewed";
    ChangeOpenFile(theirs, "[s]\r\nk=theirs\r\n[t]\r\nx=1\r\n");
    g_reads_fail = ReadsFail::kUnlinked;
    int status = 0;
    std::string shown;
    if (at_exit) {
      shown = ShownWhile([&] { status = held_files::FinishProcess(0); });
    } else {
      EXPECT_TRUE(Put(file, "s", "b", "2"));
      PublishPendingForTesting();
    }
    g_reads_fail = ReadsFail::kNone;
    if (!at_exit) shown = LossesShown();
    EXPECT_EQ(status, at_exit ? held_files::kLostWritesStatus : 0);
    EXPECT_NE(
        shown.find(file + " could not be written: Input/output error.\n"
                          "Changes another program made to it were lost."),
        std::string::npos)
        << shown;
    EXPECT_EQ(scratch::ReadBytes(file),
              at_exit ? "[s]\r\nk=1\r\na=1\r\n[t]\r\nx=1\r\n"
                      : "[s]\r\nk=1\r\na=1\r\nb=2\r\n[t]\r\nx=1\r\n");
    close(theirs);
    DropProfileCacheForTesting();
  }
}

// Another program appends a line to the file one of our renewals replaced;
// carrying it to the new file, the disk takes only part of it: what it took
// is cut off again, so that no torn line is left at the new file's end, and
// the line, lost, is reported so.
TEST_F(Engine, ALineCarriedOnlyInPartIsCutOff) {
  const std::string file = In("carried.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
  const int theirs = open(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(theirs, 0);
  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_TRUE(Put(file, "s", "k", "a longer value"));  // renewed, at once
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  ASSERT_NE(before.st_ino, after.st_ino) << "not renewed";
  const std::string line = "mine=2\r\n";
  ASSERT_EQ(write(theirs, line.data(), line.size()),
            static_cast<ssize_t>(line.size()));
  close(theirs);
  g_half_appends = true;
  PublishPendingForTesting();  // the replaced file looked at: its line carried
  g_half_appends = false;
  const std::string now = scratch::ReadBytes(file);
  const std::string ours = "[s]\r\nk=a longer value\r\n";
  EXPECT_TRUE(now == ours || now == ours + line) << now;
  const std::string shown = LossesShown();
  if (now == ours) {
    EXPECT_NE(
        shown.find(file + " could not be written: No space left on device.\n"
                          "1 change another program made to it was lost."),
        std::string::npos)
        << shown;
  }
}

// Another program's change to the file one of our renewals replaced that
// cannot be carried into the new file: the disk fails the lines it
// appended, or has no room for a value it changed, or the value would not
// read back in our file. Made while our next renewal finishes, or before
// our next look. Its change is lost, and reported so (the file, the reason,
// how many); our writes, on disk, are not reported lost.
TEST_F(Engine, AChangeToAReplacedFileThatCannotBeCarriedIsReportedLost) {
  enum class Fault { kHalfAppends, kNoRoom, kNone };
  std::string long_value(300, 'v');
  const std::string theirs_long =
      "[s]\r\nk=" + long_value + "\r\n[t]\r\nx=1\r\n";
  const struct {
    const char* name;
    std::string before;
    std::string theirs;  // the old file after their change
    bool at_rename;      // made as our next renewal finishes; else before
                         // our next look
    Fault fault;
    const char* reason;
  } kChanges[] = {
      {"a line appended as our next renewal finishes, the disk full",
       "[s]\r\nk=1\r\n[t]\r\nx=1\r\n", "[s]\r\nk=1\r\n[t]\r\nx=1\r\nmine=2\r\n",
       true, Fault::kHalfAppends, "No space left on device"},
      {"a value changed, with no room for it", "[s]\r\nk=1\r\n[t]\r\nx=1\r\n",
       theirs_long, false, Fault::kNoRoom, "File too large"},
      // Their file has no key left above a line that reads in ours as a
      // byte-order mark.
      {"a first line removed that leaves a byte-order mark first",
       "k=1\r\n\xEF\xBB\xBF;c\r\n[s]\r\nx=1\r\n[t]\r\nx=1\r\n",
       "\xEF\xBB\xBF;c\r\n[s]\r\nx=1\r\n[t]\r\nx=1\r\n", false, Fault::kNone,
       "Invalid argument"},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    const std::string file = In("not-carried.ini");
    scratch::WriteBytes(file, c.before);
    const int theirs = open(file.c_str(), O_RDWR);  // before our renewals
    ASSERT_GE(theirs, 0);
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ASSERT_TRUE(Put(file, "s", "a", "1"));  // renewed, at once
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    ASSERT_NE(before.st_ino, after.st_ino) << "not renewed";
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    if (c.at_rename) {
      g_change_at_rename = c.theirs;
      g_change_at_rename_fd = theirs;
      g_half_appends_after_rename = c.fault == Fault::kHalfAppends;
      // Renewed again, at once or at the publication that follows.
      ASSERT_TRUE(Put(file, "s", "b", "2"));
      PublishPendingForTesting();
      EXPECT_EQ(g_change_at_rename_fd, -1) << "not renewed again";
    } else {
      ASSERT_EQ(pwrite(theirs, c.theirs.data(), c.theirs.size(), 0),
                static_cast<ssize_t>(c.theirs.size()));
      ASSERT_EQ(ftruncate(theirs, static_cast<off_t>(c.theirs.size())), 0);
      if (c.fault == Fault::kNoRoom) {
        // The kernel refuses growth past this, as a full disk would.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old_limit;
        limit.rlim_cur = 100;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      }
      PublishPendingForTesting();  // the replaced file looked at
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    g_change_at_rename_fd = -1;
    g_half_appends_after_rename = false;
    g_half_appends = false;
    EXPECT_EQ(Get(file, "s", "a"), "1");
    const std::string shown = LossesShown();
    EXPECT_NE(shown.find(file + " could not be written: " + c.reason +
                         ".\n1 change another program made to it was lost."),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("value"), std::string::npos) << shown;
    DropProfileCacheForTesting();
    close(theirs);
  }
}

// At exit, or as the file gives way to another held file, the last look at
// the file a renewal replaced finds another program's change, made under
// its lock while we waited for it; carrying it renews the file, and as
// that renewal finishes it changes the old file again. Both changes are in
// the file when the process ends, or the file is let go of, with ours.
TEST_F(Engine, AChangeCarriedAtExitIsPublished) {
  for (const bool at_exit : {true, false}) {
    SCOPED_TRACE(at_exit ? "at exit" : "as the file gives way");
    const std::string file = In(at_exit ? "at-exit.ini" : "giving-way.ini");
    std::vector<std::string> others;
    for (size_t i = 0; !at_exit && i < held_files::kHeldAtMost; ++i) {
      others.push_back(In("other" + std::to_string(i) + ".ini"));
      scratch::WriteBytes(others[i], "[s]\r\nk=1\r\n");
    }
    for (size_t i = 1; i < others.size(); ++i) Get(others[i], "s", "k");
    scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
    const int theirs = open(file.c_str(), O_RDWR);  // before our renewal
    ASSERT_GE(theirs, 0);
    struct stat old_file;
    ASSERT_EQ(fstat(theirs, &old_file), 0);
    int locked[2], go[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Another program: it locks the old file, and changes it once we wait
      // for its lock (which /proc/locks shows).
      char token;
      if (read(go[0], &token, 1) != 1) _exit(1);
      const int fd =
          open(("/proc/self/fd/" + std::to_string(theirs)).c_str(), O_RDWR);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_OFD_SETLKW, &lock) != 0 ||
          write(locked[1], "x", 1) != 1) {
        _exit(1);
      }
      const std::string inode = ":" + std::to_string(old_file.st_ino) + " ";
      for (int i = 0; i < 10000; ++i) {
        const std::string locks = scratch::BytesOnDisk("/proc/locks");
        const size_t at = locks.find(inode);
        if (at != std::string::npos && locks.find("->") != std::string::npos) {
          break;
        }
        usleep(1000);
      }
      const std::string changed = "[s]\r\nk=1\r\n[t]\r\nx=22\r\n";
      if (pwrite(fd, changed.data(), changed.size(), 0) !=
          static_cast<ssize_t>(changed.size())) {
        _exit(1);
      }
      lock.l_type = F_UNLCK;
      fcntl(fd, F_OFD_SETLK, &lock);
      _exit(0);
    }
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    ASSERT_TRUE(Put(file, "s", "a", "1"));  // renewed, at once
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    ASSERT_NE(before.st_ino, after.st_ino) << "not renewed";
    ASSERT_EQ(write(go[1], "x", 1), 1);
    char token;
    ASSERT_EQ(read(locked[0], &token, 1), 1);
    g_change_at_rename = "[s]\r\nk=theirs\r\n[t]\r\nx=22\r\n";
    g_change_at_rename_fd = theirs;
    // The end of the process, with no box waiting for an answer; or one
    // file too many held, the file used longest ago going.
    int status = 0;
    const std::string shown = ShownWhile([&] {
      if (at_exit) {
        status = held_files::FinishProcess(0);
        return;
      }
      for (size_t i = 1; i < others.size(); ++i) Get(others[i], "s", "k");
      Get(others[0], "s", "k");
    });
    EXPECT_EQ(g_change_at_rename_fd, -1) << "not renewed at the last look";
    g_change_at_rename_fd = -1;
    int child_status = 0;
    ASSERT_EQ(waitpid(child, &child_status, 0), child);
    EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_EQ(scratch::BytesOnDisk(file),
              "[s]\r\nk=theirs\r\na=1\r\n[t]\r\nx=22\r\n");
    for (int end : {locked[0], locked[1], go[0], go[1], theirs}) close(end);
    DropProfileCacheForTesting();
  }
}

// A write that found the file as it asks, left pending; another program
// then changes the file. The publication plans the write again on their
// file, where it now changes it, and fails, or their file refuses it: the
// write was reported TRUE, and the box counts it lost.
TEST_F(Engine, AWriteFoundDoneButPlannedAgainIsCountedWhenLost) {
  const struct {
    const char* name;
    const char* section;
    const char* key;
    const char* value;   // null: deleted
    const char* theirs;  // the file as another program writes it
    bool half_appends;   // the disk takes half of an append
    const char* reason;
  } kCases[] = {
      {"their file lacks the value; its append fails", "s", "n", "1",
       "[s]\r\nk=1\r\na=1\r\n", true, "No space left"},
      {"their file has the key, atop a line that would read as a mark", "",
       "zz", nullptr, "zz=1\r\n\xEF\xBB\xBFx=2\r\n[s]\r\nk=1\r\na=1\r\n", false,
       "Invalid argument"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = In("planned-again.ini");
    scratch::WriteBytes(file, "[s]\r\nk=1\r\nn=1\r\n");
    DropProfileCacheForTesting();
    {
      const ClockHeld held;
      ASSERT_TRUE(Put(file, "s", "a", "1"));              // published at once
      ASSERT_TRUE(Put(file, c.section, c.key, c.value));  // found so, pending
    }
    WriteBehind(file, c.theirs);
    g_half_appends = c.half_appends;
    EXPECT_FALSE(held_files::PublishAll());
    g_half_appends = false;
    EXPECT_EQ(scratch::BytesOnDisk(file), c.theirs);
    const std::string shown = LossesShown();
    EXPECT_NE(shown.find(std::string("could not be written: ") + c.reason),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("1 value written to it before was lost"),
              std::string::npos)
        << shown;
  }
}

// A write left pending whose publication fails on a later call: at the
// first call after it falls due, or before the user is asked anything. The
// disk takes half of its append, which is cut off again. The write was
// reported TRUE, so it is recorded lost; reads give what the file holds,
// and every later write to the file fails with the disk's reason rather
// than land after a hole where the lost one was.
TEST_F(Engine, APublicationThatFailsOnALaterCallLosesItsWritesForGood) {
  const struct {
    const char* name;
    bool publish_all;  // else the next calls, once it is due
  } kWhen[] = {{"at the first call after it falls due", false},
               {"before the user is asked", true}};
  for (const auto& when : kWhen) {
    SCOPED_TRACE(when.name);
    const std::string file = In("lost-later.ini");
    scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
    ASSERT_TRUE(Put(file, "s", "a", "1"));  // published at once
    std::string key;
    ASSERT_GE(UntilOneIsPending(file,
                                [&](int i) {
                                  key = "b" + std::to_string(i);
                                  return Put(file, "s", key.c_str(), "2");
                                }),
              0);
    const std::string published = scratch::BytesOnDisk(file);
    g_half_appends = true;
    if (when.publish_all) {
      EXPECT_FALSE(held_files::PublishAll());
    } else {
      // Asked until it is due, which a loaded machine makes later: once
      // the publication fails, the file is let go of and read from disk.
      for (int i = 0; i < 500 && Get(file, "s", key.c_str()) == "2"; ++i) {
        usleep(10000);
      }
    }
    g_half_appends = false;
    EXPECT_EQ(Get(file, "s", key.c_str()), "<none>");
    EXPECT_EQ(Get(file, "s", "a"), "1");
    EXPECT_EQ(scratch::BytesOnDisk(file), published);
    const std::string shown = LossesShown();
    EXPECT_NE(shown.find(file + " could not be written: No space left"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("1 value written to it before was lost"),
              std::string::npos)
        << shown;
    for (const char* section : {"s", "new"}) {
      EXPECT_FALSE(Put(file, section, "c", "3"))
          << "a later write to [" << section << "] was taken";
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    }
    PublishPendingForTesting();
    EXPECT_EQ(scratch::BytesOnDisk(file), published);
    DropProfileCacheForTesting();
  }
}

// Another program cuts the file between the engine's look at it and its
// read of the bytes that a change of the same length replaces: the write
// fails, and says the file changed under it (a sharing violation to the
// caller; the error box says so in words), not what an earlier call left in
// errno. At once, the write returns FALSE; published later, it is lost.
TEST_F(Engine, AFileCutShortBeforeOurReadGivesThatReason) {
  const std::string file = In("cut.ini");
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "published later" : "published at once");
    scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
    bool written = true;
    if (later) {
      ASSERT_GE(UntilOneIsPending(file,
                                  [&](int i) {
                                    return Put(file, "s", "k",
                                               i % 2 == 0 ? "2" : "1");
                                  }),
                0);
    }
    // The value's byte; the whole file is read at 0.
    g_cut_before_read_at = 7;
    if (later) {
      PublishPendingForTesting();
    } else {
      written = Put(file, "s", "k", "2");
    }
    const DWORD code = GetLastError();
    EXPECT_EQ(g_cut_before_read_at, -1) << "the value's byte was not read";
    g_cut_before_read_at = -1;
    EXPECT_EQ(scratch::ReadBytes(file), "") << "what the other program left";
    const std::string shown = LossesShown();
    if (later) {
      EXPECT_NE(shown.find(file + " could not be written: another program "
                                  "changed it meanwhile.\n1 value"),
                std::string::npos)
          << shown;
    } else {
      EXPECT_FALSE(written);
      EXPECT_EQ(code, static_cast<DWORD>(ERROR_SHARING_VIOLATION))
          << "not the reason of a cut file ("
          << static_cast<DWORD>(ERROR_WRITE_PROTECT) << ": an earlier call's)";
      EXPECT_EQ(shown, "") << "a write reported failed is not lost too";
    }
    DropProfileCacheForTesting();
  }
}

// Runs call; one still running after ten seconds waits in the open of the
// FIFO `fifo` for a writer that never comes: the FIFO is then opened for
// writing, so that it returns. Whether it had to be.
template <typename Call>
bool WaitedForAWriter(const std::string& fifo, Call call) {
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  int writer = -1;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!returned.wait_for(lock, std::chrono::seconds(10),
                           [&] { return done; })) {
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    }
  });
  call();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  returned.notify_one();
  watchdog.join();
  if (writer >= 0) close(writer);
  return writer >= 0;
}

// A settings path that names no settings file: a folder (however it is
// named), a FIFO, or a file past what the engine reads (positions in its
// text are 32-bit: from 1 GiB on). A read gives the default as from a file
// that cannot be read, quotes kept, and leaves the last error as it was; a
// write fails with the reason and changes nothing. No call waits for the
// writer of a FIFO, nor reads a byte of the file too large.
TEST_F(Engine, APathThatNamesNoSettingsFileFailsAtOnce) {
  const struct {
    const char* name;
    int (*make)(const char* path);
    const char* asked;  // after the path made
    DWORD write_error;
  } kCases[] = {
      {"a folder", [](const char* path) { return mkdir(path, 0755); }, "",
       ERROR_ACCESS_DENIED},
      {"a folder, a separator after its name",
       [](const char* path) { return mkdir(path, 0755); }, "/",
       ERROR_ACCESS_DENIED},
      {"a FIFO", [](const char* path) { return mkfifo(path, 0644); }, "",
       ERROR_INVALID_PARAMETER},
      {"a sparse file of 1 GiB",
       [](const char* path) {
         const int fd = open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
         const int cut = fd >= 0 ? ftruncate(fd, off_t{1} << 30) : -1;
         if (fd >= 0) close(fd);
         return cut;
       },
       "", ERROR_FILE_TOO_LARGE},
  };
  const DWORD kEarlier = ERROR_WRITE_FAULT;  // an earlier call's reason
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string made = In("no-settings");
    ASSERT_EQ(c.make(made.c_str()), 0) << strerror(errno);
    struct stat before;
    ASSERT_EQ(lstat(made.c_str(), &before), 0);
    const std::string path = made + c.asked;
    std::string read;
    DWORD read_error = 0, write_error = 0;
    bool written = true;
    EXPECT_FALSE(WaitedForAWriter(made, [&] {
      SetLastError(kEarlier);
      read = Get(path, "s", "k", "\"d\"");
      read_error = GetLastError();
      written = Put(path, "s", "k", "v");
      write_error = GetLastError();
    })) << "a call waited for the FIFO's writer";
    EXPECT_EQ(read, "\"d\"");
    EXPECT_EQ(read_error, kEarlier);
    EXPECT_FALSE(written);
    EXPECT_EQ(write_error, c.write_error);
    struct stat after;
    ASSERT_EQ(lstat(made.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_blocks, before.st_blocks) << "room taken in it";
    EXPECT_EQ(remove(made.c_str()), 0);
  }
}

// A FIFO that another program puts in the file's place between the
// engine's look at the path and its open: neither a read nor a write
// waits for the FIFO's writer, and both fail as at a FIFO found there.
TEST_F(Engine, AFifoPutInTheFilesPlaceBeforeTheOpenHoldsNoCall) {
  const std::string file = In("replaced-by-fifo.ini");
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "a write" : "a read");
    scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
    g_fifo_before_open = file;
    std::string read;
    bool written = true;
    EXPECT_FALSE(WaitedForAWriter(file, [&] {
      if (writing) {
        written = Put(file, "s", "k", "2");
      } else {
        read = Get(file, "s", "k", "\"d\"");
      }
    })) << "the call waited for the FIFO's writer";
    EXPECT_TRUE(g_fifo_before_open.empty()) << "the file was not opened";
    g_fifo_before_open.clear();
    if (writing) {
      EXPECT_FALSE(written);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    } else {
      EXPECT_EQ(read, "\"d\"");
    }
    ASSERT_EQ(remove(file.c_str()), 0);
  }
}

// A lease another program holds on the file (here, this test) is waited
// for, as a plain open waits: the read gives the value once the holder,
// told by SIGIO, gives the lease up.
int g_leased = -1;

TEST_F(Engine, AReadWaitsForALeaseToBeGivenUp) {
  const std::string file = In("leased.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
  g_leased = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(g_leased, 0);
  if (fcntl(g_leased, F_SETLEASE, F_WRLCK) != 0) {
    close(g_leased);
    GTEST_SKIP() << "no lease on this file system: " << strerror(errno);
  }
  struct sigaction told = {}, before;
  told.sa_handler = [](int) { fcntl(g_leased, F_SETLEASE, F_UNLCK); };
  ASSERT_EQ(sigaction(SIGIO, &told, &before), 0);
  EXPECT_EQ(Get(file, "s", "k"), "1");
  sigaction(SIGIO, &before, nullptr);
  close(g_leased);
}

// While a write is pending, another program puts a FIFO in the file's
// place: the publication opens it without waiting for a writer and fails,
// and the loss gives the reason a FIFO is refused with, as a call that
// finds one at the path does, not a folder's.
TEST_F(Engine, AFifoInTheFilesPlaceLosesTheWritesForAFifosReason) {
  const std::string file = In("swapped.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
  ASSERT_TRUE(Put(file, "s", "a", "1"));  // published at once
  std::string key;
  ASSERT_GE(UntilOneIsPending(file,
                              [&](int i) {
                                key = "b" + std::to_string(i);
                                return Put(file, "s", key.c_str(), "2");
                              }),
            0);
  const std::string fifo = In("swapped.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(rename(fifo.c_str(), file.c_str()), 0);
  bool published = true;
  EXPECT_FALSE(
      WaitedForAWriter(file, [&] { published = held_files::PublishAll(); }));
  EXPECT_FALSE(published);
  const std::string shown = LossesShown();
  EXPECT_NE(shown.find(file + " could not be written: Invalid argument"),
            std::string::npos)
      << shown;
  EXPECT_FALSE(Put(file, "s", "c", "3"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Another program's change, carried from the file a renewal of ours
// replaced and pending, is lost with our writes when the next publication
// fails: the box tells it as theirs, not as a value we wrote.
TEST_F(Engine, ACarriedChangeLostLaterIsToldAsTheirs) {
  const std::string file = In("carried-lost.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
  const int theirs = open(file.c_str(), O_RDWR);  // before our renewals
  ASSERT_GE(theirs, 0);
  ASSERT_TRUE(Put(file, "s", "a", "1"));  // renewed, at once
  g_change_at_rename = "[s]\r\nk=theirs\r\n[t]\r\nx=1\r\n";
  g_change_at_rename_fd = theirs;
  ASSERT_TRUE(Put(file, "s", "b", "2"));
  // Renewed again, at once or now: their change is taken, and pending.
  if (g_change_at_rename_fd >= 0) PublishPendingForTesting();
  ASSERT_EQ(g_change_at_rename_fd, -1) << "not renewed again";
  ASSERT_EQ(scratch::BytesOnDisk(file).find("k=theirs"), std::string::npos)
      << "their change was published already";
  const std::string fifo = In("carried-lost.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(rename(fifo.c_str(), file.c_str()), 0);
  bool published = true;
  EXPECT_FALSE(
      WaitedForAWriter(file, [&] { published = held_files::PublishAll(); }));
  EXPECT_FALSE(published);
  const std::string shown = LossesShown();
  EXPECT_NE(shown.find(file + " could not be written: Invalid argument.\n1 "
                              "change another program made to it was lost."),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("value"), std::string::npos) << shown;
  close(theirs);
}

// The file is removed while a write is pending, and the next write is
// large enough to be published at once: its publication makes the file
// anew with both. When the file made anew then cannot be read back, that
// write is reported failed, but nothing is recorded lost (the file holds
// every write), so the file takes writes again.
//
// The clock is held: past the quiet interval, the engine's look would make
// the file anew with the pending write alone (sound too, another path).
TEST_F(Engine, AFileMadeAnewThatCannotBeReadLosesNothing) {
  // Past what the engine lets wait: 1 MiB.
  const std::string large((1 << 20) + 1, 'v');
  const std::string file = In("removed.ini");
  ASSERT_TRUE(Put(file, "s", "a", "1"));  // made
  ASSERT_TRUE(Put(file, "s", "b", "2"));  // held, published at once
  bool written = true;
  int pending = -1;
  {
    const ClockHeld held;
    pending = UntilOneIsPending(file, [&](int i) {
      return Put(file, "s", "c", std::to_string(i).c_str());
    });
    ASSERT_GE(pending, 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
    g_reads_fail = ReadsFail::kAll;
    written = Put(file, "s", "d", large.c_str());
    g_reads_fail = ReadsFail::kNone;
  }
  EXPECT_FALSE(written);
  const std::string made =
      "[s]\r\nc=" + std::to_string(pending) + "\r\nd=" + large + "\r\n";
  const std::string on_disk = scratch::ReadBytes(file);
  EXPECT_TRUE(on_disk == made) << on_disk.substr(0, 40);
  EXPECT_TRUE(Put(file, "s", "e", "5")) << "the file refuses writes";
  EXPECT_TRUE(scratch::ReadBytes(file) == made + "e=5\r\n");
}

// A file with another hard link is written in place; a line another program
// appends meanwhile (here, while the old bytes are read) stays.
TEST_F(Engine, ALineAppendedWhileWeWriteInPlaceSurvives) {
  const std::string file = In("linked.ini");
  const std::string second = In("second.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
  ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
  ASSERT_EQ(Get(file, "s", "k"), "1");  // held; its publication reads again
  g_grow_while_read = file;
  ASSERT_TRUE(Put(file, "s", "k", "a longer value"));  // in place, at once
  EXPECT_TRUE(g_grow_while_read.empty()) << "the file was not read";
  EXPECT_EQ(scratch::ReadBytes(second),
            "[s]\r\nk=a longer value\r\n[t]\r\nx=1\r\n" +
                std::string(kOtherProgramsLine));
}

// A file with another hard link is written in place; another program that
// takes no lock saves it in place (the same length, or longer) while we
// read its old bytes. Written over, their save would be undone unseen: the
// file is read again and our write made on what they saved.
TEST_F(Engine, AFileSavedWhileWeWriteInPlaceKeepsTheirBytes) {
  const std::string before =
      "[s]\r\nk=1\r\n[filler]\r\nline=of the file's own, past the last "
      "bytes we note\r\n[t]\r\nx=1\r\n";
  const struct {
    const char* name;
    const char* their_x;
  } kCases[] = {{"the same length", "2"}, {"longer", "22"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = In("saved-in-place.ini");
    const std::string second = In("saved-in-place-second.ini");
    unlink(second.c_str());
    scratch::WriteBytes(file, before);
    ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
    ASSERT_TRUE(WrittenAnHourAgo(file));  // a change now shows in its time
    DropProfileCacheForTesting();
    ASSERT_EQ(Get(file, "t", "x"), "1");  // held: read before the write
    std::string theirs = before;
    theirs.replace(theirs.rfind("x=1"), 3, std::string("x=") + c.their_x);
    g_save_after_read = file;
    g_saved_after_read = theirs;
    const bool written = Put(file, "s", "k", "a longer value");  // in place
    const bool saved = g_save_after_read.empty();
    g_save_after_read.clear();
    ASSERT_TRUE(saved) << "the old bytes were not read";
    EXPECT_TRUE(written);
    std::string after = theirs;
    after.replace(after.find("k=1"), 3, "k=a longer value");
    EXPECT_EQ(scratch::ReadBytes(second), after) << "their save was undone";
    EXPECT_EQ(LossesShown(), "");
    EXPECT_EQ(Get(file, "t", "x"), c.their_x);
  }
}

// Another program's change right after one of our publications, of the same
// length and within the same tick of the file system's clock: seen before
// our next publication, which lands on it.
TEST_F(Engine, AChangeOfTheSameLengthRightAfterOurPublicationIsSeen) {
  const std::string file = In("racy.ini");
  for (int trial = 0; trial < 40; ++trial) {
    // Half the trials with times only to the tick, where only the content
    // can tell.
    g_coarse_times = trial % 2 == 1;
    scratch::WriteBytes(file, "[s]\r\nk=1\r\nj=aaaa\r\n");
    DropProfileCacheForTesting();
    ASSERT_TRUE(Put(file, "s", "k", "2"));  // published at once
    // At once, in place, the same size: the same times but for our mark.
    const int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "bbbb", 4, 12), 4);  // over "aaaa"
    close(fd);
    WaitOutTheCheckInterval();
    // A value of another length: the file is written whole, from what the
    // engine holds.
    ASSERT_TRUE(Put(file, "s", "k", "33"));
    PublishPendingForTesting();
    g_coarse_times = false;
    ASSERT_EQ(scratch::ReadBytes(file), "[s]\r\nk=33\r\nj=bbbb\r\n")
        << "trial " << trial;
  }
}

// A value another program changed before our write of it, while the engine
// still held the file as it was: our write is made, not taken for done.
TEST_F(Engine, AValueChangedBeforeOurWriteOfItIsWritten) {
  const std::string file = In("before-ours.ini");
  for (int trial = 0; trial < 20; ++trial) {
    scratch::WriteBytes(file, "[s]\r\nk=ours\r\n");
    DropProfileCacheForTesting();
    ASSERT_TRUE(Put(file, "s", "j", "x"));  // held for writing from now on
    WriteBehind(file, "[s]\r\nk=that\r\nj=x\r\n");
    ASSERT_TRUE(Put(file, "s", "k", "ours"));  // the engine still holds ours
    PublishPendingForTesting();
    ASSERT_EQ(scratch::ReadBytes(file), "[s]\r\nk=ours\r\nj=x\r\n")
        << "trial " << trial;
  }
}

// With writes pending, another program writes the file anew: the first
// call after the interval reads what it wrote, with our writes on it.
TEST_F(Engine, AChangeIsSeenByTheFirstCallAfterTheInterval) {
  const std::string file = In("stale.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(Put(file, "s", "a", "1"));  // published at once
  const auto took = std::chrono::steady_clock::now() - started;
  const int pending = UntilOneIsPending(file, [&](int i) {
    return Put(file, "s", "b", std::to_string(i).c_str());
  });
  ASSERT_GE(pending, 0);
  WriteBehind(file, "[s]\r\nk=theirs, longer\r\na=1\r\n");
  // The interval is four times what the last publication took, at least a
  // millisecond: longer under a sanitizer or a loaded machine, so the wait
  // is five times what the publishing call took, and never under 100 ms.
  std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(
      std::chrono::milliseconds(100), 5 * took));
  EXPECT_EQ(Get(file, "s", "k"), "theirs, longer");
  EXPECT_EQ(Get(file, "s", "b"), std::to_string(pending));
  EXPECT_EQ(scratch::ReadBytes(file), "[s]\r\nk=theirs, longer\r\na=1\r\nb=" +
                                          std::to_string(pending) + "\r\n");
}

// More files than are held: the one used longest ago gives way, and its
// pending write is published as it goes, not dropped. (Where the machine
// is slow enough for the write to fall due first, it is published anyway.)
TEST_F(Engine, AFileThatGivesWayToAnotherLosesNoWrite) {
  const std::string file = In("giving-way.ini");
  std::vector<std::string> others;
  for (size_t i = 0; i < held_files::kHeldAtMost; ++i) {
    others.push_back(In("other" + std::to_string(i) + ".ini"));
    scratch::WriteBytes(others[i], "[s]\r\nk=" + std::to_string(i) + "\r\n");
  }
  scratch::WriteBytes(file, "[s]\r\n");
  for (size_t i = 1; i < others.size(); ++i) Get(others[i], "s", "k");
  ASSERT_TRUE(Put(file, "s", "a", "1"));  // published at once
  ASSERT_TRUE(Put(file, "s", "b", "2"));  // pending
  for (size_t i = 1; i < others.size(); ++i) Get(others[i], "s", "k");
  EXPECT_EQ(Get(others[0], "s", "k"), "0");  // one too many: the file goes
  EXPECT_EQ(scratch::ReadBytes(file), "[s]\r\na=1\r\nb=2\r\n");
}

}  // namespace

// Writes lost in the parent are the parent's to report: a child forked
// afterwards, which lost nothing, shows no box for them and ends with the
// status it gives, while the parent still reports them, once.
TEST_F(Engine, AForkedChildDoesNotReportItsParentsLosses) {
  const std::string file = In("lost-before-fork.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
  ASSERT_TRUE(Put(file, "s", "a", "1"));  // published at once
  ASSERT_GE(UntilOneIsPending(
                file,
                [&](int i) {
                  return Put(file, "s", ("b" + std::to_string(i)).c_str(), "2");
                }),
            0);
  g_half_appends = true;
  EXPECT_FALSE(held_files::PublishAll());
  g_half_appends = false;
  // Before the parent shows them, and after.
  for (const bool shown_before : {false, true}) {
    SCOPED_TRACE(shown_before ? "shown before the fork" : "not shown yet");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int nothing = open("/dev/null", O_RDWR);
      dup2(nothing, STDIN_FILENO);
      dup2(nothing, STDOUT_FILENO);
      dup2(nothing, STDERR_FILENO);
      _exit(held_files::FinishProcess(0));
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended with " << status;
    const std::string shown = LossesShown();
    EXPECT_EQ(shown.find(file + " could not be written") != std::string::npos,
              !shown_before)
        << shown;
  }
}

// After the process has finished (main returned), an exit handler's writes
// are not left pending: nothing would publish them.
TEST_F(Engine, AWriteAfterTheProcessFinishedIsPublishedAtOnce) {
  const std::string file = In("after-finish.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const ClockHeld held;  // no interval ends
    const int status = held_files::FinishProcess(0);
    const bool written = Put(file, "s", "a", "1") && Put(file, "s", "b", "2");
    _exit(status == 0 && written ? 0 : 1);  // no exit handler runs
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child ended with " << status;
  EXPECT_EQ(scratch::BytesOnDisk(file), "[s]\r\nk=1\r\na=1\r\nb=2\r\n");
}

// A file gives way to another while another program changes the file our
// renewal replaced: its publication carries the change, and, as it renews
// the file, a second change to the old file is carried too, pending after
// it. That one is published before the file goes, not lost, and the file
// takes writes afterwards.
//
// The clock is held, so that the file's publication is the one made as it
// gives way: past the quiet interval, it is made before, as any due.
TEST_F(Engine, AChangeCarriedAsTheFileGivesWayIsPublished) {
  const std::string file = In("giving-way.ini");
  std::vector<std::string> others;
  for (size_t i = 0; i < held_files::kHeldAtMost; ++i) {
    others.push_back(In("giving-way-other" + std::to_string(i) + ".ini"));
    scratch::WriteBytes(others[i], "[s]\r\nk=1\r\n");
  }
  for (size_t i = 1; i < others.size(); ++i) Get(others[i], "s", "k");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
  const int theirs = open(file.c_str(), O_RDWR);  // before our renewal
  ASSERT_GE(theirs, 0);
  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  {
    const ClockHeld held;
    ASSERT_TRUE(Put(file, "s", "a", "1"));  // renewed, at once
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    ASSERT_NE(before.st_ino, after.st_ino) << "not renewed";
    for (size_t i = 1; i < others.size(); ++i) Get(others[i], "s", "k");
    ChangeOpenFile(theirs, "[s]\r\nk=theirs\r\n[t]\r\nx=1\r\n");
    g_change_at_rename = "[s]\r\nk=theirs\r\n[t]\r\nx=22\r\n";
    g_change_at_rename_fd = theirs;
    EXPECT_EQ(Get(others[0], "s", "k"), "1");  // one too many: the file goes
  }
  EXPECT_EQ(g_change_at_rename_fd, -1) << "not renewed";
  g_change_at_rename_fd = -1;
  close(theirs);
  EXPECT_EQ(LossesShown(), "");
  EXPECT_EQ(scratch::BytesOnDisk(file),
            "[s]\r\nk=theirs\r\na=1\r\n[t]\r\nx=22\r\n");
  EXPECT_TRUE(Put(file, "s", "b", "2")) << "the file refuses writes";
}

// Our write's publication carries another program's change to the file our
// renewal replaced, and then fails (the disk takes half of the append).
// Our write is reported failed; their change, carried and not published,
// is recorded lost as theirs, not dropped with our write unseen. Our write
// deletes a key the file lacks, one long enough to be published at once.
//
// The clock is held, so that the change is carried by our write's
// publication: past the quiet interval, it is carried before, as any due.
TEST_F(Engine, AChangeCarriedByAFailedWriteIsReportedLost) {
  const std::string long_key((1 << 20) + 1, 'k');  // past what may wait
  const std::string original = "[s]\r\nk=1\r\n[t]\r\nx=1\r\n";
  const std::string file = In("carried.ini");
  scratch::WriteBytes(file, original);
  const int theirs = open(file.c_str(), O_RDWR);  // before our renewal
  ASSERT_GE(theirs, 0);
  bool wrote = true;
  {
    const ClockHeld held;
    ASSERT_TRUE(Put(file, "s", "a", "1"));  // renewed, at once
    // Not lines appended alone: carried key by key.
    ChangeOpenFile(theirs, "; note\r\n" + original + "y=theirs\r\n");
    g_half_appends = true;
    wrote = Put(file, "s", long_key.c_str(), nullptr);
    g_half_appends = false;
  }
  close(theirs);
  EXPECT_FALSE(wrote);
  const std::string shown = LossesShown();
  EXPECT_NE(shown.find(file + " could not be written: No space left"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("1 change another program made to it was lost."),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("value"), std::string::npos) << shown;
}

// More losses than the record keeps: the last one kept stands for those
// after it. One already shown is not shown again, counted with a later
// loss under its own path: the later one is shown for itself.
TEST_F(Engine, ALossShownIsNotCountedAgainWithALaterOne) {
  const auto lose = [&](const std::string& file) {
    WriteBehind(file, "[s]\r\nk=1\r\n");    // the record kept
    ASSERT_TRUE(Put(file, "s", "a", "1"));  // published at once
    ASSERT_GE(UntilOneIsPending(file,
                                [&](int i) {
                                  return Put(file, "s",
                                             ("b" + std::to_string(i)).c_str(),
                                             "2");
                                }),
              0);
    g_half_appends = true;
    EXPECT_FALSE(held_files::PublishAll());
    g_half_appends = false;
  };
  // Past any record of a few.
  for (int i = 0; i < 64; ++i) lose(In("lost" + std::to_string(i) + ".ini"));
  LossesShown();
  const std::string last = In("lost-last.ini");
  lose(last);
  const std::string shown = LossesShown();
  EXPECT_EQ(shown.find("lost1"), std::string::npos) << shown;
  EXPECT_NE(shown.find(last + " could not be written: No space left"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\n1 value written to it before was lost."),
            std::string::npos)
      << shown;
}
