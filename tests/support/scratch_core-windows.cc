// Scratch folders over the platform's own file functions (Wine's, in the
// tests): see scratch_core.h.
#include <windows.h>

#include "support/scratch_core.h"

namespace scratch {
namespace {

// Removes the folder and everything below it; read-only files too.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  // The wildcard lists every entry, including the "." and ".." entries skipped below.
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      // Recursing first empties each subfolder, so its own RemoveDirectoryA can succeed.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        // The attribute is reset first because DeleteFileA fails on a read-only file. Errors are
        // ignored.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  // Runs after the entries are gone. The folder stays if any entry could not be removed.
  RemoveDirectoryA(folder.c_str());
}

}  // namespace

TempFolder::TempFolder(const char* prefix) {
  char temp[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, temp);
  // If GetTempPathA fails or its path does not fit, base holds no folder and the names are
  // relative to the current folder. For process 42 and prefix p, the names end p-42-0, p-42-1 and
  // so on.
  const std::string base =
      (length > 0 && length < MAX_PATH ? std::string(temp) : std::string()) +
      prefix + "-" + std::to_string(GetCurrentProcessId()) + "-";
  // Up to 1000 endings are tried. Only a name that already exists moves on to the next; any other
  // error gives up.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = base + std::to_string(attempt);
    if (CreateDirectoryA(name.c_str(), nullptr)) {
      char full[MAX_PATH];
      const DWORD got = GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
      // The name is made absolute, or kept as it is if the full path does not fit in MAX_PATH.
      path_ = got > 0 && got < MAX_PATH ? full : name;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  // why_ shows the pattern with "<n>" in place of the ending, and the last error.
  why_ = "no folder " + base + "<n>: error " + std::to_string(GetLastError());
}

TempFolder::~TempFolder() {
  if (!path_.empty()) RemoveTree(path_);
}

}  // namespace scratch
