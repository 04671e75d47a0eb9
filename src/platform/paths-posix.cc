// Paths the platform's way on a Unix file system. Where several names on
// disk differ in letter case alone and none is the name given, the platform
// takes whichever its folder lists first, which the file system orders as
// it likes; byte order makes ours the same on every disk and every run.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "platform/win32.h"

namespace {

struct SplitPath {
  bool rooted = false;
  std::vector<std::string> names;  // no "", "." or ".." among them
  bool folder_asked = false;       // a separator at the end
};

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The path's names with "." and ".." taken out, as the platform takes them
// out before it asks the disk (so ".." leaves a folder that need not exist).
// False for the paths that reach nothing here.
bool Split(const char* path, SplitPath* out) {
  const size_t length = strlen(path);
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (length == 0) return false;
  if (length >= 2 && separator(path[0]) && separator(path[1])) return false;
  if (length >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') return false;

  const text_encoding::CodePage& code_page =
      text_encoding::CodePage::Of(GetACP());
  out->rooted = separator(path[0]);
  std::string name;
  const auto end_name = [&] {
    if (name == "..") {
      // At the root ".." stays there; before a relative path's start it
      // leads out of the current folder, which the disk knows.
      if (!out->names.empty() && out->names.back() != "..") {
        out->names.pop_back();
      } else if (!out->rooted) {
        out->names.push_back(name);
      }
    } else if (!name.empty() && name != ".") {
      out->names.push_back(name);
    }
    name.clear();
  };
  for (size_t i = 0; i < length;) {
    // "/" is the file system's own separator whatever comes before it; a
    // lead byte makes the "\" after it the second half of its character.
    if (path[i] == '/' || path[i] == '\\') {
      end_name();
      ++i;
      continue;
    }
    size_t step = code_page.CharacterLength(path, i, length);
    if (step == 2 && path[i + 1] == '/') step = 1;
    name.append(path + i, step);
    i += step;
  }
  out->folder_asked = separator(path[length - 1]);
  end_name();
  return true;
}

// Letters A-Z and a-z alike in either case; a double-byte character of the
// ANSI code page only as itself, since its second byte is no letter.
bool SameIgnoringCase(const std::string& given, const char* on_disk) {
  if (strlen(on_disk) != given.size()) return false;
  const text_encoding::CodePage& code_page =
      text_encoding::CodePage::Of(GetACP());
  for (size_t i = 0; i < given.size();) {
    const size_t step =
        code_page.CharacterLength(given.data(), i, given.size());
    if (step == 2) {
      if (memcmp(given.data() + i, on_disk + i, 2) != 0) return false;
    } else if (FoldCase(given[i]) != FoldCase(on_disk[i])) {
      return false;
    }
    i += step;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithoutTrailingDotsAndBlanks(const std::string& name) {
  const size_t kept = name.find_last_not_of(". ");
  return kept == std::string::npos ? name : name.substr(0, kept + 1);
}

// The name of `folder` (ending in "/", or "" for the current one) that
// stands for `name`, which is not there as given: the first in byte order
// of those differing in letter case alone; for the last name of a path
// (`last`), else the one without trailing dots and blanks, as given or in
// another case. False when there is none, or the folder cannot be listed.
bool FindOnDisk(const std::string& folder, const std::string& name, bool last,
                std::string* found) {
  // Closed however this ends: a name copied below may fail to allocate.
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(
      opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (listing == nullptr) return false;
  const std::string trimmed = last ? WithoutTrailingDotsAndBlanks(name) : name;
  std::string other_case;
  std::string trimmed_exact;
  std::string trimmed_other_case;
  const auto keep_first = [](std::string* kept, const char* candidate) {
    if (kept->empty() || strcmp(candidate, kept->c_str()) < 0) {
      *kept = candidate;
    }
  };
  while (const struct dirent* entry = readdir(listing.get())) {
    const char* candidate = entry->d_name;
    if (strcmp(candidate, ".") == 0 || strcmp(candidate, "..") == 0) continue;
    if (SameIgnoringCase(name, candidate)) keep_first(&other_case, candidate);
    if (trimmed == name) continue;
    if (trimmed == candidate) {
      trimmed_exact = candidate;
    } else if (SameIgnoringCase(trimmed, candidate)) {
      keep_first(&trimmed_other_case, candidate);
    }
  }
  for (std::string* choice :
       {&other_case, &trimmed_exact, &trimmed_other_case}) {
    if (!choice->empty()) {
      *found = std::move(*choice);
      return true;
    }
  }
  return false;
}

}  // namespace

bool ResolvePath(const char* path, std::string* resolved) {
  SplitPath split;
  if (path == nullptr || resolved == nullptr || !Split(path, &split)) {
    return false;
  }
  std::string result = split.rooted ? "/" : "";
  std::string exact = result;
  for (size_t i = 0; i < split.names.size(); ++i) {
    if (i > 0) exact += '/';
    exact += split.names[i];
  }
  if (split.names.empty()) {
    if (!split.rooted) exact = ".";
  } else if (split.folder_asked ? IsFolder(exact) : Exists(exact)) {
    if (split.folder_asked) exact += '/';
    *resolved = std::move(exact);
    return true;
  }

  for (size_t i = 0; i < split.names.size(); ++i) {
    const std::string& name = split.names[i];
    const bool last = i + 1 == split.names.size();
    std::string found;
    if (Exists(result + name)) {
      found = name;
    } else if (!FindOnDisk(result, name, last, &found)) {
      // A last name not there may be made there, in a folder that is one.
      if (!last || split.folder_asked ||
          !IsFolder(result.empty() ? "." : result)) {
        return false;
      }
      found = name;
    }
    result += found;
    if (!last) result += '/';
  }
  if (split.names.empty()) result = exact;
  if (split.folder_asked) {
    if (!IsFolder(result)) return false;
    if (result.back() != '/') result += '/';
  }
  *resolved = std::move(result);
  return true;
}
