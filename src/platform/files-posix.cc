// The file search and the environment expansion of our platform layer.
//
// A search is for one path, which names its entry as ResolvePath reads
// paths (paths.h): "\" separates folders too, and a name of another letter
// case stands in for a missing one. Wildcards ("*", "?") may stand only in
// its last part and match without regard to case, as the platform matches.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "platform/paths.h"
#include "platform/posix_internal.h"
#include "platform/win32.h"

extern char** environ;

namespace {

bool HasWildcard(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

// 100-nanosecond intervals since 1601-01-01, the platform's file time; 0
// before then.
FILETIME ToFileTime(const struct timespec& when) {
  const int64_t kSecondsFrom1601To1970 = 11644473600LL;
  const int64_t seconds = static_cast<int64_t>(when.tv_sec);
  const uint64_t ticks = seconds < -kSecondsFrom1601To1970
                             ? 0
                             : (seconds + kSecondsFrom1601To1970) * 10000000LL +
                                   when.tv_nsec / 100;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Fills the record for the entry `name` at `full_path`. False when the entry
// cannot be looked at (it vanished, or a folder on the way refuses).
bool FillFoundEntry(const std::string& full_path, const char* name,
                    WIN32_FIND_DATAA* found) {
  struct stat info;
  // A link that leads nowhere is still an entry of its folder.
  if (stat(full_path.c_str(), &info) != 0 &&
      lstat(full_path.c_str(), &info) != 0) {
    return false;
  }
  memset(found, 0, sizeof *found);
  DWORD attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  found->dwFileAttributes = attributes;

  // The creation time where the file system keeps one, else the last write.
  struct timespec created = info.st_mtim;
  struct statx extended;
  if (statx(AT_FDCWD, full_path.c_str(), 0, STATX_BTIME, &extended) == 0 &&
      (extended.stx_mask & STATX_BTIME) != 0) {
    created.tv_sec = extended.stx_btime.tv_sec;
    created.tv_nsec = extended.stx_btime.tv_nsec;
  }
  found->ftCreationTime = ToFileTime(created);
  found->ftLastAccessTime = ToFileTime(info.st_atim);
  found->ftLastWriteTime = ToFileTime(info.st_mtim);

  const uint64_t size =
      S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
  found->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  found->nFileSizeLow = static_cast<DWORD>(size);

  CopyCut(name, strlen(name), found->cFileName, sizeof found->cFileName);
  return true;
}

// An open search. Nothing asks it for a next entry, so it holds nothing; the
// layer keeps the set of open ones so that FindClose can refuse a handle it
// never gave out (or one already closed).
struct Search {};

// Made in storage of its own, never freed: FindClose, which may be the
// first call to look at it, allocates nothing and so cannot fail.
std::set<Search*>& OpenSearches() {
  alignas(std::set<Search*>) static unsigned char
      storage[sizeof(std::set<Search*>)];
  static std::set<Search*>* const searches = new (storage) std::set<Search*>;
  return *searches;
}

// Owned here until the set holds it: an insertion that runs out of memory
// leaves no search behind.
HANDLE OpenSearch() {
  std::unique_ptr<Search> search(new Search);
  OpenSearches().insert(search.get());
  return search.release();
}

// The value of the variable named by the `length` bytes at `name`: its
// exact name first, as getenv(3) finds it, then, since the platform's names
// know no case, the first whose name differs only by case. Read from the
// environment itself, not through getenv, which would need the name copied
// to end it.
const char* FindVariable(const char* name, size_t length) {
  for (const bool exact : {true, false}) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr;
         ++entry) {
      const char* e = *entry;
      if (exact ? strncmp(e, name, length) == 0 && e[length] == '='
                : strncasecmp(e, name, length) == 0 &&
                      strchr(e, '=') == e + length) {
        return e + length + 1;
      }
    }
  }
  return nullptr;
}

HANDLE FindFirst(const char* path, WIN32_FIND_DATAA* found) {
  // A pattern is a last name that is not there: it comes back as given, in
  // its folder's Unix path.
  std::string whole;
  if (found == nullptr || !ResolvePath(path, &whole)) {
    return INVALID_HANDLE_VALUE;
  }
  const size_t name_at = whole.rfind('/') + 1;  // 0 without a folder
  const std::string folder = whole.substr(0, name_at);
  const std::string last = whole.substr(name_at);
  // "folder/" names no entry of the folder, nor does the root: the platform
  // finds nothing.
  if (last.empty() || HasWildcard(folder)) return INVALID_HANDLE_VALUE;

  if (!HasWildcard(last)) {
    // The name as spelled on disk, as the platform gives it.
    return FillFoundEntry(whole, last.c_str(), found) ? OpenSearch()
                                                      : INVALID_HANDLE_VALUE;
  }
  const Listing listing = OpenListing(folder);
  if (listing == nullptr) return INVALID_HANDLE_VALUE;
  while (const struct dirent* entry = readdir(listing.get())) {
    if (MatchesFileNamePattern(entry->d_name, last.c_str()) &&
        FillFoundEntry(folder + entry->d_name, entry->d_name, found)) {
      return OpenSearch();
    }
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

extern "C" HANDLE WINAPI FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA found) {
  try {
    return FindFirst(path, found);
  } catch (const std::bad_alloc&) {
    // The listing and the search, if made, are let go of on the way out.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

extern "C" BOOL WINAPI FindClose(HANDLE search) {
  Search* open = static_cast<Search*>(search);
  if (OpenSearches().erase(open) == 0) return FALSE;
  delete open;
  return TRUE;
}

// Written out as it is made, cut to the capacity: the text needs no memory
// of its own, so that the expansion cannot fail for want of it (the system
// would take that for a variable not set).
extern "C" DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR source, LPSTR out,
                                                  DWORD capacity) {
  if (source == nullptr) return 0;
  const size_t room = out != nullptr && capacity > 0 ? capacity - 1 : 0;
  size_t size = 0;  // of the whole text
  const auto add = [&](const char* bytes, size_t length) {
    if (size < room) memcpy(out + size, bytes, std::min(length, room - size));
    size += length;
  };
  for (const char* p = source; *p != '\0';) {
    const char* close = *p == '%' ? strchr(p + 1, '%') : nullptr;
    if (close == nullptr) {  // an ordinary byte, or a "%" that stands alone
      add(p++, 1);
      continue;
    }
    const size_t length = static_cast<size_t>(close - (p + 1));
    const char* value = length == 0 ? nullptr : FindVariable(p + 1, length);
    if (value != nullptr) {
      add(value, strlen(value));
    } else {  // unknown (or "%%"): left as written
      add(p, length + 2);
    }
    p = close + 1;
  }
  if (out != nullptr && capacity > 0) out[std::min(size, room)] = '\0';
  return static_cast<DWORD>(size + 1);
}
