// Changes to a file that a killed process cannot tear: whenever the process
// dies, the file holds its old bytes or its new ones, or at most a cut
// append that reads as the old bytes did.
//
// A kill can cut a write(2) short, and the kernel cuts it at a page
// boundary of the file. So:
//  - an append at the file's end is one pwrite(2); where a page boundary
//    would fall inside the written value (after its "="), a file under
//    kRewriteBelow is published anew instead, and a larger one gets blanks
//    at the start of the new line until the boundary falls before the
//    line's "=";
//  - a change of the same length within one page is one pwrite(2), which a
//    kill cannot cut;
//  - any other change writes a new file beside the old one and renames it
//    over: Publish, which does not return until the rename is done.
// Nothing is fsync'ed: this is about killed processes, not power cuts.
#ifndef QUILLMOOR_PLATFORM_ATOMIC_FILE_H_
#define QUILLMOOR_PLATFORM_ATOMIC_FILE_H_

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/profile_format.h"

namespace atomic_file {

// Files below this size are published anew rather than padded with blanks:
// a file of a usual size keeps its plain layout, and rewriting it is cheap.
constexpr off_t kRewriteBelow = 64 << 10;

// The real folder and name of a file (links followed), so that a rename
// replaces the file that a link points to, not the link. For a file yet to
// be made, path as given; false when it names no file within a folder.
struct Location {
  std::string folder;
  std::string name;
};
bool Locate(const char* path, Location* location);

// An open file that we change. `size` is what we know the file's size to be.
struct File {
  int fd = -1;
  Location location;
  off_t size = 0;
  bool swept = false;  // leftovers of killed runs removed once
};

// Makes the edit as said above. `whole` gives every byte of the file as
// the edit leaves it, and is called only when the file is published anew.
// On success file.fd and file.size describe the file as it is now, and
// *blanks tells how many blanks went in at blanks_at. On failure false is
// returned and the file is as it was: a partial append is cut off again, and
// a partial change in place written back (should even that fail, the file
// is no longer trusted: the caller reads it afresh).
bool Apply(File& file, const profile_format::Edit& edit,
           const std::function<bool(std::string*)>& whole, size_t* blanks);

// Writes content as a new file named location and links it in: over an
// existing file when `replace`, else only where nothing has the name yet.
// Mode and owner come from `like` when given. Returns the new file open for
// reading and writing, or -1 with nothing changed. Where the kernel makes
// unnamed files but /proc is not there to link one in, a hidden temporary
// name beside the file is used instead.
int Publish(const Location& location, std::string_view content,
            const struct stat* like, bool replace);

// Removes the hidden temporaries of location's name that processes no
// longer running left between naming a new file and renaming it.
void SweepLeftovers(const Location& location);

}  // namespace atomic_file

#endif  // QUILLMOOR_PLATFORM_ATOMIC_FILE_H_
