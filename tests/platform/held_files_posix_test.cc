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
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine_fixture.h"

// This program is linked with pread and open wrapped (see CMakeLists.txt),
// so that a test can change a file while the engine reads it, or right
// before or after the engine opens it for writing.
std::string g_grow_while_read;  // a file another program appends to
const char kOtherProgramsLine[] = "other=theirs\r\n";
enum class AtOpen { kNothing, kAppendBefore, kReplaceAfter };
AtOpen g_at_open = AtOpen::kNothing;

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __wrap_open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = va_arg(arguments, mode_t);
  va_end(arguments);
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
    // Another program's editor saves the file anew, with its line added.
    const std::string bytes = scratch::ReadBytes(path) + kOtherProgramsLine;
    const std::string other = std::string(path) + ".saved";
    FILE* file = fopen(other.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    rename(other.c_str(), path);
  }
  return fd;
}

extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t at);
extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t at) {
  const ssize_t got = __real_pread(fd, buffer, count, at);
  if (!g_grow_while_read.empty()) {
    FILE* file = fopen(g_grow_while_read.c_str(), "ab");
    fputs(kOtherProgramsLine, file);
    fclose(file);
    g_grow_while_read.clear();
  }
  return got;
}

namespace {

// Longer than the engine trusts a file it has checked.
void WaitOutTheCheckInterval() { usleep(5000); }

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

}  // namespace
