// GetPrivateProfileStringA and WritePrivateProfileStringA: the rules of
// settings_text.h over the files that held_files.h holds. Names and values
// come in the ANSI code page.
//
// Where we do not copy the platform, because its result is plainly wrong:
//  - It reads a value (or a default text) in matching quotes, into a
//    capacity of exactly its length without the quotes + 1, one byte short
//    ("abc" in quotes with capacity 4 gives "ab"). We give the whole value.
//  - Its rewrite of a file changes bytes it had no reason to: in a UTF-8
//    file it turns bytes that are no UTF-8 into U+FFFD; it drops a header
//    "[]", so that the keys after it join the section before; it drops what
//    follows a zero byte in a name or value; and it turns the odd last byte
//    of a UTF-16 file into another character. We change only the value
//    written, or add or remove its line.
//  - It takes writes that do not read back and reports success. We refuse
//    them with FALSE (settings_text.h states the rule).
//  - A double-byte character that a capacity cuts leaves that byte of the
//    buffer unwritten: the text read ends in whatever it held ("\x82\xA0"
//    into 2 bytes). We leave the character out.
//  - It writes a new section or key named with a CR or LF around it as
//    given, so that it does not read back. We take the name without them,
//    as the platform does to find one.
// A path that names a folder, or a file in a folder that does not exist,
// reads the default with its quotes (trailing spaces dropped), as the
// platform reads it.
#include <errno.h>
#include <string.h>

#include <new>
#include <string>
#include <string_view>

#include "platform/held_files.h"
#include "platform/paths.h"
#include "platform/posix_internal.h"
#include "platform/settings_text.h"
#include "platform/text_encoding.h"
#include "platform/win32.h"

namespace {

using text_encoding::CodePage;

const CodePage& Page() { return CodePage::Of(GetACP()); }

// A double-byte character that does not fit whole is left out.
DWORD CopyOut(std::string_view text, LPSTR out, DWORD capacity) {
  size_t length = text.size() < capacity ? text.size() : capacity - 1;
  length = Page().CompleteLength(text.data(), length);
  memcpy(out, text.data(), length);
  out[length] = '\0';
  return static_cast<DWORD>(length);
}

// A list of names, each ended by a zero byte, and one more zero byte after
// the last; the return value is its length without that last one. A list
// that does not fit is cut to capacity - 2 bytes (a whole character at a
// time) and that returned; the platform then leaves the buffer's last byte
// unwritten, so that the list ends in no two zero bytes and a reader runs
// past it: we write two. A character left out is not counted, or a reader
// that walks the names up to the length returned finds an empty one.
DWORD CopyList(const std::string& names, LPSTR out, DWORD capacity) {
  if (names.size() + 1 <= capacity) {
    memcpy(out, names.data(), names.size());
    out[names.size()] = '\0';
    return static_cast<DWORD>(names.size());
  }
  // Below 3 bytes, not even one character of a name.
  const size_t length =
      capacity < 3 ? 0 : Page().CompleteLength(names.data(), capacity - 2);
  memcpy(out, names.data(), length);
  memset(out + length, 0, capacity - length);
  return static_cast<DWORD>(length);
}

// The default text as the platform reads it: taken as a name or value is,
// trailing spaces dropped (all but a first one), then, where `unquoted`,
// one pair of enclosing quotes.
DWORD CopyDefault(const char* default_text, bool unquoted, LPSTR out,
                  DWORD capacity) {
  std::string storage;
  std::string_view text = default_text;
  try {
    text = text_encoding::ThroughUtf16(
        Page(), text, text_encoding::Origin::kCaller, &storage);
  } catch (const std::bad_alloc&) {
    // Without memory to take it through UTF-16: as the caller gave it.
  }
  while (text.size() > 1 && text.back() == ' ') text.remove_suffix(1);
  if (unquoted && text.size() >= 2 && (text[0] == '"' || text[0] == '\'') &&
      text.back() == text[0] &&
      Page().CompleteLength(text.data(), text.size() - 1) == text.size() - 1) {
    text = text.substr(1, text.size() - 2);
  }
  return CopyOut(text, out, capacity);
}

// Whether a path that names nothing names no file of a folder that exists.
// The platform reads the default then as from a file without the key; a
// folder in the file's place, or one missing on the way, gives the default
// with its quotes. The path resolves only where its folder is one.
bool MissingFromItsFolder(const char* path) {
  std::string resolved;
  return errno == ENOENT && ResolvePath(path, &resolved);
}

DWORD Read(LPCSTR section, LPCSTR key, LPCSTR default_text, LPSTR out,
           DWORD capacity, LPCSTR path) {
  settings_text::Text* text = held_files::ForReading(path);
  const bool unquoted = text != nullptr || MissingFromItsFolder(path);
  std::string value;
  if (section == nullptr) {
    if (text != nullptr) text->SectionNames(&value);
    return CopyList(value, out, capacity);  // empty, never the default
  }
  if (key == nullptr) {
    if (text != nullptr) text->KeyNames(section, &value);
    // No key, or a first name that is empty, which would end the list at
    // once, or no room for one: the default, as the platform gives it.
    if (!value.empty() && value[0] != '\0' && capacity > 2) {
      return CopyList(value, out, capacity);
    }
    return CopyDefault(default_text, unquoted, out, capacity);
  }
  std::string_view found;
  if (text != nullptr && text->Read(section, key, &found, &value)) {
    return CopyOut(found, out, capacity);
  }
  return CopyDefault(default_text, unquoted, out, capacity);
}

}  // namespace

extern "C" DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key,
                                                 LPCSTR default_text, LPSTR out,
                                                 DWORD capacity, LPCSTR file) {
  if (out == nullptr || capacity == 0) return 0;
  if (default_text == nullptr) default_text = "";
  if (file == nullptr || file[0] == '\0') {
    return CopyDefault(default_text, true, out, capacity);
  }
  // Without its conversions the code page reads no file; they are missing
  // for want of memory, as the writes report it too.
  if (!Page().Ready()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return CopyDefault(default_text, true, out, capacity);
  }
  try {
    return Read(section, key, default_text, out, capacity, file);
  } catch (const std::bad_alloc&) {
    // Nothing held changed: the default, as from a file that cannot be read.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return CopyDefault(default_text, true, out, capacity);
  }
}

extern "C" BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key,
                                                  LPCSTR value, LPCSTR file) {
  if (section == nullptr || file == nullptr || file[0] == '\0') {
    SetLastErrorFromErrno(EINVAL);
    return FALSE;
  }
  if (!Page().Ready()) {
    SetLastErrorFromErrno(ENOMEM);
    return FALSE;
  }
  try {
    switch (held_files::Write(file, section, key, key ? value : nullptr)) {
      case held_files::Wrote::kTaken:
        return TRUE;
      case held_files::Wrote::kRefused:
        SetLastErrorFromErrno(EINVAL);
        return FALSE;
      case held_files::Wrote::kFailed:
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
  } catch (const std::bad_alloc&) {
    SetLastErrorFromErrno(ENOMEM);  // nothing of it was taken
  }
  return FALSE;
}
