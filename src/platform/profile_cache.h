// The settings files that the engine holds in memory between calls, so that
// a run of many calls reads each file once; the lock under which it writes
// them; and when the writes it holds are published (pending_writes.h). The
// engine is single-threaded: nothing here is guarded against a second
// thread.
//
// A file is known by its device and inode, so two spellings of one path are
// one file; a file renewed goes where the path of that call says. A file
// whose inode, size or times changed is read afresh; so is one read under
// another code page. A forked child starts with nothing held.
//
// Reading trusts a held file for a millisecond at most after it was last
// checked against its path (stat(2) costs more than the rest of a call): a
// change by another program is seen within that time.
//
// Writing: a write takes the file's writer lock (file_lock.h), which every
// process of ours takes before it writes, and looks at the file on disk
// under it, so that it is planned on the file as it is. The write is taken
// into the held image and left pending, the lock kept, and published with
// the writes that follow it, at most once per interval: kFloorNs, or
// kCostShare times what the last publication of the file took, whichever
// is longer (a write after a quiet interval is published at once, so that
// a lone write's result is what the disk made of it), or sooner once what
// is pending passes kPendingFloorBytes or a quarter of the file. Whatever is
// pending is published, and the lock let go, at the first call after its
// interval; and at once before our layer waits for the user (a dialog or a
// message box), at exit, before a fork, when a call names a file that is not
// held (it may be one of these under a name we cannot tell is the same) or one
// under another code page, and when another process of ours waits for the
// lock (looked at once in kWaitersEveryNs at most). The engine's own reads
// see what is pending; any other process sees the file as the last
// publication left it: while a run writes, at most an interval (and the
// time of one call) old. Another process of ours that waits for the lock
// gets it within about kWaitersEveryNs and one publication.
//
// At its publication the file is looked at again: a change that another
// program made without our lock (no program but ours takes it) is taken,
// and the pending writes are planned again on the file as it left it, so
// that its lines are never overwritten, moved or cut. What can still race
// is another program's change in place (not at the file's end) between that
// look and our write: the time of one write(2), or of writing a renewed
// file.
#ifndef QUILLMOOR_PLATFORM_PROFILE_CACHE_H_
#define QUILLMOOR_PLATFORM_PROFILE_CACHE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "platform/atomic_file.h"
#include "platform/pending_writes.h"
#include "platform/profile_format.h"
#include "platform/win32.h"

namespace profile_cache {

constexpr int64_t kFloorNs = 1000000;
constexpr int64_t kCostShare = 4;
// Pending writes are published, whatever the interval, once their log and
// bytes pass a quarter of the file's size or this, whichever is larger.
constexpr size_t kPendingFloorBytes = 1 << 20;
constexpr int64_t kWaitersEveryNs = 1000000;

struct HeldFile {
  std::unique_ptr<profile_format::Image> image;
  // Its fd is -1 until a write asks for the file; with what we know of the
  // file on disk.
  atomic_file::File file;
  UINT code_page = 0;       // the code page its text was split by
  std::string path;         // the spelling it was last asked for by
  uint64_t checked_at = 0;  // by the clock that times reading's trust
  unsigned long last_use = 0;
  bool locked = false;  // we hold its writer lock (or it takes none)
  pending_writes::Pending pending;
  int64_t due_ns = 0;  // the next publication may be made from then on
};

// Called at the start of every call of the engine: publishes what is due,
// and lets in another process of ours that waits.
void Tick();

// The file at path for reading, read afresh when it changed since it was
// last seen. Null, with errno set, when path names no regular file that can
// be read.
const HeldFile* HoldForReading(const char* path);

// The file at path open for writing (file.fd) and locked: while it has
// writes pending, at once; else checked against the disk under the lock
// and read afresh when it changed. Null, with errno set, when path names no
// regular file that can be written.
HeldFile* HoldForWriting(const char* path);

// After a write was taken into held (pending_writes::Take): publishes it at
// once when `at_once` or when the file's interval is over. False, with the
// write taken back (the others pending kept), when that publication fails.
bool Taken(HeldFile* held, bool at_once);
// Lets go of the lock of a file that has nothing pending.
void Idle(HeldFile* held);

// Publishes every pending write of every held file now.
void PublishAll();

// Publishes what is pending, and forgets every held file: the next call
// reads from disk.
void ForgetAll();

}  // namespace profile_cache

#endif  // QUILLMOOR_PLATFORM_PROFILE_CACHE_H_
