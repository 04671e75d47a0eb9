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
void WriteBlanked(int fd, const std::string& bytes, const std::string& pad,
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

bool FillNewFile(int fd, std::string_view content, int like) {
  if (!WriteAt(fd, content.data(), content.size(), 0)) return false;
  return like < 0 || TakeIdentity(like, fd);
}

// Gives the complete new file at temp_path its final name.
bool LinkIn(const std::string& temp_path, const std::string& final_path,
            bool replace) {
  if (replace) return rename(temp_path.c_str(), final_path.c_str()) == 0;
  const bool linked = link(temp_path.c_str(), final_path.c_str()) == 0;
  unlink(temp_path.c_str());
  return linked;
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

// An unnamed file (O_TMPFILE), named only once it is complete, so that a
// kill leaves nothing behind. -1 when the kernel or /proc does not allow it;
// -2 when the name is taken and may not be replaced, or the new file cannot
// be filled or given its identity.
int PublishUnnamed(const Location& location, std::string_view content, int like,
                   bool replace, mode_t mode) {
#ifdef O_TMPFILE
  const std::string final_path = location.folder + "/" + location.name;
  const int fd =
      open(location.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  ClosedUnlessKept guard{fd};
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  // A named temporary would fare no better.
  if (!FillNewFile(fd, content, like)) return -2;
  if (!replace) {
    if (linkat(AT_FDCWD, proc_path, AT_FDCWD, final_path.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      return guard.Keep();
    }
    return errno == EEXIST ? -2 : -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp_path = TemporaryPath(location);
    if (linkat(AT_FDCWD, proc_path, AT_FDCWD, temp_path.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      if (LinkIn(temp_path, final_path, true)) return guard.Keep();
      unlink(temp_path.c_str());
      break;
    }
    if (errno != EEXIST) break;
  }
#else
  (void)location, (void)content, (void)like, (void)replace, (void)mode;
#endif
  return -1;
}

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

int Publish(const Location& location, std::string_view content, int like) {
  const bool replace = like >= 0;
  // A file that takes another's identity is no one else's to read before.
  const mode_t mode = replace ? 0600 : 0666;
  const int unnamed = PublishUnnamed(location, content, like, replace, mode);
  if (unnamed >= 0) return unnamed;
  if (unnamed == -2) return -1;

  // A named temporary beside the file.
  const std::string final_path = location.folder + "/" + location.name;
  std::string temp_path;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp_path = TemporaryPath(location);
    fd = open(temp_path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  if (!FillNewFile(fd, content, like) ||
      !LinkIn(temp_path, final_path, replace)) {
    const int error = errno;
    unlink(temp_path.c_str());
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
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

// Keeps a write of `growth` bytes past the file's end from failing for lack
// of room once it has begun: the blocks are reserved (the size stays), and
// a limit on the size of files is met beforehand.
bool Reserve(int fd, off_t size, off_t growth) {
  if (growth <= 0) return true;
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size + growth) > limit.rlim_cur) {
    errno = EFBIG;
    return false;
  }
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, size, growth) == 0) return true;
  return errno == EOPNOTSUPP || errno == ENOSYS;  // nothing to reserve with
}

// Writes content over the file from byte `from` on, and cuts what is left
// of the old file after it; written back as it was when the disk takes only
// part.
bool WriteInPlace(File& file, const std::string& content, size_t from) {
  const size_t old_size = static_cast<size_t>(file.size);
  from = std::min(from, std::min(old_size, content.size()));
  std::string old(old_size - from, '\0');
  if (!old.empty() &&
      pread(file.fd, &old[0], old.size(), static_cast<off_t>(from)) !=
          static_cast<ssize_t>(old.size())) {
    return false;
  }
  if (!Reserve(file.fd, file.size,
               static_cast<off_t>(content.size()) - file.size)) {
    return false;
  }
  if (!WriteAt(file.fd, content.data() + from, content.size() - from,
               static_cast<off_t>(from)) ||
      (content.size() < old_size &&
       ftruncate(file.fd, static_cast<off_t>(content.size())) != 0)) {
    const int error = errno;
    if (WriteAt(file.fd, old.data(), old.size(), static_cast<off_t>(from)) &&
        ftruncate(file.fd, file.size) != 0) {
      // The file is no longer trusted: the caller reads it afresh.
    }
    errno = error;
    return false;
  }
  file.size = static_cast<off_t>(content.size());
  return true;
}

// The whole new content in a new file of the old one's identity, or, where
// a new file cannot keep it, in place from byte `from` on.
bool Rewrite(File& file, size_t from,
             const std::function<bool(std::string*)>& whole, Applied* applied) {
  std::string content;
  struct stat st;
  if (!whole(&content) || fstat(file.fd, &st) != 0) return false;
  if (st.st_nlink == 1) {
    // Nothing may fail for want of memory once the new file is in place.
    file.replaced.reserve(kWatchedAtMost + 1);
    const int fd = Publish(file.location, content, file.fd);
    if (fd >= 0) {
      // What another program appends to the old file after our look (it
      // opened it before the rename) goes on after the new file's end, once
      // it is surely done (see CarryOver).
      if (file.replaced.size() >= kWatchedAtMost) {
        const File::Replaced& oldest = file.replaced.front();
        Carry(oldest.fd, oldest.carried, fd, /*all=*/true);
        close(oldest.fd);
        file.replaced.erase(file.replaced.begin());
      }
      file.replaced.push_back({file.fd, file.size, NowNs()});
      file.fd = fd;
      file.size = static_cast<off_t>(content.size());
      applied->renewed = true;
      return true;
    }
  }
  return WriteInPlace(file, content, from);
}

bool Append(File& file, const byte_patch::BytePatch& patch,
            const std::function<bool(std::string*)>& whole, Applied* applied) {
  const std::string* bytes = &patch.inserted;
  std::string padded;
  size_t cut = FirstUnsafeCut(file.size, bytes->size(), patch.no_cut_begin,
                              patch.no_cut_end);
  if (cut != kNoCut) {
    if (file.size < kRewriteBelow) {
      return Rewrite(file, patch.offset, whole, applied);
    }
    // Enough pads that the boundary falls before the value.
    const size_t width = patch.pad.size();
    const size_t count = (cut - patch.no_cut_begin + width) / width;
    padded = patch.inserted;
    std::string run;
    for (size_t i = 0; i < count; ++i) run += patch.pad;
    padded.insert(patch.pad_at, run);
    bytes = &padded;
    cut = FirstUnsafeCut(file.size, padded.size(),
                         patch.no_cut_begin + run.size(),
                         patch.no_cut_end + run.size());
    if (cut != kNoCut) {  // a value over a page
      return Rewrite(file, patch.offset, whole, applied);
    }
    applied->pads = count;
  }
  // At the file's true end, whatever another program appended since we
  // looked: never over its lines.
  struct iovec part = {const_cast<char*>(bytes->data()), bytes->size()};
  ssize_t put;
  do {
    put = pwritev2(file.fd, &part, 1, -1, RWF_APPEND);
  } while (put < 0 && errno == EINTR);
  const off_t end = put > 0 ? lseek(file.fd, 0, SEEK_CUR) : -1;
  const off_t landed = end - put;
  if (put != static_cast<ssize_t>(bytes->size()) || end < 0) {
    // A full disk can take part of a write: cut off what it took, when the
    // file holds nothing beyond it.
    struct stat st;
    if (put > 0 && end >= 0 && fstat(file.fd, &st) == 0 && st.st_size == end &&
        ftruncate(file.fd, landed) != 0) {
      // Nothing more to do: the caller reads the file afresh next time.
    }
    applied->pads = 0;
    return false;
  }
  if (landed != file.size) {
    // Another program appended after our look: our lines follow its own,
    // where a key would join another section. Blank lines in their place
    // read as nothing; the caller reads the file afresh and writes again.
    WriteBlanked(file.fd, *bytes, patch.pad, landed);
    applied->pads = 0;
    applied->raced = true;
    return false;
  }
  file.size = end;
  return true;
}

}  // namespace

bool Apply(File& file, const byte_patch::BytePatch& patch,
           const std::function<bool(std::string*)>& whole, Applied* applied) {
  *applied = Applied();
  // Every run that writes the folder clears what killed runs left there.
  if (!file.swept) {
    SweepLeftovers(file.location);
    file.swept = true;
  }
  if (patch.removed == 0 && static_cast<off_t>(patch.offset) == file.size) {
    return Append(file, patch, whole, applied);
  }
  const size_t page = PageSize();
  const size_t start = patch.offset;
  const size_t length = patch.inserted.size();
  if (patch.removed == length && length > 0 &&
      static_cast<off_t>(start + length) <= file.size &&
      start / page == (start + length - 1) / page) {
    std::string old(length, '\0');
    if (pread(file.fd, &old[0], length, static_cast<off_t>(start)) !=
        static_cast<ssize_t>(length)) {
      return false;
    }
    if (WriteAt(file.fd, patch.inserted.data(), length,
                static_cast<off_t>(start))) {
      return true;
    }
    // A full disk of a copy-on-write file system can take part of it.
    WriteAt(file.fd, old.data(), length, static_cast<off_t>(start));
    return false;
  }
  return Rewrite(file, patch.offset, whole, applied);
}

}  // namespace atomic_file
