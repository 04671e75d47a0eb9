// The scratch folders of the Windows builds, over the platform's own file
// functions (Wine's, in the tests).
#include <windows.h>

#include "support/scratch.h"

namespace scratch {
namespace {

// Removes the folder and everything below it; read-only files too.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

}  // namespace

Folder::Folder() {
  const std::string base = ::testing::TempDir() + "quillmoor-" +
                           std::to_string(GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = base + std::to_string(attempt);
    if (CreateDirectoryA(name.c_str(), nullptr)) {
      char full[MAX_PATH];
      const DWORD length =
          GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
      path_ = length > 0 && length < MAX_PATH ? full : name;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  ADD_FAILURE() << "no scratch folder in " << ::testing::TempDir() << ": error "
                << GetLastError();
}

Folder::~Folder() {
  if (!path_.empty()) RemoveTree(path_);
}

std::string Folder::Path(const std::string& name) const {
  return path_ + "\\" + name;
}

void Folder::Write(const std::string& name, const std::string& bytes) const {
  WriteBytes(Path(name), bytes);
}

std::string Folder::Read(const std::string& name) const {
  const bool absolute = name.size() > 1 && name[1] == ':';
  return ReadBytes(absolute ? name : Path(name));
}

void Folder::MakeFolder(const std::string& name) const {
  ASSERT_TRUE(CreateDirectoryA(Path(name).c_str(), nullptr))
      << name << ": error " << GetLastError();
}

}  // namespace scratch
