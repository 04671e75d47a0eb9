// Changes a killed process cannot tear: see atomic_file.h.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "platform/atomic_file.h"

namespace atomic_file {
namespace {

constexpr size_t kNoCut = static_cast<size_t>(-1);

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// Cuts what we wrote at [from, end) off the file while nothing follows it:
// a line another program appended after it is never cut. Where this fails,
// the file is not as the caller knows it, and it reads the file afresh.
void CutOffIfLast(int fd, off_t from, off_t end) {
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size == end && ftruncate(fd, from) != 0) {
    // Nothing more to do: the caller reads the file afresh.
  }
}

bool WriteAt(int fd, const char* data, size_t length, off_t offset) {
  while (length > 0) {
    const ssize_t put = pwrite(fd, data, length, offset);
    if (put < 0 && errno == EINTR) continue;
    // A file system may take nothing and give no reason (FUSE can): as a
    // short write says, the disk had no room. errno would else hold an
    // earlier call's reason, and the user be shown it.
    if (put == 0) errno = ENOSPC;
    if (put <= 0) return false;
    data += put;
    length -= static_cast<size_t>(put);
    offset += put;
  }
  return true;
}

// False with errno set, always: a read that ends early sets none of its
// own, and errno would then hold an earlier call's reason.
bool ReadAt(int fd, char* data, size_t length, off_t offset) {
  while (length > 0) {
    const ssize_t got = pread(fd, data, length, offset);
    if (got < 0 && errno == EINTR) continue;
    // Shorter than we knew: a program that takes no lock cut it. EAGAIN,
    // as the in-place write says of a file cut under it: nothing failed on
    // the disk, and a later call that reads the file afresh may succeed.
    if (got == 0) errno = EAGAIN;
    if (got <= 0) return false;
    data += got;
    length -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// The first page boundary within bytes appended at `at` where a cut would
// leave a prefix ending in [value_begin, value_end), relative to the
// appended bytes; kNoCut when there is none.
size_t FirstUnsafeCut(off_t at, size_t length, size_t value_begin,
                      size_t value_end) {
  const size_t page = PageSize();
  const size_t start = static_cast<size_t>(at);
  for (size_t boundary = (start / page + 1) * page; boundary < start + length;
       boundary += page) {
    const size_t cut = boundary - start;
    if (cut >= value_begin && cut < value_end) return cut;
  }
  return kNoCut;
}

// The character of the unit at `unit` when it is below 256 (in UTF-16, its
// high byte zero), else '\0': enough to tell line ends, blanks and '['.
char LowChar(const char* unit, int utf16) {
  if (utf16 == 0) return unit[0];
  return unit[utf16 == 2 ? 0 : 1] == '\0' ? unit[utf16 == 2 ? 1 : 0] : '\0';
}

// Writes bytes at `at` with every unit but CR and LF made a pad. Allocates
// nothing: it undoes a write already made. False when the disk refuses.
bool WriteBlanked(int fd, std::string_view bytes, std::string_view pad,
                  int utf16, off_t at) {
  const size_t width = utf16 != 0 ? 2 : 1;
  char chunk[256];  // whole units of either width
  for (size_t done = 0; done < bytes.size(); done += sizeof chunk) {
    const size_t length = std::min(sizeof chunk, bytes.size() - done);
    memcpy(chunk, bytes.data() + done, length);
    for (size_t i = 0; i + width <= length; i += width) {
      const char c = LowChar(chunk + i, utf16);
      if (c != '\r' && c != '\n') memcpy(chunk + i, pad.data(), width);
    }
    if (!WriteAt(fd, chunk, length, at + static_cast<off_t>(done))) {
      return false;
    }
  }
  return true;
}

// "." name "." pid "." counter ".tmp": hidden, and named after the process
// that may still rename it.
std::string TemporaryPath(const Location& location) {
  static unsigned counter = 0;
  char suffix[64];
  snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()),
           ++counter);
  return location.folder + "/." + location.name + suffix;
}

// Gives the new file `to` the identity of the open file `from`: owner and
// group, mode, extended attributes, and the access control list (set after
// the mode, which it would otherwise be overwritten by). False, with errno
// set, when any of it cannot be set.
bool TakeIdentity(int from, int to) {
  struct stat old_file, new_file;
  if (fstat(from, &old_file) != 0 || fstat(to, &new_file) != 0) return false;
  if ((old_file.st_uid != new_file.st_uid ||
       old_file.st_gid != new_file.st_gid) &&
      fchown(to, old_file.st_uid, old_file.st_gid) != 0) {
    return false;
  }
  if (fchmod(to, old_file.st_mode & 07777) != 0) return false;
  // Every attribute but those the system keeps for itself, and the access
  // control lists, which libacl carries.
  if (attr_copy_fd(nullptr, from, nullptr, to, nullptr, nullptr) != 0) {
    return false;
  }
  // Also where only the new file has one: taken from the folder's default,
  // it would give others a way in that the old file does not.
  if (acl_extended_fd(from) == 1 || acl_extended_fd(to) == 1) {
    const acl_t acl = acl_get_fd(from);
    if (acl == nullptr) return false;
    const int set = acl_set_fd(to, acl);
    acl_free(acl);
    if (set != 0) return false;
  }
  return true;
}

// A new file beside location, of no one else's to read: unnamed where the
// kernel and /proc allow (*name empty), else under a hidden temporary name.
// -1 when the folder takes none.
int MakeFresh(const Location& location, mode_t mode, std::string* name) {
  name->clear();
  const int unnamed =
      open(location.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (unnamed >= 0) {
    char proc_path[64];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", unnamed);
    if (access(proc_path, F_OK) == 0) return unnamed;
    close(unnamed);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = TemporaryPath(location);
    const int fd =
        open(name->c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  name->clear();
  return -1;
}

// Puts the complete new file fd (unnamed, or under temp_name) in place of
// what has location's name.
bool Replace(int fd, const std::string& temp_name, const Location& location) {
  const std::string final_path = location.folder + "/" + location.name;
  if (!temp_name.empty()) {
    return rename(temp_name.c_str(), final_path.c_str()) == 0;
  }
  // Only rename(2) replaces a name: the unnamed file takes a hidden one
  // first.
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp_path = TemporaryPath(location);
    if (linkat(AT_FDCWD, proc_path, AT_FDCWD, temp_path.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      if (rename(temp_path.c_str(), final_path.c_str()) == 0) return true;
      const int error = errno;
      unlink(temp_path.c_str());
      errno = error;
      return false;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Reserved past what is needed, as a share of it, so that a run of small
// changes reserves now and then: this much of a file's size (and a block)
// may stay reserved past its end after a run that appended.
constexpr off_t kSlackShare = 16;
constexpr off_t kSlackAtLeast = 4096;

// Reserves the blocks of fd from `from` to at least `end`, its size kept;
// more where the disk has it.
Reserved Allocate(int fd, off_t from, off_t end, off_t* reserved_end) {
  off_t wanted = end + std::max(kSlackAtLeast, end / kSlackShare);
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const off_t most = static_cast<off_t>(limit.rlim_cur);
    if (end > most) {
      errno = EFBIG;
      return Reserved::kNoRoom;
    }
    wanted = std::min(wanted, most);
  }
  for (const off_t want : {wanted, end}) {
    int result;
    do {
      result = fallocate(fd, FALLOC_FL_KEEP_SIZE, from, want - from);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
      *reserved_end = want;
      return Reserved::kYes;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) return Reserved::kCannotTell;
    if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) break;
  }
  return Reserved::kNoRoom;
}

// Every run that writes the folder clears what killed runs left there.
void SweepOnce(File& file) {
  if (!file.swept) {
    SweepLeftovers(file.location);
    file.swept = true;
  }
}

// The whole of content in memory.
bool Collect(const Content& content, std::string* bytes) {
  bytes->clear();
  bytes->reserve(content.size);
  return content.each(
      content.source,
      [](void* into, const char* piece, size_t length) {
        static_cast<std::string*>(into)->append(piece, length);
        return true;
      },
      bytes);
}

// Writes content from byte 0 of fd on.
bool WriteContent(int fd, const Content& content) {
  struct Sink {
    int fd;
    off_t at;
  } sink{fd, 0};
  return content.each(
      content.source,
      [](void* into, const char* bytes, size_t length) {
        Sink& s = *static_cast<Sink*>(into);
        if (!WriteAt(s.fd, bytes, length, s.at)) return false;
        s.at += static_cast<off_t>(length);
        return true;
      },
      &sink);
}

// The old file as a whole rewrite begins: its time, and the last bytes of
// what the caller saw. A program that takes no lock and changes it while
// the new content is made shows in them; only lines it appends after them
// can be kept, and anything else the rewrite would undo unseen.
struct Noted {
  struct timespec modified;
  char tail[64];
  size_t tail_size;
};

bool Note(const File& file, Noted* noted) {
  struct stat st;
  noted->tail_size =
      static_cast<size_t>(std::min<off_t>(file.size, sizeof noted->tail));
  if (fstat(file.fd, &st) != 0 ||
      !ReadAt(file.fd, noted->tail, noted->tail_size,
              file.size - noted->tail_size)) {
    return false;
  }
  noted->modified = st.st_mtim;
  return true;
}

// Whether the file, `st` now, is as noted or only appended to: false with
// EAGAIN when it is shorter than the caller saw it (cut), or changed in
// place (its time moved while its size stayed, or the bytes before what it
// grew by are not what they were); false with a failed read's errno.
bool OnlyAppended(const File& file, const Noted& noted, const struct stat& st) {
  bool kept = st.st_size >= file.size;
  if (kept && st.st_size == file.size) {
    kept = st.st_mtim.tv_sec == noted.modified.tv_sec &&
           st.st_mtim.tv_nsec == noted.modified.tv_nsec;
  } else if (kept) {
    char now[sizeof noted.tail];
    if (!ReadAt(file.fd, now, noted.tail_size, file.size - noted.tail_size)) {
      return false;
    }
    kept = memcmp(now, noted.tail, noted.tail_size) == 0;
  }
  if (!kept) errno = EAGAIN;
  return kept;
}

// Makes content the file's bytes in place, from the first byte that
// changes; lines another program appended after the caller's look, or
// appends meanwhile, stay after ours.
bool WriteInPlace(File& file, const Noted& noted, const Content& content,
                  bool* carried) {
  std::string fresh, old(static_cast<size_t>(file.size), '\0');
  struct stat now;
  if (!Collect(content, &fresh) || !ReadAt(file.fd, &old[0], old.size(), 0) ||
      fstat(file.fd, &now) != 0 || !OnlyAppended(file, noted, now)) {
    return false;
  }
  const size_t kept = std::min(old.size(), fresh.size());
  const size_t first = static_cast<size_t>(
      std::mismatch(old.begin(), old.begin() + kept, fresh.begin()).first -
      old.begin());
  std::string theirs;  // what others appended after the old bytes, once read
  off_t ours_from = -1, ours_to = -1;  // what we appended at the end, if any
  // The old bytes back, theirs after them, and what we appended cut off
  // while nothing follows it: a line another program appends meanwhile
  // is never cut.
  const auto undo = [&](int error) {
    if (WriteAt(file.fd, old.data() + first, old.size() - first, first) &&
        WriteAt(file.fd, theirs.data(), theirs.size(), old.size()) &&
        ours_from >= 0) {
      CutOffIfLast(file.fd, ours_from, ours_to);
    }
    errno = error;
    return false;
  };
  if (!WriteAt(file.fd, fresh.data() + first, kept - first, first)) {
    return undo(errno);
  }
  // From here on the file holds part of ours: memory that runs out while
  // their lines are taken in to be moved must not leave it so. A string
  // that fails to grow keeps what it held, so `theirs` is what was moved.
  try {
    if (fresh.size() > old.size()) {
      // The rest at the file's true end; what others appended before it
      // moves after it.
      off_t at;
      const std::string_view rest = std::string_view(fresh).substr(old.size());
      if (!AppendAtEnd(file.fd, rest, &at)) return undo(errno);
      ours_from = std::max(at, static_cast<off_t>(old.size()));
      ours_to = at + static_cast<off_t>(rest.size());
      // Shorter than the old bytes: a program that takes no lock cut it.
      if (at < static_cast<off_t>(old.size())) return undo(EAGAIN);
      std::string appended(static_cast<size_t>(at) - old.size(), '\0');
      if (!appended.empty()) {
        if (!ReadAt(file.fd, &appended[0], appended.size(), old.size())) {
          return undo(errno);
        }
        theirs.swap(appended);
        const std::string moved = std::string(rest) + theirs;
        if (!WriteAt(file.fd, moved.data(), moved.size(), old.size())) {
          return undo(errno);
        }
      }
    } else if (fresh.size() < old.size()) {
      // The old file's last bytes go; what others appended after them moves
      // up to the new end, and so does what they append while we move it.
      // Only a line appended between the last look and the cut is lost: no
      // call cuts a file and keeps its appends.
      for (;;) {
        struct stat st;
        const size_t moved = theirs.size();
        const off_t seen = static_cast<off_t>(old.size() + moved);
        if (fstat(file.fd, &st) != 0) return undo(errno);
        if (st.st_size < seen) return undo(EAGAIN);
        if (st.st_size == seen) break;
        // Known before it is moved, so that an undo puts it back in place.
        theirs.resize(moved + static_cast<size_t>(st.st_size - seen));
        if (!ReadAt(file.fd, &theirs[moved], theirs.size() - moved, seen)) {
          theirs.resize(moved);
          return undo(errno);
        }
        if (!WriteAt(file.fd, theirs.data() + moved, theirs.size() - moved,
                     static_cast<off_t>(fresh.size() + moved))) {
          return undo(errno);
        }
      }
      if (ftruncate(file.fd,
                    static_cast<off_t>(fresh.size() + theirs.size())) != 0) {
        return undo(errno);
      }
    } else {
      // Nothing of ours moves: what others appended stays where it is, and
      // file.size is where the file ends now, as a following append expects.
      struct stat st;
      if (fstat(file.fd, &st) == 0 && st.st_size > file.size) {
        *carried = true;
        file.size = st.st_size;
        return true;
      }
    }
  } catch (const std::bad_alloc&) {
    return undo(ENOMEM);
  }
  *carried = !theirs.empty();
  file.size = static_cast<off_t>(fresh.size() + theirs.size());
  return true;
}

// Whether the unit before `at` ends a line.
bool EndsLine(int fd, off_t at, int utf16) {
  char last[2] = {};
  const size_t width = utf16 != 0 ? 2 : 1;
  if (at < static_cast<off_t>(width) ||
      !ReadAt(fd, last, width, at - static_cast<off_t>(width))) {
    return false;
  }
  const char c = LowChar(last, utf16);
  return c == '\n' || c == '\r';
}

// Whether bytes begin with a header line ("[", after blanks).
bool BeginsWithHeader(std::string_view bytes, int utf16) {
  const size_t width = utf16 != 0 ? 2 : 1;
  for (size_t i = 0; i + width <= bytes.size(); i += width) {
    const char c = LowChar(&bytes[i], utf16);
    if (c == '[') return true;
    if (c != ' ' && c != '\t' && c != '\v' && c != '\f') return false;
  }
  return false;
}

}  // namespace

bool AppendAtEnd(int fd, std::string_view bytes, off_t* at) {
  struct iovec part = {const_cast<char*>(bytes.data()), bytes.size()};
  ssize_t put;
  do {
    put = pwritev2(fd, &part, 1, -1, RWF_APPEND);
  } while (put < 0 && errno == EINTR);
  const off_t end = put > 0 ? lseek(fd, 0, SEEK_CUR) : -1;
  if (put != static_cast<ssize_t>(bytes.size()) || end < 0) {
    // A full disk can take part of a write: cut off what it took, when the
    // file holds nothing beyond it.
    const int error = put < 0 ? errno : ENOSPC;
    if (put > 0 && end >= 0) CutOffIfLast(fd, end - put, end);
    errno = error;
    return false;
  }
  *at = end - put;
  return true;
}

bool Locate(const char* path, Location* location) {
  const std::unique_ptr<char, decltype(&free)> real(realpath(path, nullptr),
                                                    &free);
  // A file yet to be made is taken as given: its folder must exist.
  const std::string full = real != nullptr ? real.get() : path;
  const size_t slash = full.rfind('/');
  if (slash == std::string::npos) {
    location->folder = ".";
    location->name = full;
  } else {
    location->folder = slash == 0 ? "/" : full.substr(0, slash);
    location->name = full.substr(slash + 1);
  }
  return !location->name.empty();
}

void Close(File& file) {
  const int error = errno;  // a failed call reports its own
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  // The room and the way of renewing were that file's: a file opened
  // next under the name (another program's, renamed over) has its own.
  ReleaseRoom(file);
  file.reserved_end = 0;
  errno = error;
}

void SweepLeftovers(const Location& location) {
  const std::string prefix = "." + location.name + ".";
  DIR* folder = opendir(location.folder.c_str());
  if (folder == nullptr) return;
  // Nothing in here allocates, so nothing can leave the folder open.
  while (const struct dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    const size_t length = strlen(name);
    if (length <= prefix.size() + 4 ||
        memcmp(name, prefix.data(), prefix.size()) != 0 ||
        memcmp(name + length - 4, ".tmp", 4) != 0) {
      continue;
    }
    char* end = nullptr;
    const long pid = strtol(name + prefix.size(), &end, 10);
    if (*end != '.' || pid <= 0) continue;
    // Only ".name.pid.counter.tmp": a temporary of a file "name.5.bak" has
    // 5 where the pid would be, and a running process may still rename it.
    strtoul(end + 1, &end, 10);
    if (strcmp(end, ".tmp") != 0) continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlinkat(dirfd(folder), name, 0);
    }
  }
  closedir(folder);
}

Reserved ReserveGrowth(File& file, off_t end) {
  if (end <= file.size || end <= file.reserved_end) return Reserved::kYes;
  return Allocate(file.fd, std::max(file.size, file.reserved_end), end,
                  &file.reserved_end);
}

Reserved ReserveRenewal(File& file, off_t size) {
  if (!file.in_place && file.fresh_fd < 0) {
    // The new file takes the old one's identity now, so that one that
    // cannot is known before anything is promised.
    struct stat st;
    if (fstat(file.fd, &st) != 0) return Reserved::kNoRoom;
    if (st.st_nlink == 1) {
      file.fresh_fd = MakeFresh(file.location, 0600, &file.fresh_name);
    }
    if (file.fresh_fd < 0 || !TakeIdentity(file.fd, file.fresh_fd)) {
      ReleaseRoom(file);
      file.in_place = true;
    }
  }
  if (file.in_place) return ReserveGrowth(file, size);
  if (size <= file.fresh_size) return Reserved::kYes;
  return Allocate(file.fresh_fd, 0, size, &file.fresh_size);
}

void ReleaseRoom(File& file) {
  // What is reserved past the file's end stays: another program may have
  // appended since, and a truncation could cut its lines.
  if (file.fresh_fd >= 0) close(file.fresh_fd);
  if (!file.fresh_name.empty()) unlink(file.fresh_name.c_str());
  file.fresh_fd = -1;
  file.fresh_name.clear();
  file.fresh_size = 0;
  file.in_place = false;
}

size_t CompleteLines(std::string_view bytes, int utf16) {
  const size_t unit = utf16 != 0 ? 2 : 1;
  for (size_t end = bytes.size() / unit * unit; end >= unit; end -= unit) {
    const char c = LowChar(&bytes[end - unit], utf16);
    if (c == '\n' || (c == '\r' && end < bytes.size())) return end;
  }
  return 0;
}

bool PadForCuts(off_t at, size_t length, size_t no_cut_begin, size_t no_cut_end,
                size_t pad_width, size_t* pads) {
  *pads = 0;
  size_t cut = FirstUnsafeCut(at, length, no_cut_begin, no_cut_end);
  if (cut == kNoCut) return true;
  if (at < kRenewBelow) return false;
  // Enough pads that the boundary falls before the range.
  const size_t count = (cut - no_cut_begin + pad_width) / pad_width;
  const size_t run = count * pad_width;
  cut = FirstUnsafeCut(at, length + run, no_cut_begin + run, no_cut_end + run);
  if (cut != kNoCut) return false;  // a range over a page
  *pads = count;
  return true;
}

bool WithinOnePage(off_t at, size_t length) {
  const size_t page = PageSize();
  const size_t start = static_cast<size_t>(at);
  return length > 0 && start / page == (start + length - 1) / page;
}

bool Append(File& file, std::string_view bytes, std::string_view pad,
            bool* raced, bool* carried) {
  *raced = false;
  *carried = false;
  SweepOnce(file);
  off_t at;
  if (!AppendAtEnd(file.fd, bytes, &at)) return false;
  if (at != file.size) {
    // Another program appended after our look. Lines of ours that begin
    // with a header stand after a complete line of theirs; others would
    // join their section: blank lines in their place read as nothing, and
    // the caller plans the writes again on the file as it now is.
    if (at > file.size && BeginsWithHeader(bytes, file.utf16) &&
        EndsLine(file.fd, at, file.utf16)) {
      *carried = true;
    } else {
      if (!WriteBlanked(file.fd, bytes, pad, file.utf16, at)) {
        CutOffIfLast(file.fd, at, at + static_cast<off_t>(bytes.size()));
      }
      *raced = true;
      return false;
    }
  }
  file.size = at + static_cast<off_t>(bytes.size());
  return true;
}

bool WriteSameLength(File& file, off_t at, std::string_view bytes) {
  SweepOnce(file);
  std::string old(bytes.size(), '\0');
  if (!ReadAt(file.fd, &old[0], old.size(), at)) return false;
  if (WriteAt(file.fd, bytes.data(), bytes.size(), at)) return true;
  // A full disk of a copy-on-write file system can take part of it.
  const int error = errno;
  WriteAt(file.fd, old.data(), old.size(), at);
  errno = error;
  return false;
}

bool Renew(File& file, const Content& content, int* replaced, off_t* old_held,
           bool* carried) {
  *replaced = -1;
  *old_held = 0;
  *carried = false;
  Noted noted;
  if (!Note(file, &noted)) return false;
  SweepOnce(file);
  if (file.fresh_fd < 0) return WriteInPlace(file, noted, content, carried);
  const int fresh = file.fresh_fd;
  off_t size = static_cast<off_t>(content.size);
  if (!WriteContent(fresh, content)) return false;
  // Lines another program appended to the old file since the caller's look
  // go into the new one after ours, before it takes the old one's place.
  off_t held = file.size;
  struct stat st;
  for (;;) {
    if (fstat(file.fd, &st) != 0) return false;
    // Anything but appends, and the new file would undo it. EAGAIN, as in
    // place, for the caller to plan its change on what was saved.
    if (st.st_size < held) {
      errno = EAGAIN;
      return false;
    }
    if (held == file.size && !OnlyAppended(file, noted, st)) return false;
    if (st.st_size == held) break;
    std::string theirs(static_cast<size_t>(st.st_size - held), '\0');
    if (!ReadAt(file.fd, &theirs[0], theirs.size(), held)) return false;
    theirs.resize(CompleteLines(theirs, file.utf16));
    if (theirs.empty()) break;  // a line still being written: watched
    if (!WriteAt(fresh, theirs.data(), theirs.size(), size)) return false;
    held += static_cast<off_t>(theirs.size());
    size += static_cast<off_t>(theirs.size());
    *carried = true;
  }
  // A hard link made since the room was reserved: a new file would part
  // the names. Written in place, as for a file that always had it.
  if (st.st_nlink > 1) {
    ReleaseRoom(file);
    file.in_place = true;
    *carried = false;
    return WriteInPlace(file, noted, content, carried);
  }
  // Renamed over meanwhile (another program's editor saved it): the new
  // file would take the place of their save. A file removed meanwhile is
  // made anew, as one removed before the look is.
  struct stat named;
  const std::string path = file.location.folder + "/" + file.location.name;
  if (stat(path.c_str(), &named) == 0 &&
      (named.st_dev != st.st_dev || named.st_ino != st.st_ino)) {
    errno = EAGAIN;
    return false;
  }
  // Its identity again, as the old file has it now.
  if (ftruncate(fresh, size) != 0 || !TakeIdentity(file.fd, fresh) ||
      !Replace(fresh, file.fresh_name, file.location)) {
    return false;
  }
  *replaced = file.fd;
  *old_held = held;
  file.fd = fresh;
  file.size = size;
  file.fresh_fd = -1;
  file.fresh_name.clear();
  file.fresh_size = 0;
  file.reserved_end = 0;
  return true;
}

int Create(const Location& location, std::string_view content) {
  // Made before the file: once it is open, nothing here allocates, so
  // nothing thrown can leave it open.
  const std::string final_path = location.folder + "/" + location.name;
  std::string name;
  const int fd = MakeFresh(location, 0666, &name);
  if (fd < 0) return -1;
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  // link(2) gives the name only where nothing has it yet.
  const bool made =
      WriteAt(fd, content.data(), content.size(), 0) &&
      (name.empty() ? linkat(AT_FDCWD, proc_path, AT_FDCWD, final_path.c_str(),
                             AT_SYMLINK_FOLLOW)
                    : link(name.c_str(), final_path.c_str())) == 0;
  const int error = errno;
  if (!name.empty()) unlink(name.c_str());
  if (made) return fd;
  close(fd);
  errno = error;
  return -1;
}

}  // namespace atomic_file
