// GetPrivateProfileStringA and WritePrivateProfileStringA: the rules of
// profile_format.h over the files that profile_cache.h holds, changed by
// atomic_file.h. The engine is single-threaded, as the system is: nothing
// in it is guarded against a second thread. Names and values come in the ANSI
// code page; a UTF-8 or UTF-16 file is searched and written in its own
// encoding, as the platform does (text_encoding.h).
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
//    written, or add its line.
//  - It takes writes that do not read back and reports success. We refuse
//    them with FALSE (the rule is stated once, in profile_format.h), as we
//    refuse the deleting forms (null key or value), which the system never
//    uses.
//  - A double-byte character that a capacity cuts leaves that byte of the
//    buffer unwritten: the text read ends in whatever it held ("\x82\xA0"
//    into 2 bytes). We leave the character out.
//  - It writes a new section or key named with a CR or LF around it as
//    given, so that it does not read back. We take the name without them,
//    as the platform does to find one.
// A path that names a folder, or a file in a folder that does not exist,
// reads the default with its quotes (trailing spaces dropped), as the
// platform reads it. The listing forms (null section or key) read the empty
// text.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/pending_writes.h"
#include "platform/profile_cache.h"
#include "platform/profile_format.h"
#include "platform/text_encoding.h"
#include "platform/win32.h"

namespace {

using profile_cache::HeldFile;
using profile_format::Image;
using text_encoding::CodePage;

// A double-byte character that does not fit whole is left out.
DWORD CopyOut(std::string_view text, LPSTR out, DWORD capacity) {
  size_t length = text.size() < capacity ? text.size() : capacity - 1;
  length = CodePage::Current().CompleteLength(text.data(), length);
  memcpy(out, text.data(), length);
  out[length] = '\0';
  return static_cast<DWORD>(length);
}

DWORD CopyDefault(const char* default_text, bool unquoted, LPSTR out,
                  DWORD capacity) {
  std::string storage;
  std::string_view text = default_text;
  try {
    text = profile_format::DefaultText(CodePage::Current(), default_text,
                                       unquoted, &storage);
  } catch (const std::bad_alloc&) {
    // Without memory to take it through UTF-16: as the caller gave it.
  }
  return CopyOut(text, out, capacity);
}

// Whether a path that names nothing names no file of a folder that exists.
// The platform reads the default then as from a file without the key; a
// folder in the file's place, or one missing on the way, gives the default
// with its quotes.
bool MissingFromItsFolder(const char* path) {
  if (errno != ENOENT) return false;
  const char* slash = strrchr(path, '/');
  const std::string folder =
      slash == nullptr ? "."
                       : std::string(path, slash == path ? 1 : slash - path);
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD ReadValue(LPCSTR section, LPCSTR key, LPCSTR default_text, LPSTR out,
                DWORD capacity, LPCSTR path) {
  const HeldFile* held = profile_cache::HoldForReading(path);
  const bool unquoted = held != nullptr || MissingFromItsFolder(path);
  std::string storage;
  std::string_view value;
  if (held != nullptr && held->image->Read(section, key, &storage, &value)) {
    return CopyOut(value, out, capacity);
  }
  return CopyDefault(default_text, unquoted, out, capacity);
}

bool CreateWith(const char* path, std::string_view section,
                std::string_view key, std::string_view value) {
  Image empty(CodePage::Current(), std::string());
  profile_format::Edit edit;
  if (empty.Prepare(section, key, value, &edit) != Image::Plan::kChange) {
    return false;
  }
  atomic_file::Location location;
  if (!atomic_file::Locate(path, &location)) return false;
  atomic_file::SweepLeftovers(location);
  const int fd = atomic_file::Create(location, edit.bytes.inserted);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool WriteValue(std::string_view section, std::string_view key,
                std::string_view value, LPCSTR path) {
  // A write that finds the value there already changes nothing: it trusts
  // the file as a read does, without the lock.
  const HeldFile* reading = profile_cache::HoldForReading(path);
  if (reading != nullptr && !reading->locked &&
      reading->image->Holds(section, key, value)) {
    return true;
  }
  HeldFile* held = profile_cache::HoldForWriting(path);
  if (held == nullptr) {
    return errno == ENOENT && CreateWith(path, section, key, value);
  }
  try {
    // One edit for every write: its texts keep their room, and a write
    // allocates nothing of its own.
    static profile_format::Edit edit;
    switch (held->image->Prepare(section, key, value, &edit)) {
      case Image::Plan::kHolds:
        profile_cache::Idle(held);
        return true;
      case Image::Plan::kRefused:
        profile_cache::Idle(held);
        return false;
      case Image::Plan::kChange:
        break;
    }
    switch (pending_writes::Take(*held->image, held->file, held->pending, edit,
                                 section, key, value)) {
      case pending_writes::Took::kNoRoom:
        profile_cache::Idle(held);
        return false;
      case pending_writes::Took::kAtOnce:
        return profile_cache::Taken(held, /*at_once=*/true);
      case pending_writes::Took::kTaken:
        break;
    }
  } catch (const std::bad_alloc&) {
    profile_cache::Idle(held);  // nothing of it was taken
    return false;
  }
  return profile_cache::Taken(held, /*at_once=*/false);
}

}  // namespace

extern "C" DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key,
                                                 LPCSTR default_text, LPSTR out,
                                                 DWORD capacity, LPCSTR file) {
  if (out == nullptr || capacity == 0) return 0;
  if (default_text == nullptr) default_text = "";
  if (section == nullptr || key == nullptr) {
    out[0] = '\0';
    return 0;
  }
  // Without its conversions the code page reads no file.
  if (file == nullptr || file[0] == '\0' || !CodePage::Current().Ready()) {
    return CopyDefault(default_text, true, out, capacity);
  }
  profile_cache::Tick();
  try {
    return ReadValue(section, key, default_text, out, capacity, file);
  } catch (const std::bad_alloc&) {
    // Nothing held changed: the default, as from a file that cannot be read.
    return CopyDefault(default_text, true, out, capacity);
  }
}

extern "C" BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key,
                                                  LPCSTR value, LPCSTR file) {
  if (section == nullptr || key == nullptr || value == nullptr ||
      file == nullptr || file[0] == '\0' || !CodePage::Current().Ready()) {
    return FALSE;
  }
  profile_cache::Tick();
  try {
    return WriteValue(section, key, value, file) ? TRUE : FALSE;
  } catch (const std::bad_alloc&) {
    return FALSE;  // nothing of it was taken
  }
}
