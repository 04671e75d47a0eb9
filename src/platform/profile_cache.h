// The settings files that the engine holds in memory between calls, so that
// a run of many calls reads each file once, and the lock under which it
// writes them. The engine is single-threaded: nothing here is guarded
// against a second thread.
//
// A file is known by its device and inode, so two spellings of one path are
// one file; a file renewed goes where the path of that call says. A file
// whose inode, size or times changed is read afresh; so is one read under
// another code page. A forked child starts with nothing held.
//
// Reading trusts a held file for a millisecond after it was last checked
// against its path (stat(2) costs more than the rest of a call): a change by
// another program is seen within that time. Writing trusts nothing: every
// write takes the file's advisory lock (flock(2)), which every process of
// ours takes before it writes, and checks the file on disk under it, so
// that it lands on the file as it is now. A program that writes without the
// lock can still race one write: between our check and our write.
#ifndef QUILLMOOR_PLATFORM_PROFILE_CACHE_H_
#define QUILLMOOR_PLATFORM_PROFILE_CACHE_H_

#include <stdint.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/atomic_file.h"
#include "platform/profile_format.h"
#include "platform/win32.h"

namespace profile_cache {

struct HeldFile {
  std::unique_ptr<profile_format::Image> image;
  atomic_file::File file;  // its fd is -1 until a write asks for the file

  // What the cache knows of the file on disk, besides its size (file.size).
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  struct timespec changed = {};
  UINT code_page = 0;  // the code page its text was split by
  std::string path;    // the spelling it was last asked for by
  int64_t checked_at = 0;
  unsigned long last_use = 0;
};

// The file at path for reading, read afresh when it changed since it was
// last seen. Null, with errno set, when path names no regular file that can
// be read.
const HeldFile* HoldForReading(const char* path);

// The file at path open for writing (file.fd) and locked, checked against
// the disk under the lock and read afresh when it changed. Null, with errno
// set, when path names no regular file that can be written. The lock goes
// with Unlock, with Forget, or when a renewed file replaces the locked one
// (whose descriptor is then closed).
// Lines another program is still appending (half written, as a write across
// a page boundary is seen) are taken only with take_unfinished_line.
HeldFile* HoldForWriting(const char* path, bool take_unfinished_line = false);
void Unlock(HeldFile* held);

// After a write of ours that the file on disk now holds and the image has
// taken, while the lock is held: learns the file's new times, so that only
// another program's change reads it afresh, and unlocks the file.
void Wrote(HeldFile* held);

// Reads the file afresh next time.
void Forget(HeldFile* held);
void ForgetAll();

}  // namespace profile_cache

#endif  // QUILLMOOR_PLATFORM_PROFILE_CACHE_H_
