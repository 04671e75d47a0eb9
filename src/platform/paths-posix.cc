// Paths the platform's way on a Unix file system. Where several names on
// disk differ in letter case alone and none is the name given, the platform
// takes whichever its folder lists first, which the file system orders as
// it likes; byte order makes ours the same on every disk and every run.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "platform/win32.h"

namespace {

struct SplitPath {
  bool rooted = false;
  std::vector<std::string> names;  // ".." only at a relative path's start
  bool folder_asked = false;       // a separator at the end
};

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the `length` bytes at `a` and at `b` are one character as the
// platform compares names: A-Z and a-z alike in either case; a double-byte
// character of the ANSI code page only as itself, since its second byte is
// no letter.
bool SameCharacter(const char* a, const char* b, size_t length) {
  if (length == 2) return memcmp(a, b, 2) == 0;
  return FoldCase(*a) == FoldCase(*b);
}

// Adds one name of a path to `names`, taking "." and ".." out as the
// platform does before it asks the disk (so ".." leaves a folder that need
// not exist). At the root ".." stays there; before a relative path's start
// it leads out of the current folder, which the disk knows.
void AddName(const std::string& name, bool rooted,
             std::vector<std::string>* names) {
  if (name == "..") {
    if (!names->empty() && names->back() != "..") {
      names->pop_back();
    } else if (!rooted) {
      names->push_back(name);
    }
  } else if (!name.empty() && name != ".") {
    names->push_back(name);
  }
}

std::string Joined(const std::vector<std::string>& names, bool rooted) {
  std::string path = rooted ? "/" : "";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) path += '/';
    path += names[i];
  }
  return path;
}

// False for the paths that reach nothing here.
bool Split(const char* path, SplitPath* out) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  const size_t length = strlen(path);
  if (length == 0) return false;
  if (length >= 2 && separator(path[0]) && separator(path[1])) return false;
  if (length >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') return false;

  const text_encoding::CodePage& code_page =
      text_encoding::CodePage::Of(GetACP());
  out->rooted = separator(path[0]);
  out->folder_asked = separator(path[length - 1]);
  std::string name;
  for (size_t i = 0; i < length;) {
    // "/" is the file system's own separator whatever comes before it; a
    // lead byte makes the "\" after it the second half of its character.
    if (separator(path[i])) {
      AddName(name, out->rooted, &out->names);
      name.clear();
      ++i;
      continue;
    }
    size_t step = code_page.CharacterLength(path, i, length);
    if (step == 2 && path[i + 1] == '/') step = 1;
    name.append(path + i, step);
    i += step;
  }
  AddName(name, out->rooted, &out->names);
  return true;
}

bool SameIgnoringCase(const std::string& given, const char* on_disk) {
  if (strlen(on_disk) != given.size()) return false;
  const text_encoding::CodePage& code_page =
      text_encoding::CodePage::Of(GetACP());
  for (size_t i = 0; i < given.size();) {
    const size_t step =
        code_page.CharacterLength(given.data(), i, given.size());
    if (!SameCharacter(given.data() + i, on_disk + i, step)) return false;
    i += step;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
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
  const Listing listing = OpenListing(folder);
  if (listing == nullptr) return false;
  const std::string trimmed = last ? WithoutTrailingDotsAndBlanks(name) : name;
  // How well a name on disk stands for `name`, in the order above; kNone
  // not at all.
  const int kNone = 3;
  const auto rank = [&](const char* candidate) {
    if (SameIgnoringCase(name, candidate)) return 0;
    if (trimmed == name) return kNone;
    if (trimmed == candidate) return 1;
    return SameIgnoringCase(trimmed, candidate) ? 2 : kNone;
  };
  int best = kNone;
  while (const struct dirent* entry = readdir(listing.get())) {
    const char* candidate = entry->d_name;
    if (strcmp(candidate, ".") == 0 || strcmp(candidate, "..") == 0) continue;
    const int this_rank = rank(candidate);
    if (this_rank < best || (this_rank == best && best != kNone &&
                             strcmp(candidate, found->c_str()) < 0)) {
      best = this_rank;
      *found = candidate;
    }
  }
  return best != kNone;
}

// The rest of a pattern that matches the empty rest of a name: only "*"s,
// or a dot followed by nothing but "*"s ("a.*" finds "a", as on the
// platform).
bool MatchesEmpty(const char* pattern) {
  while (*pattern == '*') ++pattern;
  if (*pattern == '.') {
    ++pattern;
    while (*pattern == '*') ++pattern;
  }
  return *pattern == '\0';
}

}  // namespace

bool ResolvePath(const char* path, std::string* resolved) {
  SplitPath split;
  if (path == nullptr || resolved == nullptr || !Split(path, &split)) {
    return false;
  }
  std::string result = Joined(split.names, split.rooted);
  const bool exact = !split.names.empty() &&
                     (split.folder_asked ? IsFolder(result) : Exists(result));
  if (!exact) {
    // Name by name, each looked for in the folder found before it.
    result = split.rooted ? "/" : "";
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
    if (result.empty()) result = ".";
    if (split.folder_asked && !IsFolder(result)) return false;
  }
  if (split.folder_asked && result.back() != '/') result += '/';
  *resolved = std::move(result);
  return true;
}

// Split without a stream: its getline takes memory that runs out for the
// end of the text, and the path would come back cut short.
std::string AbsolutePath(const std::string& folder, const std::string& path) {
  const std::string joined = path[0] == '/' ? path : folder + "/" + path;
  std::vector<std::string> names;
  for (size_t at = 0; at < joined.size();) {
    const size_t end = std::min(joined.find('/', at), joined.size());
    AddName(joined.substr(at, end - at), true, &names);
    at = end + 1;
  }
  return Joined(names, true);
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Listing OpenListing(const std::string& folder) {
  return Listing(opendir(folder.empty() ? "." : folder.c_str()), closedir);
}

bool MatchesFileNamePattern(const char* name, const char* pattern) {
  const text_encoding::CodePage& code_page =
      text_encoding::CodePage::Of(GetACP());
  const size_t name_length = strlen(name);
  const size_t pattern_length = strlen(pattern);
  size_t n = 0;
  size_t p = 0;
  size_t star_pattern = 0;  // just after the last "*" seen; 0 before one
  size_t star_name = 0;     // where that "*" began to match
  while (n < name_length) {
    if (p < pattern_length && pattern[p] == '*') {
      star_pattern = ++p;
      star_name = n;
      continue;
    }
    const size_t length = code_page.CharacterLength(name, n, name_length);
    if (p < pattern_length) {
      const size_t wanted =
          code_page.CharacterLength(pattern, p, pattern_length);
      if ((wanted == 1 && pattern[p] == '?') ||
          (wanted == length && SameCharacter(pattern + p, name + n, length))) {
        p += wanted;
        n += length;
        continue;
      }
    }
    if (star_pattern == 0) return false;
    p = star_pattern;
    star_name += code_page.CharacterLength(name, star_name, name_length);
    n = star_name;
  }
  return MatchesEmpty(pattern + p);
}
