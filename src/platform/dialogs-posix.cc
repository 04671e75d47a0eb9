// The file-open and file-save dialogs on the terminal. Only these two
// functions live here, so that a test can put its own in their place at link
// time.
//
// A dialog prints its title, the description of the selected filter, its
// folder and the names there that match the filter's pattern, then asks
// "File name: " and reads one line. An empty line or the end of input
// cancels. A relative name is taken from the dialog's folder. A name that
// does not pass the request's flags is answered "File not found.", a full
// path longer than nMaxFile - 1 bytes "Name too long.", and the prompt comes
// again. On success lpstrFile holds the absolute path. When standard input
// is no terminal, the answer read is echoed after the prompt. Memory that
// runs out ends the dialog as cancelled, saying "Not enough memory.", with
// ERROR_NOT_ENOUGH_MEMORY and lpstrFile as it was.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/posix_internal.h"
#include "platform/win32.h"

namespace {

struct Filter {
  std::string description;
  std::vector<std::string> patterns;  // from "a;b", in their order
};

// The description and pattern (two strings one after the other) that the
// request selects: the custom filter for index 0 when there is one, else
// the nFilterIndex-th pair of the list (counted from 1), else its first.
// Null without a list.
const char* SelectedPair(const OPENFILENAMEA& request) {
  if (request.nFilterIndex == 0 && request.lpstrCustomFilter != nullptr &&
      request.lpstrCustomFilter[0] != '\0') {
    return request.lpstrCustomFilter;
  }
  const char* const first = request.lpstrFilter;
  if (first == nullptr || first[0] == '\0') return nullptr;
  const char* pair = first;
  for (DWORD index = 1; index < request.nFilterIndex; ++index) {
    const char* pattern = pair + strlen(pair) + 1;
    // A list cut short ends at an empty pattern, read no further.
    if (pattern[0] == '\0') return first;
    pair = pattern + strlen(pattern) + 1;
    if (pair[0] == '\0') return first;
  }
  return pair;
}

Filter SelectedFilter(const OPENFILENAMEA& request) {
  Filter filter;
  std::string patterns;
  if (const char* pair = SelectedPair(request)) {
    filter.description = pair;
    patterns = pair + filter.description.size() + 1;
  }
  // Split without a stream, which would take memory that runs out for the
  // end of the list.
  for (size_t at = 0; at < patterns.size();) {
    const size_t end = std::min(patterns.find(';', at), patterns.size());
    if (end > at) filter.patterns.push_back(patterns.substr(at, end - at));
    at = end + 1;
  }
  if (filter.patterns.empty()) filter.patterns.push_back("*");
  return filter;
}

// A current folder that is gone reads as the root.
std::string CurrentFolder() {
  const std::unique_ptr<char, void (*)(void*)> path(getcwd(nullptr, 0), free);
  return path != nullptr ? path.get() : "/";
}

// The folder the dialog shows: the initial folder where it is one, else
// the current folder, as the platform falls back. The system gives it the
// platform's way ("\" and letter case), as the file functions take it.
std::string DialogFolder(const OPENFILENAMEA& request) {
  std::string initial;
  if (request.lpstrInitialDir != nullptr &&
      ResolvePath(request.lpstrInitialDir, &initial) && IsFolder(initial)) {
    return AbsolutePath(CurrentFolder(), initial);
  }
  return CurrentFolder();
}

std::vector<std::string> MatchingFiles(const std::string& folder,
                                       const Filter& filter) {
  std::vector<std::string> names;
  const Listing listing = OpenListing(folder);
  if (listing == nullptr) return names;
  while (const struct dirent* entry = readdir(listing.get())) {
    const auto matches = [entry](const std::string& pattern) {
      return MatchesFileNamePattern(entry->d_name, pattern.c_str());
    };
    if (std::any_of(filter.patterns.begin(), filter.patterns.end(), matches) &&
        !IsFolder(folder + "/" + entry->d_name)) {
      names.push_back(entry->d_name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Why a full path may not be the answer, or nullptr when it may.
const char* Refusal(const OPENFILENAMEA& request, const std::string& path) {
  if (path.size() > request.nMaxFile - 1) return "Name too long.";
  // The answer goes back as typed; what it names is found as the file
  // functions find it, "\" and letter case included.
  std::string on_disk;
  const bool folder_there = ResolvePath(path.c_str(), &on_disk);
  if ((request.Flags & OFN_PATHMUSTEXIST) != 0 && !folder_there) {
    return "File not found.";
  }
  if ((request.Flags & OFN_FILEMUSTEXIST) != 0) {
    struct stat info;
    if (!folder_there || stat(on_disk.c_str(), &info) != 0 ||
        S_ISDIR(info.st_mode)) {
      return "File not found.";
    }
  }
  return nullptr;
}

// One line of standard input without its line end; false at the end of
// input.
bool ReadAnswer(std::string* line) {
  line->clear();
  int c;
  while ((c = getchar()) != EOF && c != '\n')
    line->push_back(static_cast<char>(c));
  if (c == EOF && line->empty()) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

void StoreAnswer(OPENFILENAMEA* request, const std::string& path) {
  CopyCut(path.data(), path.size(), request->lpstrFile, request->nMaxFile);
  const size_t name_at = path.rfind('/') + 1;
  const size_t dot = path.rfind('.');
  request->nFileOffset = static_cast<WORD>(name_at);
  request->nFileExtension = static_cast<WORD>(
      dot != std::string::npos && dot > name_at ? dot + 1 : path.size());
  CopyCut(path.data() + name_at, path.size() - name_at, request->lpstrFileTitle,
          request->nMaxFileTitle);
}

BOOL RunDialog(LPOPENFILENAMEA request, const char* own_title) {
  if (request == nullptr ||
      request->lStructSize < OPENFILENAME_SIZE_VERSION_400A ||
      request->lpstrFile == nullptr || request->nMaxFile == 0) {
    return FALSE;
  }
  BeforeWaitingForTheUser();
  const Filter filter = SelectedFilter(*request);
  const std::string folder = DialogFolder(*request);
  printf("%s\n%s\n%s\n",
         request->lpstrTitle != nullptr ? request->lpstrTitle : own_title,
         filter.description.c_str(), folder.c_str());
  for (const std::string& name : MatchingFiles(folder, filter)) {
    printf("  %s\n", name.c_str());
  }
  for (;;) {
    fputs("File name: ", stdout);
    fflush(stdout);
    std::string answer;
    const bool answered = ReadAnswer(&answer);
    // A terminal has echoed the answer; elsewhere the transcript shows it,
    // so that every later line starts on a line of its own.
    if (!isatty(STDIN_FILENO)) {
      printf("%s\n", answer.c_str());
    } else if (!answered) {
      putchar('\n');
    }
    fflush(stdout);
    if (!answered || answer.empty()) return FALSE;
    const std::string path = AbsolutePath(folder, answer);
    if (const char* refusal = Refusal(*request, path)) {
      printf("%s\n", refusal);
      continue;
    }
    StoreAnswer(request, path);
    return TRUE;
  }
}

// The system takes a dialog that cannot run as a cancelled one: the user
// is told why here, where the dialog would have been.
BOOL RunDialogOrSayWhyNot(LPOPENFILENAMEA request, const char* own_title) {
  try {
    return RunDialog(request, own_title);
  } catch (const std::bad_alloc&) {
    puts("Not enough memory.");
    fflush(stdout);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

}  // namespace

extern "C" BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA request) {
  return RunDialogOrSayWhyNot(request, "Open");
}

extern "C" BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA request) {
  return RunDialogOrSayWhyNot(request, "Save As");
}
