// Scratch folders without GoogleTest: the one place that makes and removes
// them, for the tests (scratch.h builds on it), the benchmark and the fuzz
// targets.
#ifndef QUILLMOOR_TESTS_SUPPORT_SCRATCH_CORE_H_
#define QUILLMOOR_TESTS_SUPPORT_SCRATCH_CORE_H_

#include <string>

namespace scratch {

// A fresh empty folder, "<prefix>-" and a unique ending, in the system's
// folder for temporary files ($TMPDIR, else /tmp; on Windows the
// platform's), removed with everything in it when the object goes (files
// made read-only or immutable included). Its path holds no symbolic link.
// A folder that cannot be made leaves path() empty and why() saying why.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
};

}  // namespace scratch

#endif  // QUILLMOOR_TESTS_SUPPORT_SCRATCH_CORE_H_
