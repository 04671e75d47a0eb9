// The settings files the engine holds in memory between calls, so that a
// run of many calls reads each file once, and the writes it has taken and
// not yet published. The engine runs on one thread, as the system does:
// nothing here is guarded against a second.
//
// Holding: a file is known by its device and inode, so two spellings of one
// path are one file. A file read under another code page is read again.
// At most kHeldAtMost are held; the one used longest ago goes first. A
// forked child starts with nothing held, and no loss of its parent's to
// report.
//
// Looking: a held file is looked at on disk at the first call after its
// interval, which is kLookEveryNs, or kCostShare times what its last look
// and publication took, whichever is longer. A change by another program
// shows in the file's identity, size or times; where its times cannot
// tell (a file changed within its file system's clock tick before we
// looked) the file is read again at the next look anyway. A changed file
// is read afresh, and the writes pending for it are planned again on it
// from their log (even a write that found its value there already), so
// that they land on the file as the other program left it (where it
// refuses one, settings_text.h, the publication fails). So a read is never
// staler than one interval.
//
// Publishing: a write is taken into the held text at once and reported
// TRUE once the room its publication needs is reserved (atomic_file.h). It
// is published with the writes that follow it, at its file's next look, or
// sooner:
//  - at once when it is the first after a quiet interval, or when the file
//    system reserves no room (the disk's answer is then the write's);
//  - once the file's pending writes pass a quarter of its size, or
//    kPendingFloorBytes;
//  - for every held file before our layer waits for the user (a dialog or
//    a message box), at exit, and before a fork.
// A publication takes the file's lock (file_lock.h) and looks at the file
// under it first. Where the file system takes no locks, the run says so on
// standard error, once a file, and writes without.
//
// A renewal replaces the file by a new one (atomic_file.h); another program
// that opened the old one before may still change it. The old file is
// watched until the next renewal, exit, or the file giving way (then after
// waiting for its lock): lines appended to it are carried to the file's
// end, and another change is made again in the new file, key by key (one
// that the next renewal finds as it replaces the file is pending after it,
// published with the writes that follow; at exit or giving way, published
// before the file is let go of). What of their change cannot be carried (a
// failed append; a value refused, settings_text.h, or without room; memory that
// runs out; a change the old file's last look cannot read) is lost with the old
// file, and recorded lost as our writes are (below), as changes another program
// made. A renewal stands whatever its last look at the file it replaced
// finds; a failed append found before a publication's own writes fails
// that publication.
//
// Failure: when a publication fails, its writes, which were reported TRUE,
// are lost. The loss is recorded (path, reason, how many writes, counting
// apart the changes carried from another program's file), the held
// text dropped, so that reads give what the file holds, and every later
// write to that file fails with the reason. Losses are reported, in our
// layer's own error box, before the next dialog or message box and at exit
// (ReportLosses), and the process then ends with kLostWritesStatus
// (FinishProcess). After a failure nothing is retried: the file takes no
// more writes.
#ifndef QUILLMOOR_PLATFORM_HELD_FILES_H_
#define QUILLMOOR_PLATFORM_HELD_FILES_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/settings_text.h"

namespace held_files {

constexpr int64_t kLookEveryNs = 1000000;
constexpr int64_t kCostShare = 4;
constexpr size_t kPendingFloorBytes = 1 << 20;
constexpr size_t kHeldAtMost = 8;
// The exit status of a process whose writes were lost (sysexits.h's
// EX_IOERR): a program that ends with 0 ends with this instead.
constexpr int kLostWritesStatus = 74;

// The text of the file at path, as the calls before left it, looked at as
// its interval says. Null, with errno set, when path names no regular file
// that can be read.
settings_text::Text* ForReading(const char* path);

enum class Wrote {
  kTaken,    // written, or published: reported TRUE
  kRefused,  // it would not read back (settings_text.h): nothing changed
  kFailed,   // errno says why: nothing of it is in the file
};
// Sets key=value in section of the file at path (`value` null: deletes the
// key; `key` null: deletes the section), making the file when it is
// missing.
Wrote Write(const char* path, const char* section, const char* key,
            const char* value);

// Publishes what every held file has pending, and carries another
// program's change to a file a renewal replaced. False when a publication
// failed (its loss recorded).
bool PublishAll();

// Publishes what is pending and forgets every held file, as a new process
// would start: the next call reads from disk. Failures and losses recorded
// are forgotten too (for tests).
void ForgetAll();

// Shows our layer's error box for each loss not shown yet. Whether any
// write was ever lost.
bool ReportLosses();

// The end of the process: everything pending published, watched files
// looked at a last time, losses reported. The exit status: `status`, or
// kLostWritesStatus for 0 when writes were lost. A write taken afterwards
// (an exit handler's) is published at once, or fails.
int FinishProcess(int status);

}  // namespace held_files

#endif  // QUILLMOOR_PLATFORM_HELD_FILES_H_
