// What our own platform layer offers beyond the platform's functions: the
// knobs that tests turn. The system's code never includes this header.
#ifndef QUILLMOOR_PLATFORM_POSIX_LAYER_H_
#define QUILLMOOR_PLATFORM_POSIX_LAYER_H_

// Forgets every settings file the engine holds in memory, so that the next
// call reads from disk as a new process would.
void DropProfileCacheForTesting();

#endif  // QUILLMOOR_PLATFORM_POSIX_LAYER_H_
