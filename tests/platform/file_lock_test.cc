// The writer's lock among our processes: a process that waits for it is
// seen waiting, and let in before the holder takes it again; the lock
// touches none of the file's bytes.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "support/scratch.h"

namespace {

bool WaitUntil(bool (*condition)(int), int fd, int seconds) {
  for (int i = 0; i < seconds * 1000; ++i) {
    if (condition(fd)) return true;
    usleep(1000);
  }
  return false;
}

TEST(FileLock, AProcessThatWaitsIsSeenAndLetIn) {
  const std::string path = scratch::Path("locked.ini");
  const std::string bytes = "[s]\r\nk=v\r\n";
  scratch::WriteBytes(path, bytes);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(file_lock::Lock(fd), file_lock::Taken::kLocked);
  EXPECT_FALSE(file_lock::Waiting(fd)) << "no one waits yet";

  int took[2];
  ASSERT_EQ(pipe(took), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process of ours: its own open file, which waits.
    const int own = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0 || file_lock::Lock(own) != file_lock::Taken::kLocked) {
      _exit(1);
    }
    if (write(took[1], "x", 1) != 1) _exit(1);
    usleep(100000);  // holds it a while
    file_lock::Unlock(own);
    _exit(0);
  }
  close(took[1]);
  EXPECT_TRUE(WaitUntil(file_lock::Waiting, fd, 10))
      << "the waiting process is not seen";
  file_lock::Unlock(fd);
  file_lock::LetIn(fd);
  // LetIn came back once the other process held the lock, or gave up.
  char c;
  EXPECT_EQ(read(took[0], &c, 1), 1) << "the waiting process never got in";
  EXPECT_FALSE(file_lock::Waiting(fd));
  // Taking it again waits for the other process to let go.
  EXPECT_EQ(file_lock::Lock(fd), file_lock::Taken::kLocked);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  file_lock::Unlock(fd);
  close(fd);
  close(took[0]);
  EXPECT_EQ(scratch::ReadBytes(path), bytes) << "the lock changed the file";
}

}  // namespace
