// Scratch folders and files for tests, over scratch_core.h, which makes and
// removes the folders. File bytes go through the C library, so that the same
// helpers serve both builds.
#ifndef QUILLMOOR_TESTS_SUPPORT_SCRATCH_H_
#define QUILLMOOR_TESTS_SUPPORT_SCRATCH_H_

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scratch_core.h"

#ifdef QUILLMOOR_OWN_PLATFORM
#include "support/engine_seam.h"
#endif

namespace scratch {

// A TempFolder (scratch_core.h) for a test: one that cannot be made is a
// test failure, and path() is then empty. Mounts made in it go first.
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::string& path() const { return path_; }
  // `name` inside the folder; it may hold separators of its own.
  std::string Path(const std::string& name) const;

  void Write(const std::string& name, const std::string& bytes) const;
  // `name` inside the folder, or an absolute path.
  std::string Read(const std::string& name) const;
  void MakeFolder(const std::string& name) const;

  // ---- the Linux build only -------------------------------------------

  // Every file below the folder, by its path relative to it, with its bytes;
  // folders as "name/", sorted. Mounted folders are listed like any other.
  std::vector<std::pair<std::string, std::string>> Contents() const;

  // Ways to make the kernel refuse writes even to root, who ignores
  // permission bits. Each returns false with the reason when this machine
  // does not allow it. An immutable file takes no writes; an immutable
  // folder takes no new entries, while the files in it may still be written.
  // Mounts are made in a mount namespace of the test process's own, so they
  // vanish with it whatever happens.
  bool MakeImmutable(const std::string& name, std::string* why) const;
  bool MountReadOnly(const std::string& folder, std::string* why);
  bool MountTmpfs(const std::string& folder, size_t bytes, std::string* why);

 private:
  TempFolder temp_;
  std::string path_;
  std::vector<std::string> mounts_;
};

// Writes zeros into the file at `path` until its file system is full (the
// Linux build only).
bool FillUp(const std::string& path);

// Our engine notices changes by other programs within a millisecond; a test
// that changes a file itself must not wait for that.
inline void FileChangedBehindTheEngine() {
#ifdef QUILLMOOR_OWN_PLATFORM
  DropProfileCacheForTesting();
#endif
}

// Our engine publishes a run of writes now and then, and at the latest when
// its process waits for the user or ends; a test that reads or writes a
// file behind it sees what it published.
inline void FileReadBehindTheEngine() {
#ifdef QUILLMOOR_OWN_PLATFORM
  PublishPendingForTesting();
#endif
}

// A path as the file functions take it, for the C library: "\" separates
// folders on both builds.
inline std::string OnDisk(std::string path) {
#ifdef QUILLMOOR_OWN_PLATFORM
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#endif
  return path;
}

// The file's bytes as the disk holds them now, without publishing first
// what our engine holds pending.
inline std::string BytesOnDisk(const std::string& path) {
  std::string bytes;
  FILE* file = fopen(OnDisk(path).c_str(), "rb");
  if (file == nullptr) return bytes;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.append(chunk, got);
  fclose(file);
  return bytes;
}

inline std::string ReadBytes(const std::string& path) {
  FileReadBehindTheEngine();
  return BytesOnDisk(path);
}

inline bool Exists(const std::string& path) {
  FileReadBehindTheEngine();
  FILE* file = fopen(OnDisk(path).c_str(), "rb");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  FileReadBehindTheEngine();  // what it held pending goes first
  FILE* file = fopen(OnDisk(path).c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  fclose(file);
  FileChangedBehindTheEngine();
}

// A path in the test program's own scratch folder (removed when the program
// ends), unique to the running test and `name`; any file left there by an
// earlier use is removed.
inline std::string Path(const std::string& name) {
  static const Folder folder;
  const ::testing::TestInfo* test =
      ::testing::UnitTest::GetInstance()->current_test_info();
  std::string file_name = test != nullptr
                              ? std::string(test->test_suite_name()) + "-" +
                                    test->name() + "-" + name
                              : name;
  // Parameterized tests have slashes in their names.
  for (char& c : file_name) {
    if (c == '/' || c == '\\') c = '-';
  }
  const std::string path = folder.Path(file_name);
  remove(path.c_str());
  FileChangedBehindTheEngine();
  return path;
}

#ifdef QUILLMOOR_FIXTURES
// A file of the test folder's own fixtures folder.
inline std::string Fixture(const std::string& relative) {
  return ReadBytes(std::string(QUILLMOOR_FIXTURES) + "/" + relative);
}
#endif

}  // namespace scratch

#endif  // QUILLMOOR_TESTS_SUPPORT_SCRATCH_H_
