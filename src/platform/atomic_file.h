// Changes to a file's bytes that a killed process cannot tear, made so that
// the file stays the same file (its mode, owner, group, extended attributes
// and access control list, its other hard links, a symbolic link to it), and
// the room they need, reserved before they are promised.
//
// Calling sequence, for one publication (the caller holds the file's lock,
// file_lock.h): Reserve* when a change is taken (kNoRoom: refuse it), then
// Append / WriteSameLength / Renew in the order the changes were taken,
// then ReleaseRoom once nothing is pending.
//
// A kill can cut a write(2) short, at a page boundary of the file. So each
// change takes one of these forms, and a kill at any moment leaves what is
// said of it:
//  - Append: one write at the file's true end. The caller pads its lines
//    (PadForCuts) so that no page boundary falls into a value. Killed: the
//    old bytes, and a prefix of the append that reads as the writes before
//    the cut, each whole. Failed: the file as it was.
//  - WriteSameLength within one page: one write, which a kill cannot cut.
//    Killed or failed: the old bytes or the new.
//  - Renew: the whole new content, written into a new file beside the old
//    one, given the old one's identity and renamed over it. Killed: the old
//    file or the new one (before the rename, at most a hidden temporary,
//    which the next publication in the folder sweeps). Failed: the old file.
//    Where a new file cannot be the same file, Renew writes in place
//    instead, as the platform always does:
//      - the file has another hard link;
//      - its owner, group, extended attributes or access control list
//        cannot be given to a new file;
//      - its folder takes no new file.
//    In place, from the first byte that changes: killed during that write,
//    the old bytes with the new ones over them up to a page boundary; else
//    the old bytes or the new. Failed (memory that runs out midway too):
//    the old bytes, written back, and lines others appended meanwhile
//    after them.
// Nothing is fsync'ed: this is about killed processes, not power cuts.
//
// Other programs that append without a lock (an O_APPEND write is one
// call) lose nothing, and their lines stay whole:
//  - an append of ours lands after theirs. Where that is where it was
//    planned, or after a complete line of theirs while ours begins with a
//    header, it stands; else it is blanked out (`raced`: ours would join
//    their section) for the caller to plan again;
//  - a renewal carries what they appended since the caller's look into the
//    new file, after ours, before it takes the old one's place;
//  - written in place, their lines stay after ours.
// `carried` then says the file holds lines the caller has not seen. What can
// still race is a few system calls' time (between a check and the write or
// rename it guards), and lines appended to an old file after a renewal replaced
// it (the caller watches it). A file found shorter than the caller saw it (cut
// by a program that takes no lock), or, for a renewal (in place too), changed
// other than by appends while the new content was made (its time moved with its
// size kept, or the bytes before what it grew by are not what they were), or no
// longer the file its name names (saved anew by an editor), fails the change
// with EAGAIN, for the caller to read the file again and plan its change on
// what the other program saved.
#ifndef QUILLMOOR_PLATFORM_ATOMIC_FILE_H_
#define QUILLMOOR_PLATFORM_ATOMIC_FILE_H_

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace atomic_file {

// Files below this size are renewed rather than padded: a file of a usual
// size keeps its plain layout, and renewing it is cheap.
constexpr off_t kRenewBelow = 64 << 10;

// The real folder and name of a file (links followed), so that a renewal
// replaces the file that a link points to, not the link. For a file yet to
// be made, the path as given; false when it names no file in a folder.
struct Location {
  std::string folder;
  std::string name;
};
bool Locate(const char* path, Location* location);

// An open file that we change, and the room reserved for changes to come.
struct File {
  int fd = -1;
  Location location;
  int utf16 = 0;           // its line ends: 0 bytes, 1 UTF-16 low byte first,
                           // 2 high byte first
  off_t size = 0;          // its size as of our last look or change
  off_t reserved_end = 0;  // its blocks are reserved up to here
  int fresh_fd = -1;       // a new file beside it, reserved for a renewal
  std::string fresh_name;  // the new file's hidden name, when it has one
  off_t fresh_size = 0;    // how much of the new file is reserved
  bool in_place = false;   // a renewal is written in place (see above)
  bool swept = false;      // leftovers of killed runs removed once
};
// Closes the file, and removes a new file reserved and not published; the
// room reserved in it no longer counts.
void Close(File& file);

// ---- room

enum class Reserved {
  kYes,
  kNoRoom,     // the disk, or the limit of a file's size, has none, or
               // the disk fails to reserve it: errno says which
  kCannotTell  // the file system reserves nothing: only a change made now
               // can say whether it fits
};
// Room for the file to grow to `end` bytes by appends.
Reserved ReserveGrowth(File& file, off_t end);
// Room to renew the file with `size` bytes: a new file beside it with the
// old one's identity or, where that cannot be, growth of the file itself.
Reserved ReserveRenewal(File& file, off_t size);
// Gives up a new file reserved and not published.
void ReleaseRoom(File& file);

// How many pads of `pad_width` bytes must go in before the no-cut range of
// `length` bytes appended at `at` so that no page boundary falls into the
// range; false when no number can (a range over a page), or when the file
// is below kRenewBelow and needs any: it is renewed then.
bool PadForCuts(off_t at, size_t length, size_t no_cut_begin, size_t no_cut_end,
                size_t pad_width, size_t* pads);
// Whether `length` bytes at `at` lie within one page.
bool WithinOnePage(off_t at, size_t length);

// ---- changes

// Of bytes appended to a file, how many make complete lines: up to the last
// line end, where a CR at the very end may yet be followed by its LF; in
// UTF-16, line ends are whole units.
size_t CompleteLines(std::string_view bytes, int utf16);

// Appends bytes at the file's true end, which the caller saw at file.size.
// False on failure (the file as it was, errno set), or with *raced when
// another program appended first (see above); *carried when its lines
// stand before ours.
bool Append(File& file, std::string_view bytes, std::string_view pad,
            bool* raced, bool* carried);
// Appends bytes at fd's true end in one call, where no write of ours
// overwrites another program's; where they landed in *at. False on failure
// (errno set; ENOSPC for a write the disk took only part of), with that
// part cut off again while nothing follows it.
bool AppendAtEnd(int fd, std::string_view bytes, off_t* at);
// Writes bytes over as many at `at`, within one page.
bool WriteSameLength(File& file, off_t at, std::string_view bytes);

// A file's whole new content, handed out piece by piece: each(source, take,
// into) calls take(into, bytes, length) for every piece in order and says
// whether every take succeeded.
struct Content {
  using Take = bool (*)(void* into, const char* bytes, size_t length);
  size_t size = 0;
  const void* source = nullptr;
  bool (*each)(const void* source, Take take, void* into) = nullptr;
};
// Makes content the file's whole content (see above for how). On success
// file.fd and file.size describe the file now (the lines of others carried
// after ours included: *carried): after a renewal *replaced is the old file,
// still open (the caller watches and closes it), and *old_held how much of
// it the new one holds; else -1. On failure the file is as it was, errno
// set.
bool Renew(File& file, const Content& content, int* replaced, off_t* old_held,
           bool* carried);

// Writes content as a new file at location where nothing has that name
// yet. The new file open for reading and writing, or -1 (errno set) with
// nothing made.
int Create(const Location& location, std::string_view content);

// Removes the hidden temporaries of location's name that processes no
// longer running left between making a new file and renaming it.
void SweepLeftovers(const Location& location);

}  // namespace atomic_file

#endif  // QUILLMOOR_PLATFORM_ATOMIC_FILE_H_
