// The writer's lock of a settings file: see file_lock.h.
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "platform/file_lock.h"

namespace file_lock {
namespace {

// Far past any settings file (they are held below 1 GiB), and within the
// offsets every file system's locks take.
constexpr off_t kWriterByte = off_t{1} << 40;
constexpr off_t kWaitingByte = kWriterByte + 1;

struct flock Byte(short type, off_t at) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  return lock;
}

// F_OFD_SETLK or F_OFD_SETLKW, again when a signal comes between.
int Set(int fd, int command, short type, off_t at) {
  struct flock lock = Byte(type, at);
  int result;
  do {
    result = fcntl(fd, command, &lock);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Whether another open file holds `at` in a way that keeps `type` out.
bool HeldByAnother(int fd, short type, off_t at) {
  struct flock lock = Byte(type, at);
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool NoLocksHere(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS ||
         error == EINVAL;
}

int64_t NowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

Taken Lock(int fd) {
  if (Set(fd, F_OFD_SETLK, F_WRLCK, kWriterByte) == 0) return Taken::kLocked;
  if (NoLocksHere(errno)) return Taken::kNoLocks;
  if (errno != EAGAIN && errno != EACCES) return Taken::kFailed;
  // Taken: wait for it, seen waiting.
  if (Set(fd, F_OFD_SETLKW, F_RDLCK, kWaitingByte) != 0) {
    return Taken::kFailed;
  }
  const int locked = Set(fd, F_OFD_SETLKW, F_WRLCK, kWriterByte);
  const int error = errno;
  Set(fd, F_OFD_SETLK, F_UNLCK, kWaitingByte);
  errno = error;
  return locked == 0 ? Taken::kLocked : Taken::kFailed;
}

void Unlock(int fd) { Set(fd, F_OFD_SETLK, F_UNLCK, kWriterByte); }

bool Waiting(int fd) { return HeldByAnother(fd, F_WRLCK, kWaitingByte); }

void LetIn(int fd) {
  const int64_t until = NowNs() + kLetInNs;
  while (Waiting(fd) && !HeldByAnother(fd, F_WRLCK, kWriterByte) &&
         NowNs() < until) {
    const struct timespec pause = {0, 20000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace file_lock
