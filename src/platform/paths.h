// Which Unix path a path given to our layer's file functions names, and
// which names a pattern matches. The system's paths are the platform's: "\"
// separates folders and letter case does not matter, while the Unix file
// system takes "/" alone and knows case. This is the one place that bridges
// the two, as the platform itself does on a Unix file system (measured
// under Wine, tools/probes/).
#ifndef QUILLMOOR_PLATFORM_PATHS_H_
#define QUILLMOOR_PLATFORM_PATHS_H_

#include <dirent.h>

#include <memory>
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

// `path` made absolute from `folder` (an absolute Unix path) when it is
// relative, with "." and ".." taken out as ResolvePath takes them out and
// doubled "/" counted once, without asking the disk. Only "/" separates:
// the dialogs give back what the user typed, "\" included.
std::string AbsolutePath(const std::string& folder, const std::string& path);

// True when the Unix path names a folder, or a link to one.
bool IsFolder(const std::string& path);

// A listing of `folder` ("" for the current one, as ResolvePath gives
// relative paths), closed however its reader ends; null when the folder
// cannot be listed.
using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;
Listing OpenListing(const std::string& folder);

// True when name matches pattern, where "*" stands for any run of characters
// and "?" for one character (a double-byte character of the ANSI code page
// is one), A-Z and a-z alike in either case as ResolvePath takes them (the
// second byte of a double-byte character is no letter). A pattern that ends
// in ".*" also matches a name without that dot, so "*.*" matches every name.
bool MatchesFileNamePattern(const char* name, const char* pattern);

#endif  // QUILLMOOR_PLATFORM_PATHS_H_
