// The settings files that the engine holds in memory between calls, so that
// a run of many calls reads each file once.
//
// A file is known by its device and inode, so two spellings of one path are
// one file; a file published anew goes where the path of that call says. One
// that is held is checked against its path (stat(2)) at most once a
// millisecond, since a stat costs more than the rest of a call: a change by
// another program is seen within that time. A file whose inode, size or times
// changed is read afresh; so is one read under another code page. A forked
// child starts with nothing held.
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
  int64_t written_at = 0;  // our last write whose times we have not seen
  UINT code_page = 0;      // the code page its text was split by
  std::string path;        // the spelling it was last asked for by
  int64_t checked_at = 0;
  unsigned long last_use = 0;

  ~HeldFile();
};

// The file at path, read afresh when it changed since it was last seen;
// with for_writing, also open for writing (file.fd). Null, with errno set,
// when path names no regular file that can be read (or written).
HeldFile* Hold(const char* path, bool for_writing);

// After a write of ours that the file on disk now holds and the image has
// taken; `renewed` when a new file took the old one's place. The new times
// of a file written in place are learned at the next check if it comes
// within 100 ms (a run of calls); after a longer pause they cannot be told
// from another program's, and the file is read afresh.
void Wrote(HeldFile* held, bool renewed);

// Reads the file afresh next time.
void Forget(HeldFile* held);
void ForgetAll();

}  // namespace profile_cache

#endif  // QUILLMOOR_PLATFORM_PROFILE_CACHE_H_
