// The engine when memory runs out: every allocation of a write fails in
// turn. A write that reports failure has changed nothing; one that reports
// success is on disk, whatever became of the engine's copy of the file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <new>
#include <string>

#include "platform/win32.h"
#include "support/engine_seam.h"
#include "support/reference_profile.h"
#include "support/scratch.h"

namespace {
long g_allocations_left = -1;  // -1: no failure planned
}  // namespace

// This program's allocations, failing when a test says so.
void* operator new(size_t size) {
  if (g_allocations_left == 0) throw std::bad_alloc();
  if (g_allocations_left > 0) --g_allocations_left;
  void* memory = malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
// The form the standard library asks for its temporary buffers.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (g_allocations_left == 0) return nullptr;
  if (g_allocations_left > 0) --g_allocations_left;
  return malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }

namespace {

struct Write {
  const char* rule;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
};

TEST(EngineOutOfMemory, AWriteIsOnDiskExactlyWhenItReportsSuccess) {
  std::string large = "[mine]\r\n;";
  large.resize(70000, 'x');
  large += "\r\n";
  const Write kWrites[] = {
      {"an append", "[a]\r\nx=1\r\n", "em_usercmd1", "Cmd", "tool.exe"},
      {"a rewrite", "[a]\r\nx=1\r\ny=2\r\n", "a", "x", "a longer value"},
      // Past 15 bytes, what is kept of the replaced file after the rename
      // takes an allocation of its own.
      {"a rewrite of a longer file", "[a]\r\nx=1\r\ny=2\r\n[b]\r\nz=3\r\n", "a",
       "x", "a longer value"},
      {"a value of the same length", "[a]\r\nx=1\r\n", "a", "x", "2"},
      {"a UTF-8 file", "\xEF\xBB\xBF[a]\r\nx=1\r\n", "a", "y", "\xE9"},
      {"a large file", large, "em_usercmd1", "Cmd", "tool.exe"},
      {"a new file", "", "s", "k", "v"},
  };
  for (const Write& w : kWrites) {
    SCOPED_TRACE(w.rule);
    const std::string path = scratch::Path("memory.ini");
    bool completed = false;
    for (long fail_at = 0; !completed && fail_at < 10000; ++fail_at) {
      remove(path.c_str());
      if (!w.before.empty()) scratch::WriteBytes(path, w.before);
      DropProfileCacheForTesting();
      g_allocations_left = fail_at;
      const BOOL result =
          WritePrivateProfileStringA(w.section, w.key, w.value, path.c_str());
      completed = g_allocations_left > 0;  // no allocation failed
      g_allocations_left = -1;
      const std::string after = scratch::ReadBytes(path);
      std::string value;
      const bool holds =
          reference::Read(after, w.section, w.key, &value) &&
          value == reference::ToAnsi(reference::FromAnsi(w.value));
      if (result) {
        EXPECT_TRUE(holds) << "success reported at allocation " << fail_at
                           << ", but the file is\n"
                           << after;
      } else {
        EXPECT_EQ(after, w.before) << "failure reported at allocation "
                                   << fail_at << ", but the file changed";
      }
      // Whatever happened, the next write and read go right.
      DropProfileCacheForTesting();
      EXPECT_TRUE(
          WritePrivateProfileStringA(w.section, w.key, w.value, path.c_str()));
      char out[64];
      GetPrivateProfileStringA(w.section, w.key, "", out, sizeof out,
                               path.c_str());
      EXPECT_EQ(std::string(out),
                reference::ToAnsi(reference::FromAnsi(w.value)));
    }
    EXPECT_TRUE(completed);
  }
}

TEST(EngineOutOfMemory, AReadGivesTheValueOrTheDefault) {
  const std::string path = scratch::Path("memory-read.ini");
  scratch::WriteBytes(path, "[a]\r\nx=1\r\n");
  bool completed = false;
  for (long fail_at = 0; !completed && fail_at < 10000; ++fail_at) {
    DropProfileCacheForTesting();
    char out[16] = "#";
    g_allocations_left = fail_at;
    GetPrivateProfileStringA("a", "x", "d", out, sizeof out, path.c_str());
    completed = g_allocations_left > 0;
    g_allocations_left = -1;
    EXPECT_TRUE(std::string(out) == "1" || std::string(out) == "d") << out;
  }
  EXPECT_TRUE(completed);
}

}  // namespace
