// Pieces the layer's own files share; neither the system nor its tests use
// them directly.
#ifndef QUILLMOOR_PLATFORM_POSIX_INTERNAL_H_
#define QUILLMOOR_PLATFORM_POSIX_INTERNAL_H_

// True when name matches pattern, where "*" stands for any run of characters
// and "?" for one character (a double-byte character of the ANSI code page
// is one), letters compared without regard to case (ASCII only, as the
// platform folds them for its own file names; the second byte of a
// double-byte character is no letter). A pattern that ends in ".*" also
// matches a name without that dot, so "*.*" matches every name.
bool MatchesFileNamePattern(const char* name, const char* pattern);

// Publishes every settings-file write the engine holds pending, before our
// layer waits for the user (a dialog or a message box), who may look at
// the files meanwhile (profile_cache.h).
void BeforeWaitingForTheUser();

#endif  // QUILLMOOR_PLATFORM_POSIX_INTERNAL_H_
