// Pieces the layer's own files share; neither the system nor its tests use
// them directly.
#ifndef QUILLMOOR_PLATFORM_POSIX_INTERNAL_H_
#define QUILLMOOR_PLATFORM_POSIX_INTERNAL_H_

#include <stdint.h>
#include <time.h>

#include "platform/win32.h"

// The layer's one clock, in nanoseconds: steady, for intervals only.
inline int64_t MonotonicNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// True when name matches pattern, where "*" stands for any run of characters
// and "?" for one character (a double-byte character of the ANSI code page
// is one), letters compared without regard to case (ASCII only, as the
// platform folds them for its own file names; the second byte of a
// double-byte character is no letter). A pattern that ends in ".*" also
// matches a name without that dot, so "*.*" matches every name.
bool MatchesFileNamePattern(const char* name, const char* pattern);

// Publishes every settings-file write the engine holds pending, and shows
// the losses of writes not shown yet, before our layer waits for the user
// (a dialog or a message box), who may look at the files meanwhile
// (held_files.h).
void BeforeWaitingForTheUser();

// A message box of our layer's own on the terminal, as MessageBoxA shows
// one, without publishing first.
void ShowBox(const char* text, const char* caption, UINT type);

// GetLastError's code for an errno value, set as the last error.
void SetLastErrorFromErrno(int error);

#endif  // QUILLMOOR_PLATFORM_POSIX_INTERNAL_H_
