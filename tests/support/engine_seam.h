// The seam between the Linux build's tests and its settings-file engine,
// linked into the test programs, the benchmark and the fuzz targets only:
// the engine itself offers nothing for tests.
#ifndef QUILLMOOR_TESTS_SUPPORT_ENGINE_SEAM_H_
#define QUILLMOOR_TESTS_SUPPORT_ENGINE_SEAM_H_

// Publishes what the engine holds pending, as a process does at its exit,
// and forgets every settings file it holds in memory, so that the next call
// reads from disk as a new process would.
void DropProfileCacheForTesting();

// Publishes every write the engine holds pending, so that the disk holds
// what the engine's own reads give (scratch.h calls it wherever a test
// reads or writes a file behind the engine).
void PublishPendingForTesting();

#endif  // QUILLMOOR_TESTS_SUPPORT_ENGINE_SEAM_H_
