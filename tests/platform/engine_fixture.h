// What the engine's tests share: a scratch folder, the cache dropped around
// each test, and the two functions called on plain strings.
#ifndef QUILLMOOR_TESTS_PLATFORM_ENGINE_FIXTURE_H_
#define QUILLMOOR_TESTS_PLATFORM_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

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

#endif  // QUILLMOOR_TESTS_PLATFORM_ENGINE_FIXTURE_H_
