// Pieces the layer's own files share; neither the system nor its tests use
// them directly.
#ifndef QUILLMOOR_PLATFORM_POSIX_INTERNAL_H_
#define QUILLMOOR_PLATFORM_POSIX_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "platform/win32.h"

// The layer's one clock, in nanoseconds: steady, for intervals only.
inline int64_t MonotonicNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Copies `length` bytes of `text` to `out` and a zero byte, cut to what
// `capacity` bytes hold; nothing without room for the zero byte (no `out`,
// or no capacity).
inline void CopyCut(const char* text, size_t length, char* out,
                    size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  if (length > capacity - 1) length = capacity - 1;
  memcpy(out, text, length);
  out[length] = '\0';
}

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
