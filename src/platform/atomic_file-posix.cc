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
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/atomic_file.h"

namespace atomic_file {
namespace {

constexpr size_t kNoCut = static_cast<size_t>(-1);
// Replaced files watched at once (see CarryOver).
constexpr size_t kWatchedAtMost = 32;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

bool WriteAt(int fd, const char* data, size_t length, off_t offset) {
  while (length > 0) {
    const ssize_t put = pwrite(fd, data, length, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    length -= static_cast<size_t>(put);
    offset += put;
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

// Writes bytes at `at` with every unit (of the pad's width) but CR and LF
// made a pad. Allocates nothing: it undoes a write already made.
void WriteBlanked(int fd, std::string_view bytes, std::string_view pad,
                  off_t at) {
  const size_t width = pad.size() == 2 ? 2 : 1;
  char cr[2], lf[2];
  for (size_t i = 0; i < width; ++i) {
    cr[i] = pad[i] == ' ' ? '\r' : pad[i];
    lf[i] = pad[i] == ' ' ? '\n' : pad[i];
  }
  char chunk[256];
  for (size_t done = 0; done < bytes.size();) {
    const size_t length = std::min(sizeof chunk, bytes.size() - done);
    memcpy(chunk, bytes.data() + done, length);
    for (size_t i = 0; i + width <= length; i += width) {
      if (memcmp(chunk + i, cr, width) != 0 &&
          memcmp(chunk + i, lf, width) != 0) {
        memcpy(chunk + i, pad.data(), width);
      }
    }
    WriteAt(fd, chunk, length, at + static_cast<off_t>(done));
    done += length;
  }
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
  if (acl_extended_fd(from) == 1) {
    const acl_t acl = acl_get_fd(from);
    if (acl == nullptr) return false;
    const int set = acl_set_fd(to, acl);
    acl_free(acl);
    if (set != 0) return false;
  }
  return true;
}

// Gives the complete new file at temp_path its final name.
bool LinkIn(const std::string& temp_path, const std::string& final_path,
            bool replace) {
  if (replace) return rename(temp_path.c_str(), final_path.c_str()) == 0;
  const bool linked = link(temp_path.c_str(), final_path.c_str()) == 0;
  unlink(temp_path.c_str());
  return linked;
}

// Whether /proc can give the unnamed file fd a name.
bool CanLinkUnnamed(int fd, char (&proc_path)[64]) {
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  return access(proc_path, F_OK) == 0;
}

// A new file beside location, of no one else's to read: unnamed where the
// kernel and /proc allow (*name empty), else under a hidden temporary name.
// -1 when the folder takes none.
int MakeFresh(const Location& location, mode_t mode, std::string* name) {
  name->clear();
#ifdef O_TMPFILE
  const int unnamed =
      open(location.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  char proc_path[64];
  if (unnamed >= 0 && CanLinkUnnamed(unnamed, proc_path)) return unnamed;
  if (unnamed >= 0) close(unnamed);
#endif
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

// Names the complete new file fd (unnamed, or under temp_name) location:
// over what has the name when `replace`, else only where nothing has it.
bool Name(int fd, const std::string& temp_name, const Location& location,
          bool replace) {
  const std::string final_path = location.folder + "/" + location.name;
  if (!temp_name.empty()) return LinkIn(temp_name, final_path, replace);
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  if (!replace) {
    return linkat(AT_FDCWD, proc_path, AT_FDCWD, final_path.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp_path = TemporaryPath(location);
    if (linkat(AT_FDCWD, proc_path, AT_FDCWD, temp_path.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      if (LinkIn(temp_path, final_path, true)) return true;
      const int error = errno;
      unlink(temp_path.c_str());
      errno = error;
      return false;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Closes a file unless it is kept: whatever way a function leaves.
struct ClosedUnlessKept {
  int fd;
  ~ClosedUnlessKept() {
    if (fd >= 0) close(fd);
  }
  int Keep() {
    const int kept = fd;
    fd = -1;
    return kept;
  }
};

}  // namespace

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

void AwaitWritesUnderWay(int fd) {
  // fallocate(2) takes the lock that a write holds while it copies; a range
  // inside the file that is kept as it is changes nothing.
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1) != 0) {
    // Nothing to wait with here: a write seen half done is taken as it is.
  }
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
    if (end == nullptr || *end != '.' || pid <= 0) continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlinkat(dirfd(folder), name, 0);
    }
  }
  closedir(folder);
}

namespace {

// Appends to `to` what `from` holds past `from_size`; returns how far
// `from` is carried over now. A write still going on there can be seen half
// done: its line is carried once it ends (or `all` says to take it as is).
off_t Carry(int from, off_t from_size, int to, bool all = false) {
  struct stat st;
  AwaitWritesUnderWay(from);
  if (fstat(from, &st) != 0 || st.st_size <= from_size) return from_size;
  std::string theirs(st.st_size - from_size, '\0');
  ssize_t got = pread(from, &theirs[0], theirs.size(), from_size);
  if (got <= 0) return from_size;
  if (!all) {
    // A CR at the end may yet be followed by its LF.
    while (got > 0 && theirs[got - 1] != '\n' &&
           (theirs[got - 1] != '\r' ||
            got == static_cast<ssize_t>(theirs.size()))) {
      --got;
    }
    // A line end of UTF-16, low byte first, ends a byte later.
    if (got > 0 && got < static_cast<ssize_t>(theirs.size()) &&
        theirs[got] == '\0') {
      ++got;
    }
    if (got == 0) return from_size;
  }
  struct iovec part = {&theirs[0], static_cast<size_t>(got)};
  return pwritev2(to, &part, 1, -1, RWF_APPEND) == got ? from_size + got
                                                       : from_size;
}

int64_t NowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

File::~File() {
  const int error = errno;  // a failed call reports its own
  CarryAll(*this, fd);
  if (fd >= 0) close(fd);
  // A new file reserved and not published goes with it.
  if (room.fresh_fd >= 0) close(room.fresh_fd);
  if (!room.fresh_name.empty()) unlink(room.fresh_name.c_str());
  errno = error;
}

void CarryAll(File& file, int into) {
  for (const File::Replaced& r : file.replaced) {
    if (into >= 0) Carry(r.fd, r.carried, into, /*all=*/true);
    close(r.fd);
  }
  file.replaced.clear();
}

void CarryOver(File& file) {
  if (file.replaced.empty()) return;
  const int64_t now = NowNs();
  size_t kept = 0;
  for (File::Replaced& r : file.replaced) {
    // Until then a write to it may still be going on, and be seen half done.
    if (now - r.at_ns < kWatchReplacedNs) {
      file.replaced[kept++] = r;
    } else {
      if (file.fd >= 0) Carry(r.fd, r.carried, file.fd, /*all=*/true);
      close(r.fd);
    }
  }
  file.replaced.resize(kept);
}

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reserved past what is needed, as a share of it, so that a run of small
// changes reserves now and then: this much of a file's size (and a block)
// may stay reserved past its end after a run that appended.
constexpr off_t kSlackShare = 16;
constexpr off_t kSlackAtLeast = 4096;

// Reserves the blocks of fd from `from` to at least `end`, its size kept;
// more where the disk has it.
Reserved Allocate(int fd, off_t from, off_t end, off_t* reserved_end) {
  struct rlimit limit;
  off_t most = -1;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    most = static_cast<off_t>(limit.rlim_cur);
    if (end > most) {
      errno = EFBIG;
      return Reserved::kNoRoom;
    }
  }
  off_t wanted = end + std::max(kSlackAtLeast, end / kSlackShare);
  if (most >= 0) wanted = std::min(wanted, most);
  for (const off_t want : {wanted, end}) {
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, from, want - from) == 0) {
      *reserved_end = want;
      return Reserved::kYes;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) return Reserved::kCannotTell;
    if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) break;
  }
  return Reserved::kNoRoom;
}

void DropFresh(Room& room) {
  if (room.fresh_fd >= 0) close(room.fresh_fd);
  if (!room.fresh_name.empty()) unlink(room.fresh_name.c_str());
  room.fresh_fd = -1;
  room.fresh_name.clear();
  room.fresh_size = 0;
}

void Swept(File& file) {
  // Every run that writes the folder clears what killed runs left there.
  if (!file.swept) {
    SweepLeftovers(file.location);
    file.swept = true;
  }
}

// Writes what content hands out to fd from byte 0 on, skipping its first
// `skip` bytes (written at `skip`).
struct Sink {
  int fd;
  off_t skip;
  off_t at;
};
bool WriteContent(int fd, const byte_patch::Content& content, off_t skip) {
  Sink sink{fd, skip, 0};
  return content.Each(
      [](void* into, const char* bytes, size_t length) {
        Sink& s = *static_cast<Sink*>(into);
        const off_t end = s.at + static_cast<off_t>(length);
        if (end > s.skip) {
          const off_t from = std::max(s.at, s.skip);
          if (!WriteAt(s.fd, bytes + (from - s.at), end - from, from)) {
            return false;
          }
        }
        s.at = end;
        return true;
      },
      &sink);
}

// Writes content over the file from byte `from` on, in one write(2), and
// cuts what is left of the old file after it; written back as it was when
// the disk takes only part.
bool WriteInPlace(File& file, const byte_patch::Content& content, size_t from) {
  const size_t old_size = static_cast<size_t>(file.size);
  from = std::min(from, std::min(old_size, content.size));
  std::string old(old_size - from, '\0');
  if (!old.empty() &&
      pread(file.fd, &old[0], old.size(), static_cast<off_t>(from)) !=
          static_cast<ssize_t>(old.size())) {
    return false;
  }
  std::string tail;
  tail.reserve(content.size - from);
  struct Tail {
    std::string* bytes;
    size_t skip;
  } into{&tail, from};
  content.Each(
      [](void* context, const char* bytes, size_t length) {
        Tail& t = *static_cast<Tail*>(context);
        const size_t skipped = std::min(t.skip, length);
        t.bytes->append(bytes + skipped, length - skipped);
        t.skip -= skipped;
        return true;
      },
      &into);
  if (!WriteAt(file.fd, tail.data(), tail.size(), static_cast<off_t>(from)) ||
      (content.size < old_size &&
       ftruncate(file.fd, static_cast<off_t>(content.size)) != 0)) {
    const int error = errno;
    if (WriteAt(file.fd, old.data(), old.size(), static_cast<off_t>(from)) &&
        ftruncate(file.fd, file.size) != 0) {
      // The file is no longer trusted: the caller reads it afresh.
    }
    errno = error;
    return false;
  }
  file.size = static_cast<off_t>(content.size);
  return true;
}

}  // namespace

bool AsSeen(const File& file, const struct stat& st) {
  return file.device == st.st_dev && file.inode == st.st_ino &&
         file.size == st.st_size && SameTime(file.modified, st.st_mtim) &&
         SameTime(file.changed, st.st_ctim);
}

void See(File& file, const struct stat& st) {
  file.device = st.st_dev;
  file.inode = st.st_ino;
  file.modified = st.st_mtim;
  file.changed = st.st_ctim;
}

Reserved ReserveGrowth(File& file, off_t end) {
  Room& room = file.room;
  if (end <= file.size || end <= room.growth_end) return Reserved::kYes;
  struct stat before, after;
  const bool as_seen = fstat(file.fd, &before) == 0 && AsSeen(file, before);
  const Reserved reserved = Allocate(
      file.fd, std::max(file.size, room.growth_end), end, &room.growth_end);
  // Our own change of its times is no change of another program's; one of
  // another program's before it stays unknown, and is seen at the next look.
  if (as_seen && fstat(file.fd, &after) == 0 &&
      after.st_size == before.st_size) {
    See(file, after);
  }
  return reserved;
}

Reserved ReserveRenewal(File& file, off_t size) {
  Room& room = file.room;
  if (!room.in_place && room.fresh_fd < 0) {
    struct stat st;
    if (fstat(file.fd, &st) != 0) return Reserved::kNoRoom;
    // The new file takes the old one's identity now, so that one that
    // cannot is known before anything is promised.
    if (st.st_nlink == 1) {
      room.fresh_fd = MakeFresh(file.location, 0600, &room.fresh_name);
    }
    if (room.fresh_fd < 0 || !TakeIdentity(file.fd, room.fresh_fd)) {
      DropFresh(room);
      room.in_place = true;
    }
  }
  if (room.in_place) return ReserveGrowth(file, size);
  if (size <= room.fresh_size) return Reserved::kYes;
  return Allocate(room.fresh_fd, 0, size, &room.fresh_size);
}

void ReleaseRoom(File& file) {
  // What is reserved past the file's end stays: another program may have
  // appended since our last look, and a truncation could cut its lines.
  DropFresh(file.room);
  file.room.in_place = false;
}

bool PadForCuts(off_t at, const byte_patch::BytePatch& patch, size_t* pads) {
  *pads = 0;
  size_t cut = FirstUnsafeCut(at, patch.inserted.size(), patch.no_cut_begin,
                              patch.no_cut_end);
  if (cut == kNoCut) return true;
  if (at < kRewriteBelow) return false;
  // Enough pads that the boundary falls before the value.
  const size_t width = patch.pad.size();
  const size_t count = (cut - patch.no_cut_begin + width) / width;
  const size_t run = count * width;
  cut = FirstUnsafeCut(at, patch.inserted.size() + run,
                       patch.no_cut_begin + run, patch.no_cut_end + run);
  if (cut != kNoCut) return false;  // a value over a page
  *pads = count;
  return true;
}

bool WithinOnePage(off_t at, size_t length) {
  const size_t page = PageSize();
  const size_t start = static_cast<size_t>(at);
  return length > 0 && start / page == (start + length - 1) / page;
}

bool Append(File& file, std::string_view bytes, std::string_view pad,
            Applied* applied) {
  *applied = Applied();
  Swept(file);
  // At the file's true end, whatever another program appended since we
  // looked: never over its lines.
  struct iovec part = {const_cast<char*>(bytes.data()), bytes.size()};
  ssize_t put;
  do {
    put = pwritev2(file.fd, &part, 1, -1, RWF_APPEND);
  } while (put < 0 && errno == EINTR);
  const off_t end = put > 0 ? lseek(file.fd, 0, SEEK_CUR) : -1;
  const off_t landed = end - put;
  if (put != static_cast<ssize_t>(bytes.size()) || end < 0) {
    // A full disk can take part of a write: cut off what it took, when the
    // file holds nothing beyond it.
    struct stat st;
    if (put > 0 && end >= 0 && fstat(file.fd, &st) == 0 && st.st_size == end &&
        ftruncate(file.fd, landed) != 0) {
      // Nothing more to do: the caller reads the file afresh next time.
    }
    return false;
  }
  if (landed != file.size) {
    // Another program appended after our look: our lines follow its own,
    // where a key would join another section. Blank lines in their place
    // read as nothing; the caller plans the writes again on the file as it
    // now is.
    WriteBlanked(file.fd, bytes, pad, landed);
    applied->raced = true;
    return false;
  }
  file.size = end;
  return true;
}

bool WriteSameLength(File& file, off_t at, std::string_view bytes) {
  Swept(file);
  std::string old(bytes.size(), '\0');
  if (pread(file.fd, &old[0], old.size(), at) !=
      static_cast<ssize_t>(old.size())) {
    return false;
  }
  if (WriteAt(file.fd, bytes.data(), bytes.size(), at)) return true;
  // A full disk of a copy-on-write file system can take part of it.
  WriteAt(file.fd, old.data(), old.size(), at);
  return false;
}

bool Renew(File& file, const byte_patch::Content& content, size_t first_change,
           Applied* applied) {
  *applied = Applied();
  Swept(file);
  Room& room = file.room;
  if (!room.in_place && room.fresh_fd >= 0) {
    // Nothing may fail for want of memory once the new file is in place.
    file.replaced.reserve(kWatchedAtMost + 1);
    const int fresh = room.fresh_fd;
    const off_t size = static_cast<off_t>(content.size);
    // Its identity again, as the old file has it now.
    if (WriteContent(fresh, content, 0) && ftruncate(fresh, size) == 0 &&
        TakeIdentity(file.fd, fresh) &&
        Name(fresh, room.fresh_name, file.location, /*replace=*/true)) {
      // What another program appends to the old file after our look (it
      // opened it before the rename) goes on after the new file's end, once
      // it is surely done (see CarryOver).
      if (file.replaced.size() >= kWatchedAtMost) {
        const File::Replaced& oldest = file.replaced.front();
        Carry(oldest.fd, oldest.carried, fresh, /*all=*/true);
        close(oldest.fd);
        file.replaced.erase(file.replaced.begin());
      }
      file.replaced.push_back({file.fd, file.size, NowNs()});
      file.fd = fresh;
      file.size = size;
      room.fresh_fd = -1;
      room.fresh_name.clear();
      room.fresh_size = 0;
      room.growth_end = 0;
      applied->renewed = true;
      return true;
    }
    // A new file that will not do: in place, as where it cannot be made.
    DropFresh(room);
  }
  return WriteInPlace(file, content, first_change);
}

int Create(const Location& location, std::string_view content) {
  std::string name;
  const int fd = MakeFresh(location, 0666, &name);
  if (fd < 0) return -1;
  ClosedUnlessKept guard{fd};
  if (!WriteAt(fd, content.data(), content.size(), 0) ||
      !Name(fd, name, location, /*replace=*/false)) {
    const int error = errno;
    if (!name.empty()) unlink(name.c_str());
    errno = error;
    return -1;
  }
  return guard.Keep();
}

}  // namespace atomic_file
