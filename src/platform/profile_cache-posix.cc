// The settings files held in memory: see profile_cache.h.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/profile_cache.h"
#include "platform/text_encoding.h"

namespace profile_cache {
namespace {

using text_encoding::CodePage;

// How long a held file is read without a look at the disk.
constexpr int64_t kReadTrustNs = 1000000;
constexpr size_t kSlots = 8;
constexpr size_t kGrowthRoom = 16 << 20;

int64_t NowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void Learn(HeldFile& held, const struct stat& st) {
  held.device = st.st_dev;
  held.inode = st.st_ino;
  held.modified = st.st_mtim;
  held.changed = st.st_ctim;
}

bool Unchanged(const HeldFile& held, const struct stat& st) {
  return held.device == st.st_dev && held.inode == st.st_ino &&
         held.file.size == st.st_size && SameTime(held.modified, st.st_mtim) &&
         SameTime(held.changed, st.st_ctim);
}

void ForgetAllInChild();

std::vector<std::unique_ptr<HeldFile>>& Held() {
  static auto* held = [] {
    // A forked child must not take what its parent knew for what is on disk.
    pthread_atfork(nullptr, nullptr, ForgetAllInChild);
    // The files renewals replaced get a last look at exit.
    atexit(ForgetAll);
    return new std::vector<std::unique_ptr<HeldFile>>();
  }();
  return *held;
}

// The parent carries over what it watches; the child only lets go.
void ForgetAllInChild() {
  for (auto& held : Held()) atomic_file::CarryAll(held->file, -1);
  Held().clear();
}

unsigned long g_use_clock = 0;

// Reads the whole file into bytes, with room for `room` bytes more.
bool ReadWhole(int fd, off_t expected_size, size_t room, std::string* bytes) {
  bytes->clear();
  bytes->reserve(static_cast<size_t>(expected_size) + room);
  char chunk[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(chunk, static_cast<size_t>(got));
    at += got;
  }
}

// How many of the first `size` bytes of a file make complete lines (in
// units of UTF-16 for a file that begins with its mark).
size_t CompleteLines(const std::string& bytes, size_t size) {
  const bool little = bytes.compare(0, 2, "\xFF\xFE") == 0;
  const bool big = bytes.compare(0, 2, "\xFE\xFF") == 0;
  for (size_t i = size; i > 0; --i) {
    const char c = bytes[i - 1];
    // A CR at the end may yet be followed by its LF.
    if (c != '\n' && (c != '\r' || i == size)) continue;
    if (little && (i - 1) % 2 == 0 && i < size) return i + 1;
    if (big && (i - 1) % 2 == 1) return i;
    if (!little && !big) return i;
  }
  return 0;
}

// Reads the file while it holds still: read again while another program
// changes it, so that what is held (and where our appends go) is what the
// file held at one moment. A file that another program keeps appending to
// is taken as far as it reached when the read began (*st says so, and the
// rest is taken when the file is next checked). False with errno set when
// it cannot be read; EAGAIN when it never held still.
bool ReadSteady(int fd, size_t room, struct stat* st, std::string* bytes) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    struct stat after;
    if (attempt > 0) atomic_file::AwaitWritesUnderWay(fd);
    if (fstat(fd, st) != 0) return false;
    if (!S_ISREG(st->st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!ReadWhole(fd, st->st_size, room, bytes) || fstat(fd, &after) != 0) {
      return false;
    }
    if (static_cast<off_t>(bytes->size()) == st->st_size &&
        after.st_size == st->st_size && SameTime(after.st_mtim, st->st_mtim) &&
        SameTime(after.st_ctim, st->st_ctim)) {
      return true;
    }
    if (attempt >= 2 && static_cast<off_t>(bytes->size()) >= st->st_size &&
        after.st_size >= static_cast<off_t>(bytes->size()) &&
        after.st_ino == st->st_ino) {
      // It only grew: appended to. A line it was still writing is left for
      // the next check.
      bytes->resize(CompleteLines(*bytes, st->st_size));
      st->st_size = static_cast<off_t>(bytes->size());
      st->st_mtim = {};
      return true;
    }
  }
  errno = EAGAIN;
  return false;
}

void EvictIfFull() {
  auto& held = Held();
  if (held.size() < kSlots) return;
  size_t oldest = 0;
  for (size_t i = 1; i < held.size(); ++i) {
    if (held[i]->last_use < held[oldest]->last_use) oldest = i;
  }
  held.erase(held.begin() + static_cast<std::ptrdiff_t>(oldest));
}

// A stat that names no file we can hold: errno set.
bool Holdable(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // Positions in a document are 32-bit.
  if (st.st_size > static_cast<off_t>(UINT32_MAX / 4)) {
    errno = EFBIG;
    return false;
  }
  return true;
}

// The file open as fd, read whole into a new held file, which takes fd
// (closed again when only reading). Null with errno set; fd is then closed.
HeldFile* ReadAfresh(int fd, bool for_writing) {
  struct Closed {
    int fd;
    ~Closed() {
      if (fd >= 0) close(fd);
    }
  } closed{fd};  // should memory run out before the held file takes it
  std::unique_ptr<HeldFile> held(new HeldFile());  // closes the file if need be
  held->file.fd = fd;
  closed.fd = -1;
  // A file that is written grows at its end, mostly: room reserved for that
  // (its pages are not touched until used) spares copying it as it grows.
  struct stat st;
  std::string bytes;
  if (fstat(fd, &st) != 0 || !Holdable(st)) return nullptr;
  const size_t room =
      for_writing ? std::max<size_t>(st.st_size, kGrowthRoom) : 0;
  if (!ReadSteady(fd, room, &st, &bytes) || !Holdable(st)) return nullptr;
  if (!for_writing) {
    close(fd);
    held->file.fd = -1;
  }
  Learn(*held, st);
  held->code_page = GetACP();
  held->file.size = st.st_size;
  held->image.reset(new profile_format::Image(CodePage::Of(held->code_page),
                                              std::move(bytes)));
  EvictIfFull();
  Held().push_back(std::move(held));
  return Held().back().get();
}

// ---- look-up: what is held, without a look at the disk

HeldFile* ByPath(const char* path) {
  const UINT code_page = GetACP();
  for (auto& held : Held()) {
    if (held->path == path && held->code_page == code_page) return held.get();
  }
  return nullptr;
}

HeldFile* ByIdentity(const struct stat& st) {
  for (auto& held : Held()) {
    if (held->device == st.st_dev && held->inode == st.st_ino) {
      return held.get();
    }
  }
  return nullptr;
}

// ---- revalidation: the held file against what the disk shows

// A write of another program's that crosses a page boundary can be seen
// half done: only lines that are complete are taken, unless the caller has
// waited for the rest long enough.
bool g_take_unfinished_line = false;

// Lines another program appended to a held file (read through fd): taken
// into its image when the bytes we hold still end the same way, so that the
// file need not be read whole again.
bool TakeAppended(HeldFile& held, int fd, const struct stat& seen) {
  if (held.device != seen.st_dev || held.inode != seen.st_ino ||
      seen.st_size <= held.file.size || held.code_page != GetACP()) {
    return false;
  }
  // The size, once writes under way are done, so that none is taken half.
  struct stat now;
  atomic_file::AwaitWritesUnderWay(fd);
  if (fstat(fd, &now) != 0 || now.st_size <= held.file.size) return false;
  const struct stat& st = now;
  const off_t check = std::min<off_t>(held.file.size, 4096);
  std::string ours(check, '\0'), theirs(st.st_size - held.file.size, '\0');
  if (pread(fd, &ours[0], ours.size(), held.file.size - check) != check ||
      pread(fd, &theirs[0], theirs.size(), held.file.size) !=
          static_cast<ssize_t>(theirs.size())) {
    return false;
  }
  if (!g_take_unfinished_line) {
    theirs.resize(held.image->CompleteLines(theirs));
  }
  if (held.image->LastBytes(check) != ours ||
      !held.image->TakeAppended(theirs)) {
    return false;
  }
  held.file.size += static_cast<off_t>(theirs.size());
  Learn(held, st);
  if (held.file.size != st.st_size) held.modified = {};  // the rest later
  return true;
}

// The held file of the file that st describes, when it still holds what the
// disk does; else it is forgotten (keeping open the descriptor `keep`), and
// null returned.
HeldFile* Revalidate(const struct stat& st, int keep = -1) {
  HeldFile* found = ByIdentity(st);
  if (found != nullptr && keep >= 0 && !Unchanged(*found, st) &&
      TakeAppended(*found, keep, st)) {
    return found;
  }
  if (found != nullptr &&
      (!Unchanged(*found, st) || found->code_page != GetACP())) {
    // What its renewals replaced is carried over into the file, on
    // whichever descriptor stays open.
    if (found->file.fd == keep) {
      found->file.fd = -1;
      atomic_file::CarryAll(found->file, keep);
    }
    Forget(found);
    found = nullptr;
  }
  return found;
}

// The held file that path names now; another held by that spelling (a file
// since replaced) is forgotten.
HeldFile* Used(HeldFile* held, const char* path) {
  auto& all = Held();
  for (size_t i = 0; i < all.size();) {
    if (all[i].get() != held && all[i]->path == path) {
      all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  held->last_use = ++g_use_clock;
  held->path = path;
  held->checked_at = NowNs();
  return held;
}

// ---- opening for writing

bool LockFile(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    // A file system without locks is written without, as before locks.
    if (errno == ENOLCK || errno == EOPNOTSUPP) return true;
    if (errno != EINTR) return false;
  }
  return true;
}

// Opens path for writing and locks it, so that what the path names after
// the lock is taken is the file locked: a file renamed over it meanwhile is
// opened again. The file's stat in *st.
int OpenLocked(const char* path, struct stat* st) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat named;
    if (!LockFile(fd) || fstat(fd, st) != 0 || !Holdable(*st)) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (stat(path, &named) == 0 && named.st_dev == st->st_dev &&
        named.st_ino == st->st_ino) {
      return fd;
    }
    close(fd);  // replaced while we waited: the lock was on the old file
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

const HeldFile* HoldForReading(const char* path) {
  HeldFile* held = ByPath(path);
  if (held != nullptr && NowNs() - held->checked_at < kReadTrustNs) {
    held->last_use = ++g_use_clock;
    return held;
  }
  struct stat st;
  if (stat(path, &st) != 0 || !Holdable(st)) return nullptr;
  held = Revalidate(st);
  if (held == nullptr) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    held = ReadAfresh(fd, /*for_writing=*/false);
    if (held == nullptr) return nullptr;
  }
  return Used(held, path);
}

HeldFile* HoldForWriting(const char* path, bool take_unfinished_line) {
  g_take_unfinished_line = take_unfinished_line;
  // The descriptor of the file we hold may be locked at once; whether it is
  // still the file at path is seen under the lock.
  HeldFile* held = ByPath(path);
  struct stat st;
  int fd = -1;
  if (held != nullptr && held->file.fd >= 0 && LockFile(held->file.fd)) {
    // A file renamed, or renamed over, has a new change time: one that did
    // not change is still where path says (unless path is a symbolic link
    // pointed elsewhere meanwhile), and its path needs no look of its own.
    struct stat named;
    if (fstat(held->file.fd, &st) == 0 && st.st_nlink > 0 &&
        (Unchanged(*held, st) ||
         (stat(path, &named) == 0 && named.st_dev == st.st_dev &&
          named.st_ino == st.st_ino))) {
      fd = held->file.fd;
    } else {
      Forget(held);  // closed, and so unlocked
    }
  }
  if (fd >= 0 && !held->file.replaced.empty()) {
    atomic_file::CarryOver(held->file);
    if (fstat(fd, &st) != 0) {
      Forget(held);
      return nullptr;
    }
  }
  if (fd < 0) {
    fd = OpenLocked(path, &st);
    if (fd < 0) return nullptr;
  }
  held = Revalidate(st, fd);
  if (held == nullptr) {
    held = ReadAfresh(fd, /*for_writing=*/true);
    if (held == nullptr) return nullptr;
  } else if (held->file.fd != fd) {
    if (held->file.fd >= 0) close(held->file.fd);
    held->file.fd = fd;
  }
  // A new file goes where this call's path says: a second name of the file
  // (a hard link, or a name it was moved to) may be another place.
  if ((held->file.location.name.empty() || held->path != path) &&
      !atomic_file::Locate(path, &held->file.location)) {
    Forget(held);
    errno = EINVAL;
    return nullptr;
  }
  return Used(held, path);
}

void Unlock(HeldFile* held) {
  if (held->file.fd >= 0) flock(held->file.fd, LOCK_UN);
}

void Wrote(HeldFile* held) {
  struct stat st;
  if (fstat(held->file.fd, &st) != 0) {
    Forget(held);
    return;
  }
  // What the disk holds beyond our image (another program's lines, carried
  // over or appended after ours) is taken as any appended lines are.
  const off_t ours = static_cast<off_t>(held->image->ByteSize());
  if (st.st_size != ours) {
    held->file.size = ours;
    held->device = st.st_dev;
    held->inode = st.st_ino;
    if (!TakeAppended(*held, held->file.fd, st)) {
      Forget(held);  // read afresh next time
      return;
    }
  }
  Learn(*held, st);
  Unlock(held);
}

void Forget(HeldFile* held) {
  auto& all = Held();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].get() == held) {
      all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void ForgetAll() { Held().clear(); }

}  // namespace profile_cache
