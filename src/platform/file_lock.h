// The lock under which a settings file is looked at and written: an
// open-file-description lock (fcntl(2) F_OFD_SETLKW) on the whole file,
// taken for writing. It keeps out, and waits for, every other process that
// locks any byte of the file with fcntl(2): each run of ours, and another
// program that locks the file for its own change. A program that takes no
// lock is not kept out (atomic_file.h says what is left to race then).
//
// Calling sequence: Lock, then the look at the file and its writes, then
// Unlock. A lock goes with the open file description: closing another
// descriptor of the same file, or one a forked child inherited, releases
// nothing.
#ifndef QUILLMOOR_PLATFORM_FILE_LOCK_H_
#define QUILLMOOR_PLATFORM_FILE_LOCK_H_

namespace file_lock {

enum class Locked {
  kYes,
  kNoLocks,  // the file system takes no locks: the caller writes without
  kFailed,   // errno says why; nothing is locked
};

// Waits while another process holds a lock on any of the file's bytes.
// `shared`: a read lock, which only a writer keeps out.
Locked Lock(int fd, bool shared = false);
void Unlock(int fd);

}  // namespace file_lock

#endif  // QUILLMOOR_PLATFORM_FILE_LOCK_H_
