// Changes to a file's bytes (byte_patch.h) that a killed process cannot
// tear, made so that the file stays the same file: its mode, owner, group,
// extended attributes and access control list, its other hard links, and a
// symbolic link to it; and the room they need, reserved before they are
// made, so that a full disk refuses a change when it is planned, not when
// it is made.
//
// A kill can cut a write(2) short, and the kernel cuts it at a page
// boundary of the file. So each change takes one of these forms, and a kill
// at any moment leaves what is said of it:
//  - An append at the file's end is one pwrite(2), made at the true end
//    (RWF_APPEND), so that it never overwrites what another program
//    appended meanwhile (see Applied::raced). It may hold the lines of many
//    writes, each padded (PadForCuts) so that no page boundary falls into a
//    value. Killed: the old bytes, and of the append a prefix that reads as
//    the writes before the cut, each whole.
//  - A change of the same length within one page is one pwrite(2), which a
//    kill cannot cut. Killed: the old bytes or the new.
//  - Any other change is renewal: the whole new content is written into a
//    new file beside the old one (unnamed where the kernel allows, made when
//    the room is reserved), given the old one's identity, and renamed over
//    it. Killed: the old file, or the new one (and, before the rename, at
//    most a hidden temporary that a later run sweeps: SweepLeftovers).
//  - Where a new file cannot keep the identity (more than one hard link, an
//    owner, group or attribute we may not set, a folder we may not write
//    into), the change is written in place, from its first changed byte to
//    the end, as the platform does, into room reserved beforehand. Killed
//    before or after that one pwrite(2): the old bytes or the new (when the
//    file shrank, the new bytes and, until the truncation that follows, the
//    old file's last bytes after them); killed during it: the old bytes with
//    the new ones written over them up to a page boundary.
// Nothing is fsync'ed: this is about killed processes, not power cuts.
#ifndef QUILLMOOR_PLATFORM_ATOMIC_FILE_H_
#define QUILLMOOR_PLATFORM_ATOMIC_FILE_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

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

// Room reserved for changes not yet made: blocks of the file past its end
// (growth_end), or a new file beside it for a renewal (fresh_fd, with
// fresh_size bytes' blocks; fresh_name when it has a hidden name already).
// in_place: a renewal is written in place, since a new file cannot be the
// same file.
struct Room {
  off_t growth_end = 0;
  int fresh_fd = -1;
  std::string fresh_name;
  off_t fresh_size = 0;
  bool in_place = false;
};

// An open file that we change, closed when it goes (after a last look at the
// files it replaced). `size` and the rest are what we know of the file on
// disk, as of our last look or change: another program's change shows in
// them.
struct File {
  int fd = -1;
  Location location;
  off_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  struct timespec changed = {};
  bool swept = false;  // leftovers of killed runs removed once
  Room room;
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

// Whether st shows the file as we know it; what we know taken from st (its
// size apart).
bool AsSeen(const File& file, const struct stat& st);
void See(File& file, const struct stat& st);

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

// ---- room

enum class Reserved {
  kYes,
  kNoRoom,     // the disk, or the limit on a file's size, has no room
  kCannotTell  // the file system reserves nothing: only a change made at
               // once can say whether it fits
};
// Room for the file to grow to `end` bytes by appends (and changes of the
// same length). Reserving changes the file's times: when the file was as we
// knew it, we know the new ones.
Reserved ReserveGrowth(File& file, off_t end);
// Room for the file to be renewed with `size` bytes: a new file beside it,
// with the old one's identity, or, where that cannot be (Room::in_place),
// growth of the file itself.
Reserved ReserveRenewal(File& file, off_t size);
// Lets go of all room reserved: blocks past the file's end are given back,
// a new file not published is removed.
void ReleaseRoom(File& file);

// ---- changes

// How many pads an append of `patch` at byte `at` needs so that no page
// boundary falls into its value; false when padding cannot help (a value
// over a page) or the file is below kRewriteBelow: the append is then made
// by renewal.
bool PadForCuts(off_t at, const byte_patch::BytePatch& patch, size_t* pads);
// Whether `length` bytes at `at` lie within one page.
bool WithinOnePage(off_t at, size_t length);

// What a change did: `renewed` when a new file took the old one's place (fd
// is then the new file's). `raced` when another program appended to the
// file between the caller's look and the append: nothing of ours reads
// (our append, landed after its lines, was blanked out with `pad`), and the
// change may be planned again on the file as it then is.
struct Applied {
  bool renewed = false;
  bool raced = false;
};

// Appends bytes (pads in them) at the file's end, which the caller saw at
// file.size. On failure the file is as it was (what a full disk took is cut
// off again).
bool Append(File& file, std::string_view bytes, std::string_view pad,
            Applied* applied);
// Writes bytes over as many at `at`, within one page.
bool WriteSameLength(File& file, off_t at, std::string_view bytes);
// Makes content the file's whole content, by renewal into the reserved new
// file or, where Room::in_place, in place from byte `first_change` on. The
// caller holds its lock on room.fresh_fd before, if it locks. On success
// file.fd and file.size describe the file as it is now; on failure it is as
// it was (should even writing back fail, the file is no longer trusted:
// the caller reads it afresh).
bool Renew(File& file, const byte_patch::Content& content, size_t first_change,
           Applied* applied);

// Writes content as a new file named location and links it in where nothing
// has the name yet. Returns the new file open for reading and writing, or -1
// with nothing changed. Where the kernel makes unnamed files but /proc is
// not there to link one in, a hidden temporary name beside the file is used
// instead.
int Create(const Location& location, std::string_view content);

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
