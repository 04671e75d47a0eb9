// The lock under which our processes write a settings file, and how one
// that waits for it makes that known to the one that holds it.
//
// Both are open-file-description locks (fcntl(2) F_OFD_SETLK) on single
// bytes far past the end of any settings file, so that they never touch
// its bytes: the writer's byte, held exclusively by the one process that
// may write; and the waiting byte, which a process that finds the writer's
// byte taken holds shared while it waits for it. The holder looks at the
// waiting byte (Waiting) and, when someone waits, lets go and lets them in
// (LetIn) before it takes the lock again. A lock goes with the open file
// description: a descriptor that a forked child inherits shares it, and
// closing it in the child releases nothing. Another program that locks the
// whole file with fcntl(2) keeps us out until it lets go.
#ifndef QUILLMOOR_PLATFORM_FILE_LOCK_H_
#define QUILLMOOR_PLATFORM_FILE_LOCK_H_

#include <stdint.h>

namespace file_lock {

enum class Taken {
  kLocked,
  kNoLocks,  // the file system takes no locks: written without, as before
  kFailed,   // errno says why
};

// Takes the writer's byte of the open file fd, waiting as long as another
// process holds it (shown on the waiting byte meanwhile).
Taken Lock(int fd);
void Unlock(int fd);

// Whether another process waits for the lock that fd holds: one call of
// fcntl(2), about 0.3 microseconds.
bool Waiting(int fd);

// After Unlock: waits until a process that was waiting holds the lock, or
// none waits any more, for at most kLetInNs; so that the one that let go
// does not take the lock again first.
constexpr int64_t kLetInNs = 50000000;
void LetIn(int fd);

}  // namespace file_lock

#endif  // QUILLMOOR_PLATFORM_FILE_LOCK_H_
