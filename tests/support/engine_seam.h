// The seam between the Linux build's tests and its settings-file engine,
// linked into the test programs, the benchmark and the fuzz targets only:
// the engine itself offers nothing for tests.
#ifndef QUILLMOOR_TESTS_SUPPORT_ENGINE_SEAM_H_
#define QUILLMOOR_TESTS_SUPPORT_ENGINE_SEAM_H_

// Forgets every settings file the engine holds in memory, so that the next
// call reads from disk as a new process would.
void DropProfileCacheForTesting();

#endif  // QUILLMOOR_TESTS_SUPPORT_ENGINE_SEAM_H_
