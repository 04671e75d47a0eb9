// What the engine's tests share: a scratch folder, the cache dropped around
// each test, and the two functions called on plain strings.
#ifndef QUILLMOOR_TESTS_PLATFORM_ENGINE_FIXTURE_H_
#define QUILLMOOR_TESTS_PLATFORM_ENGINE_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/held_files.h"
#include "platform/win32.h"
#include "support/ansi_code_page.h"
#include "support/engine_seam.h"
#include "support/scratch.h"

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    DropProfileCacheForTesting();
  }
  void TearDown() override {
    DropProfileCacheForTesting();
    SetAnsiCodePageForTesting(0);
  }
  std::string In(const std::string& name) const { return dir_ + "/" + name; }

  static std::string Get(const std::string& file, const char* section,
                         const char* key, const char* default_text = "<none>") {
    char out[4096];
    GetPrivateProfileStringA(section, key, default_text, out, sizeof out,
                             file.c_str());
    return out;
  }
  static bool Put(const std::string& file, const char* section, const char* key,
                  const char* value) {
    return WritePrivateProfileStringA(section, key, value, file.c_str()) !=
           FALSE;
  }

  scratch::Folder folder_;  // removed with its immutable files too
  std::string dir_;
};

// Writes bytes as another program would, without telling the engine.
inline void WriteBehind(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// Sets the file's times an hour back, as a user's file last written long
// ago has them: a change made now shows in its time. False when that fails.
inline bool WrittenAnHourAgo(const std::string& path) {
  const struct timeval an_hour_ago[2] = {{time(nullptr) - 3600, 0},
                                         {time(nullptr) - 3600, 0}};
  return utimes(path.c_str(), an_hour_ago) == 0;
}

// Another program's change to a file it holds open as `fd`: `bytes` are
// the file's whole content from then on. Made inside wrapped calls, where
// a test cannot fail: a change that does not land ends the test program.
inline void ChangeOpenFile(int fd, const std::string& bytes) {
  if (pwrite(fd, bytes.data(), bytes.size(), 0) !=
          static_cast<ssize_t>(bytes.size()) ||
      ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    abort();
  }
}

// Calls write(0), write(1), ... (each a write that changes the file) until
// one is left pending, as a write right after a publication is. A loaded
// machine can outlast the engine's quiet interval between two calls, and
// the write is then published at once: the next one is tried. The number of
// the write left pending, or -1 (one failed, or none was left pending).
template <typename Write>
int UntilOneIsPending(const std::string& file, Write write) {
  for (int i = 0; i < 100; ++i) {
    const std::string before = scratch::BytesOnDisk(file);
    if (!write(i)) return -1;
    if (scratch::BytesOnDisk(file) == before) return i;
  }
  return -1;
}

// What call shows on the terminal, standard input not a terminal
// meanwhile, so that no box waits for an answer.
template <typename Call>
std::string ShownWhile(Call call) {
  const int input = dup(STDIN_FILENO);
  const int nothing = open("/dev/null", O_RDONLY);
  dup2(nothing, STDIN_FILENO);
  testing::internal::CaptureStdout();
  call();
  const std::string shown = testing::internal::GetCapturedStdout();
  dup2(input, STDIN_FILENO);
  close(nothing);
  close(input);
  return shown;
}

// What the engine's error boxes for lost writes say, for the losses not
// shown yet.
inline std::string LossesShown() {
  return ShownWhile([] { held_files::ReportLosses(); });
}

#endif  // QUILLMOOR_TESTS_PLATFORM_ENGINE_FIXTURE_H_
