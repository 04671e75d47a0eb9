// The lock a publication takes: it waits for another program that holds a
// lock on any of the file's bytes, keeps such a program out while held,
// and touches none of the file's bytes.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "support/scratch.h"

namespace {

int64_t NowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Another program's POSIX lock (fcntl F_SETLK), on `length` bytes from 0
// (0: the whole file).
bool PosixLock(int fd, short type, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = length;
  return fcntl(fd, F_SETLK, &lock) == 0;
}

TEST(FileLock, WaitsForAnotherProgramsLockAndKeepsItOut) {
  const std::string path = scratch::Path("locked.ini");
  const std::string bytes = "[s]\r\nk=v\r\n";
  scratch::WriteBytes(path, bytes);
  for (const off_t length : {off_t{0}, off_t{3}}) {
    SCOPED_TRACE(length == 0 ? "the whole file" : "its first bytes");
    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Another program: locks the file for its change, until told.
      const int fd = open(path.c_str(), O_RDWR);
      char c;
      if (fd < 0 || !PosixLock(fd, F_WRLCK, length) ||
          write(locked[1], "x", 1) != 1 || read(release[0], &c, 1) != 1) {
        _exit(1);
      }
      usleep(100000);  // still changing the file a while
      PosixLock(fd, F_UNLCK, length);
      _exit(0);
    }
    char c;
    ASSERT_EQ(read(locked[0], &c, 1), 1);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(release[1], "x", 1), 1);
    const int64_t asked = NowNs();
    ASSERT_EQ(file_lock::Lock(fd), file_lock::Locked::kYes);
    EXPECT_GE(NowNs() - asked, 50000000)
        << "the lock did not wait for the other program's";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Held, it keeps another program's lock out, a read lock included.
    const int other = open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    const pid_t prober = fork();
    ASSERT_GE(prober, 0);
    if (prober == 0) {
      _exit(PosixLock(other, F_RDLCK, length) ? 1 : 0);
    }
    ASSERT_EQ(waitpid(prober, &status, 0), prober);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "another program got a lock while ours was held";
    file_lock::Unlock(fd);
    EXPECT_TRUE(PosixLock(other, F_WRLCK, length)) << "ours was not let go";
    close(other);
    close(fd);
    for (int end : {locked[0], locked[1], release[0], release[1]}) close(end);
  }
  EXPECT_EQ(scratch::ReadBytes(path), bytes) << "the lock changed the file";
}

}  // namespace
