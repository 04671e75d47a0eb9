// Changes to a file's bytes (byte_patch.h) that a killed process cannot
// tear, made so that the file stays the same file: its mode, owner, group,
// extended attributes and access control list, its other hard links, and a
// symbolic link to it.
//
// A kill can cut a write(2) short, and the kernel cuts it at a page
// boundary of the file. So each change takes one of these forms, and a kill
// at any moment leaves what is said of it:
//  - An append at the file's end is one pwrite(2), made at the true end
//    (RWF_APPEND), so that it never overwrites what another program
//    appended meanwhile (see Applied::raced). Where a page boundary
//    would fall into the range a cut must not (a value), a file under
//    kRewriteBelow is renewed instead, and a larger one gets pads until the
//    boundary falls before that range. Killed: the old bytes, or the old
//    bytes and a prefix of the append that reads as the old bytes did.
//  - A change of the same length within one page is one pwrite(2), which a
//    kill cannot cut. Killed: the old bytes or the new.
//  - Any other change is renewal: the whole new content is written into a
//    new file beside the old one (unnamed where the kernel allows), given
//    the old one's identity, and renamed over it. Killed: the old file, or
//    the new one (and, before the rename, at most a hidden temporary that a
//    later run sweeps: SweepLeftovers).
//  - Where a new file cannot keep the identity (more than one hard link, an
//    owner, group or attribute we may not set, a folder we may not write
//    into), the change is written in place, from its first changed byte to
//    the end, as the platform does: the room it grows into is reserved
//    first, so that a full disk refuses it before anything is touched.
//    Killed before or after that one pwrite(2): the old bytes or the new
//    (when the file shrank, the new bytes and, until the truncation that
//    follows, the old file's last bytes after them); killed during it: the
//    old bytes with the new ones written over them up to a page boundary.
// Nothing is fsync'ed: this is about killed processes, not power cuts.
#ifndef QUILLMOOR_PLATFORM_ATOMIC_FILE_H_
#define QUILLMOOR_PLATFORM_ATOMIC_FILE_H_

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_patch.h"

namespace atomic_file {

// Files below this size are renewed rather than padded: a file of a usual
// size keeps its plain layout, and renewing it is cheap.
constexpr off_t kRewriteBelow = 64 << 10;

// The real folder and name of a file (links followed), so that a rename
// replaces the file that a link points to, not the link. For a file yet to
// be made, path as given; false when it names no file within a folder.
struct Location {
  std::string folder;
  std::string name;
};
bool Locate(const char* path, Location* location);

// An open file that we change, closed when it goes (after a last look at the
// files it replaced). `size` is what we know the file's size to be.
struct File {
  int fd = -1;
  Location location;
  off_t size = 0;
  bool swept = false;  // leftovers of killed runs removed once
  // Files that renewals replaced, kept open a while: how much of each the
  // file holds, and when it was replaced.
  struct Replaced {
    int fd;
    off_t carried;
    int64_t at_ns;
  };
  std::vector<Replaced> replaced;

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
};

// Carries over to the file's end what another program appended to a file
// that a renewal replaced, after the renewal (it had opened the old file
// before the rename). Each replaced file is watched for kWatchReplacedNs
// after its renewal, at every change: done before each change, under the
// caller's look at the file, which then sees those lines.
constexpr int64_t kWatchReplacedNs = 100000000;
void CarryOver(File& file);
// Carries over all of it now, into the open file `into` (the same file on
// another descriptor), and stops watching.
void CarryAll(File& file, int into);

// What Apply did: `renewed` when a new file took the old one's place (fd is
// then the new file's), `pads` how many pads went in at the patch's pad_at.
// `raced` when another program wrote the file between the caller's look and
// the change: after a success, its lines were carried over and the file
// holds more than the patch says; after a failure, nothing of ours reads
// (our append, landed after its lines, was blanked out) and the write may
// be tried again.
struct Applied {
  bool renewed = false;
  size_t pads = 0;
  bool raced = false;
};

// Makes the patch as said above. `whole` gives every byte of the file as
// the patch leaves it; it is called only when the file is renewed or
// written in place from the patch on. On success file.fd and file.size
// describe the file as it is now. On failure false is returned and the file
// is as it was: a partial write is cut off or written back again (should
// even that fail, the file is no longer trusted: the caller reads it
// afresh).
bool Apply(File& file, const byte_patch::BytePatch& patch,
           const std::function<bool(std::string*)>& whole, Applied* applied);

// Writes content as a new file named location and links it in: over an
// existing file when `like` (an open file whose identity it takes: mode,
// owner, group, extended attributes, access control list), else only where
// nothing has the name yet. Returns the new file open for reading and
// writing, or -1 with nothing changed (errno EPERM when the identity cannot
// be kept). Where the kernel makes unnamed files but /proc is not there to
// link one in, a hidden temporary name beside the file is used instead.
int Publish(const Location& location, std::string_view content, int like);

// Waits until every write to the open file that has begun is done: a write
// across a page boundary can otherwise be seen half done (no lock of the
// writer's is needed; the kernel's own is taken). Changes nothing but the
// file's times.
void AwaitWritesUnderWay(int fd);

// Removes the hidden temporaries of location's name that processes no
// longer running left between naming a new file and renaming it.
void SweepLeftovers(const Location& location);

}  // namespace atomic_file

#endif  // QUILLMOOR_PLATFORM_ATOMIC_FILE_H_
