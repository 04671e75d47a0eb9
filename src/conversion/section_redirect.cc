#include "conversion/section_redirect.h"

#include <string.h>

#include "conversion/key_name_table.h"
#include "files/file_helpers.h"
#include "platform/win32.h"

namespace {

// Room beyond a path, so that a longer value arrives longer than a path
// rather than cut to fit one (the platform also drops the last byte of a
// quoted value that fills the buffer exactly).
constexpr size_t kValueCapacity = 2 * kPathCapacity;
constexpr size_t kLongestPath = kPathCapacity - 1;

// Rooted (\ or /, UNC included) or on a drive (C:).
bool IsAbsolute(const char* path) {
  if (path[0] == '\\' || path[0] == '/') return true;
  const char first = path[0];
  const bool letter =
      (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  return letter && path[1] == ':';
}

// path <- the host's folder, a backslash, relative; false when that does not
// fit. A host path without a backslash has no folder: relative stays as it
// is. One whose only backslash is its first byte is in the root.
bool JoinToHostFolder(const char* host_path, const char* relative,
                      PathText& path) {
  PathText folder;
  GetDirectoryPart(host_path, &folder);
  if (folder.empty() && host_path[0] != '\\') {
    CopyText(path, relative);
    return true;
  }
  if (strlen(folder.c_str()) + 1 + strlen(relative) > kLongestPath) {
    return false;
  }
  CopyText(path, folder.c_str());
  AppendText(path, "\\");
  AppendText(path, relative);
  return true;
}

}  // namespace

bool FindRedirectedFile(const ProfileSection& source, const char* probe_key,
                        PathText& file) {
  FixedText<kValueCapacity> value;
  source.ReadString(kKeyNames.redirect, "", value.bytes, kValueCapacity);
  if (value.empty() || strlen(value.c_str()) > kLongestPath) return false;

  PathText expanded;
  const DWORD needed = ExpandEnvironmentStringsA(
      value.c_str(), expanded.bytes, static_cast<DWORD>(kPathCapacity));
  if (needed == 0 || needed > kPathCapacity || expanded.empty()) return false;

  PathText path;
  if (IsAbsolute(expanded.c_str())) {
    CopyText(path, expanded.c_str());
  } else if (!JoinToHostFolder(source.file_name(), expanded.c_str(), path)) {
    return false;
  }
  if (!FileExists(path.c_str())) return false;

  const ProfileSection redirected(path.c_str(), source.section_name());
  PathText probe;
  redirected.ReadString(probe_key, "", probe.bytes, kPathCapacity);
  if (probe.empty()) return false;
  CopyText(file, path.c_str());
  return true;
}
