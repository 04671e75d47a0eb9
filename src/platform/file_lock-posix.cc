// The lock of a settings file: see file_lock.h.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/file_lock.h"

namespace file_lock {
namespace {

// F_OFD_SETLK or F_OFD_SETLKW over the whole file, again when a signal comes
// between.
int Set(int fd, int command, short type) {
  struct flock lock = {};  // from byte 0 to the end, however far it grows
  lock.l_type = type;
  int result;
  do {
    result = fcntl(fd, command, &lock);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

Locked Lock(int fd, bool shared) {
  if (Set(fd, F_OFD_SETLKW, shared ? F_RDLCK : F_WRLCK) == 0) {
    return Locked::kYes;
  }
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS ||
      errno == EINVAL) {
    return Locked::kNoLocks;
  }
  return Locked::kFailed;
}

void Unlock(int fd) { Set(fd, F_OFD_SETLK, F_UNLCK); }

}  // namespace file_lock
