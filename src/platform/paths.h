// Which Unix path a path given to our layer's file functions names. The
// system's paths are the platform's: "\" separates folders and letter case
// does not matter, while the Unix file system takes "/" alone and knows
// case. ResolvePath is the one place that bridges the two, as the platform
// itself does on a Unix file system (measured under Wine, tools/probes/).
#ifndef QUILLMOOR_PLATFORM_PATHS_H_
#define QUILLMOOR_PLATFORM_PATHS_H_

#include <string>

// True when `path` (bytes of the ANSI code page) reaches a folder on the
// way that exists; *resolved is then the Unix path it names, absolute when
// `path` is (relative ones stay relative to the current folder). False for
// a null or empty path, a network path (two separators first), a drive
// ("C:"), or a missing folder on the way; *resolved is then left as it was.
//  - "/" and "\" separate alike (a "\" that is the second byte of a
//    double-byte character is none); doubled ones count once; "." and ".."
//    are taken out of the text before the disk is asked.
//  - Each name is looked up as given first; missing, as a name on disk
//    that differs in letter case alone, A-Z and a-z only (names on disk are
//    bytes in whatever encoding). Of several such, none exact, the first in
//    byte order. A last name still missing is looked up without trailing
//    dots and blanks; missing then too, it is kept as given, in its resolved
//    folder, so that a write may create it.
//  - A separator at the end asks for a folder: true only when one exists,
//    and *resolved ends in "/".
// Cost: when the path names an entry exactly, one lstat and no listing;
// otherwise one lstat a name, and one listing of each folder where a name
// is not found exactly.
bool ResolvePath(const char* path, std::string* resolved);

#endif  // QUILLMOOR_PLATFORM_PATHS_H_
