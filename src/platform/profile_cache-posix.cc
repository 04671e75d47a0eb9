// The settings files held in memory: see profile_cache.h.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"
#include "platform/posix_internal.h"
#include "platform/profile_cache.h"
#include "platform/text_encoding.h"

namespace profile_cache {
namespace {

using text_encoding::CodePage;

// How long a held file is read without a look at the disk.
constexpr int64_t kReadTrustNs = 1000000;
constexpr size_t kSlots = 8;
constexpr size_t kGrowthRoom = 16 << 20;
// Publications that another program's appends get ahead of, in a row.
constexpr int kTries = 100;
// Calls between looks at the clock while a file is locked.
constexpr unsigned kCallsPerLook = 8;

int64_t NowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The clock that times reading's trust, read by every call that reads: the
// processor's time-stamp counter where the kernel keeps its own time by
// it (an x86 processor whose counter runs steadily), at half the cost of
// clock_gettime; else the clock, in nanoseconds. A counter is taken to
// tick at 500 MHz, slower than any that runs steadily does, so that the
// trust lasts kReadTrustNs at most (a faster one shortens it, to a look at
// the disk more often); one that reads lower than before reads as long
// past.
struct TrustClock {
  bool counter = false;
  uint64_t trust = kReadTrustNs;  // in its ticks

  TrustClock() {
#if defined(__x86_64__) || defined(__i386__)
    const int fd =
        open("/sys/devices/system/clocksource/clocksource0/current_clocksource",
             O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char name[8] = {};
    const ssize_t got = read(fd, name, sizeof name - 1);
    close(fd);
    if (got == 4 && memcmp(name, "tsc\n", 4) == 0) {
      counter = true;
      trust = kReadTrustNs / 2;
    }
#endif
  }

  uint64_t Now() const {
#if defined(__x86_64__) || defined(__i386__)
    if (counter) return __rdtsc();
#endif
    return static_cast<uint64_t>(NowNs());
  }
};

const TrustClock& Trust() {
  static const TrustClock clock;
  return clock;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void Learn(HeldFile& held, const struct stat& st) {
  atomic_file::See(held.file, st);
}

bool Unchanged(const HeldFile& held, const struct stat& st) {
  return atomic_file::AsSeen(held.file, st);
}

void PrepareFork();
void ForgetAllInChild();

std::vector<std::unique_ptr<HeldFile>>& Held() {
  static auto* held = [] {
    // Pending writes are published before a fork; a forked child must not
    // take what its parent knew for what is on disk.
    pthread_atfork(PrepareFork, nullptr, ForgetAllInChild);
    // What is pending is published at exit, and the files renewals
    // replaced get a last look.
    atexit(ForgetAll);
    return new std::vector<std::unique_ptr<HeldFile>>();
  }();
  return *held;
}

unsigned long g_use_clock = 0;
size_t g_locked = 0;  // held files whose lock we hold
unsigned g_calls = 0;
int64_t g_next_look = 0;

// ---- the lock

bool Lock(HeldFile& held) {
  if (file_lock::Lock(held.file.fd) == file_lock::Taken::kFailed) return false;
  held.locked = true;
  ++g_locked;
  return true;
}

// Reserved growth is ours only while we hold the lock.
void LetGo(HeldFile& held) {
  if (!held.locked) return;
  if (held.file.fd >= 0) file_lock::Unlock(held.file.fd);
  held.file.room.growth_end = 0;
  held.locked = false;
  --g_locked;
}

// The parent publishes before it forks; the child only lets go of what it
// inherited, unlocking nothing (its locks are the parent's too).
void PrepareFork() { PublishAll(); }

void ForgetAllInChild() {
  for (auto& held : Held()) {
    atomic_file::CarryAll(held->file, -1);
    held->file.room.fresh_name.clear();  // the parent's to remove
  }
  Held().clear();
  g_locked = 0;
}

// ---- reading a file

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

// The image of the open file fd, read now; the file's stat in *st.
std::unique_ptr<profile_format::Image> ReadImage(int fd, struct stat* st) {
  // A file that is written grows at its end, mostly: room reserved for that
  // (its pages are not touched until used) spares copying it as it grows,
  // and holding its old and new copy at once. A file read for reading gets
  // it too: a write reads first whether its value is there.
  std::string bytes;
  if (fstat(fd, st) != 0 || !Holdable(*st)) return nullptr;
  const size_t room = std::max<size_t>(st->st_size, kGrowthRoom);
  if (!ReadSteady(fd, room, st, &bytes) || !Holdable(*st)) return nullptr;
  return std::unique_ptr<profile_format::Image>(
      new profile_format::Image(CodePage::Of(GetACP()), std::move(bytes)));
}

// ---- what is held

void Publish(HeldFile& held);
void Forget(HeldFile* held);

void EvictIfFull() {
  auto& held = Held();
  if (held.size() < kSlots) return;
  size_t oldest = 0;
  for (size_t i = 1; i < held.size(); ++i) {
    if (held[i]->last_use < held[oldest]->last_use) oldest = i;
  }
  Forget(held[oldest].get());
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
  struct stat st;
  held->image = ReadImage(fd, &st);
  if (held->image == nullptr) return nullptr;
  if (!for_writing) {
    close(fd);
    held->file.fd = -1;
  }
  Learn(*held, st);
  held->code_page = GetACP();
  held->file.size = st.st_size;
  EvictIfFull();
  Held().push_back(std::move(held));
  return Held().back().get();
}

HeldFile* ByPath(const char* path) {
  const UINT code_page = GetACP();
  const std::string_view wanted = path;  // measured once, not per file held
  for (auto& held : Held()) {
    if (held->path == wanted && held->code_page == code_page) {
      return held.get();
    }
  }
  return nullptr;
}

HeldFile* ByIdentity(const struct stat& st) {
  for (auto& held : Held()) {
    if (held->file.device == st.st_dev && held->file.inode == st.st_ino) {
      return held.get();
    }
  }
  return nullptr;
}

// A held file no call finds any more (nothing pending): it is read afresh
// next time, and its slot goes first.
void Stale(HeldFile& held) {
  pending_writes::Clear(held.pending);
  LetGo(held);
  held.file.device = 0;
  held.file.inode = 0;
  held.path.clear();
  held.last_use = 0;
  held.checked_at = 0;
}

// Lets go of a held file without publishing what is pending.
void Discard(HeldFile* held) {
  pending_writes::Clear(held->pending);
  LetGo(*held);
  auto& all = Held();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].get() == held) {
      all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// Publishes what is pending, and lets go of the held file.
void Forget(HeldFile* held) {
  if (!pending_writes::Empty(held->pending)) Publish(*held);
  Discard(held);
}

// ---- revalidation: the held file against what the disk shows

// Lines another program appended to a held file (read through fd): taken
// into its image when the bytes we hold still end the same way, so that the
// file need not be read whole again.
bool TakeAppended(HeldFile& held, int fd, const struct stat& seen) {
  if (held.file.device != seen.st_dev || held.file.inode != seen.st_ino ||
      seen.st_size <= held.file.size || held.code_page != GetACP() ||
      !held.image->Folded()) {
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
  theirs.resize(held.image->CompleteLines(theirs));
  if (held.image->LastBytes(check) != ours ||
      !held.image->TakeAppended(theirs)) {
    return false;
  }
  held.file.size += static_cast<off_t>(theirs.size());
  Learn(held, st);
  if (held.file.size != st.st_size) held.file.modified = {};  // the rest later
  return true;
}

// The held file of the file that st describes, when it still holds what the
// disk does (or has writes pending, which its publication lands on the file
// as it then is); else it is forgotten (keeping open the descriptor `keep`),
// and null returned.
HeldFile* Revalidate(const struct stat& st, int keep = -1) {
  HeldFile* found = ByIdentity(st);
  if (found == nullptr || found->locked) return found;
  if (keep >= 0 && !Unchanged(*found, st) && TakeAppended(*found, keep, st)) {
    return found;
  }
  if (!Unchanged(*found, st) || found->code_page != GetACP()) {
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
      HeldFile* other = all[i].get();
      Forget(other);
    } else {
      ++i;
    }
  }
  held->last_use = ++g_use_clock;
  held->path = path;
  held->checked_at = Trust().Now();
  return held;
}

// A call names a file that no held file answers to by its spelling: it may
// be one with writes pending under a name we cannot tell is the same.
void NamedAnew() {
  if (g_locked > 0) PublishAll();
}

// ---- opening for writing

// Opens path for writing and locks it, so that what the path names after
// the lock is taken is the file locked: a file renamed over it meanwhile is
// opened again. The file's stat in *st. A file whose lock we hold already
// (under another spelling) is *same, and -1 returned.
int OpenLocked(const char* path, struct stat* st, HeldFile** same) {
  *same = nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat named;
    if (fstat(fd, st) != 0 || !Holdable(*st)) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    HeldFile* held = ByIdentity(*st);
    if (held != nullptr && held->locked) {
      close(fd);
      *same = held;
      return -1;
    }
    if (file_lock::Lock(fd) == file_lock::Taken::kFailed ||
        fstat(fd, st) != 0) {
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

// ---- publication

// Another program removed the file: it is made anew with the writes.
bool Recreate(HeldFile& held, size_t count) {
  std::unique_ptr<profile_format::Image> image(
      new profile_format::Image(CodePage::Of(GetACP()), std::string()));
  pending_writes::Pending replayed;
  atomic_file::File none;
  pending_writes::Replay(*image, none, held.pending, count, &replayed);
  if (!atomic_file::Locate(held.path.c_str(), &held.file.location)) {
    return false;
  }
  const int fd = atomic_file::Create(held.file.location, image->Bytes());
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  close(held.file.fd);
  held.file.fd = fd;
  held.file.size = st.st_size;
  held.file.room = atomic_file::Room();
  Learn(held, st);
  image->Fold();
  held.image = std::move(image);
  pending_writes::Clear(held.pending);  // all published
  return Lock(held);
}

// The file that held's writes go to, as it is now: when another program
// changed it, it is read afresh and the writes planned again on it (the
// first `count` of them); when the path names another file now, that one.
bool Rebuild(HeldFile& held, size_t count) {
  struct stat st, named;
  const bool here = fstat(held.file.fd, &st) == 0 && st.st_nlink > 0 &&
                    stat(held.path.c_str(), &named) == 0 &&
                    named.st_dev == st.st_dev && named.st_ino == st.st_ino;
  if (!here) {
    // Replaced or removed: the writes go where the path says.
    HeldFile* same = nullptr;
    const bool was_locked = held.locked;
    LetGo(held);
    const int fd = OpenLocked(held.path.c_str(), &st, &same);
    if (fd < 0 && errno == ENOENT) return Recreate(held, count);
    if (fd < 0) return false;
    close(held.file.fd);
    held.file.fd = fd;
    if (was_locked) {
      held.locked = true;
      ++g_locked;
    }
    if (!atomic_file::Locate(held.path.c_str(), &held.file.location)) {
      return false;
    }
  }
  struct stat read;
  std::unique_ptr<profile_format::Image> image = ReadImage(held.file.fd, &read);
  if (image == nullptr) return false;
  held.file.size = read.st_size;
  Learn(held, read);
  held.file.room.growth_end = 0;
  pending_writes::Pending replayed;
  pending_writes::Replay(*image, held.file, held.pending, count, &replayed);
  held.image = std::move(image);
  std::swap(held.pending, replayed);
  return true;
}

// Whether held's file is as we know it; else rebuilt on it as it is.
bool Current(HeldFile& held) {
  if (!held.file.replaced.empty()) atomic_file::CarryOver(held.file);
  struct stat st, named;
  if (fstat(held.file.fd, &st) != 0) return false;
  // A file renamed, or renamed over, has a new change time.
  const bool here = st.st_nlink > 0 &&
                    (SameTime(st.st_ctim, held.file.changed) ||
                     (stat(held.path.c_str(), &named) == 0 &&
                      named.st_dev == st.st_dev && named.st_ino == st.st_ino));
  if (here && Unchanged(held, st)) return true;
  return Rebuild(held, held.pending.entries.size());
}

// After a publication: the image folded into its text, the file's new
// state learnt (with what another program appended after ours).
void Published(HeldFile& held, int64_t started) {
  pending_writes::Clear(held.pending);
  try {
    held.image->Fold();
  } catch (const std::bad_alloc&) {
    Stale(held);  // the file holds everything: it is read again next time
    return;
  }
  // The fold costs as much as the writing, or more: it counts too, or a
  // run of renewals would spend most of its time folding.
  const int64_t now = NowNs();
  held.due_ns = now + std::max(kFloorNs, kCostShare * (now - started));
  struct stat st;
  if (fstat(held.file.fd, &st) != 0) {
    Stale(held);
    return;
  }
  const off_t ours = static_cast<off_t>(held.image->ByteSize());
  if (st.st_size != ours) {
    held.file.size = ours;
    held.file.device = st.st_dev;
    held.file.inode = st.st_ino;
    if (!TakeAppended(held, held.file.fd, st)) {
      Stale(held);
      return;
    }
  }
  Learn(held, st);
  LetGo(held);
}

// Publishes what is pending, and lets go of the lock. On failure the writes
// stay pending (the file as we last knew it).
void Publish(HeldFile& held) {
  const int64_t started = NowNs();
  try {
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (!Current(held)) return;
      if (pending_writes::Empty(held.pending)) break;  // all there already
      if (held.pending.renewal && held.file.room.fresh_fd >= 0) {
        file_lock::Lock(held.file.room.fresh_fd);  // no one else has it
      }
      bool renewed = false;
      switch (pending_writes::Publish(*held.image, held.file, held.pending,
                                      &renewed)) {
        case pending_writes::Published::kDone:
          if (renewed) file_lock::Unlock(held.file.replaced.back().fd);
          Published(held, started);
          return;
        case pending_writes::Published::kRaced:
          continue;  // planned again on the file with their lines
        case pending_writes::Published::kFailed:
          return;
      }
    }
  } catch (const std::bad_alloc&) {
    return;  // tried again later
  }
  if (pending_writes::Empty(held.pending)) Published(held, started);
}

}  // namespace

void Tick() {
  if (g_locked == 0 || ++g_calls % kCallsPerLook != 0) return;
  const int64_t now = NowNs();
  const bool look = now >= g_next_look;
  if (look) g_next_look = now + kWaitersEveryNs;
  for (auto& held : Held()) {
    if (!held->locked) continue;
    const bool waiting =
        look && held->file.fd >= 0 && file_lock::Waiting(held->file.fd);
    if (!waiting && now < held->due_ns) continue;
    Publish(*held);
    if (waiting && !held->locked) file_lock::LetIn(held->file.fd);
  }
}

const HeldFile* HoldForReading(const char* path) {
  HeldFile* held = ByPath(path);
  if (held != nullptr &&
      (held->locked || Trust().Now() - held->checked_at < Trust().trust)) {
    held->last_use = ++g_use_clock;
    return held;
  }
  if (held == nullptr) NamedAnew();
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

HeldFile* HoldForWriting(const char* path) {
  HeldFile* held = ByPath(path);
  if (held != nullptr && held->locked) {
    held->last_use = ++g_use_clock;
    return held;
  }
  if (held == nullptr) NamedAnew();
  // The descriptor of the file we hold may be locked at once; whether it is
  // still the file at path is seen under the lock.
  struct stat st;
  int fd = -1;
  if (held != nullptr && held->file.fd >= 0 && Lock(*held)) {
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
      Discard(held);  // closed, and so unlocked; nothing was pending
    }
  }
  if (fd >= 0 && !held->file.replaced.empty()) {
    atomic_file::CarryOver(held->file);
    if (fstat(fd, &st) != 0) {
      Discard(held);
      return nullptr;
    }
  }
  if (fd < 0) {
    HeldFile* same = nullptr;
    fd = OpenLocked(path, &st, &same);
    if (same != nullptr) {
      // Another spelling of a file whose writes are pending.
      held = same;
      if (!atomic_file::Locate(path, &held->file.location)) {
        errno = EINVAL;
        return nullptr;
      }
      return Used(held, path);
    }
    if (fd < 0) return nullptr;
  }
  held = Revalidate(st, fd);
  if (held == nullptr) {
    held = ReadAfresh(fd, /*for_writing=*/true);
    if (held == nullptr) return nullptr;  // fd closed, and so unlocked
  } else if (held->file.fd != fd) {
    if (held->file.fd >= 0) close(held->file.fd);
    held->file.fd = fd;
  }
  if (!held->locked) {
    held->locked = true;
    ++g_locked;
  }
  // A new file goes where this call's path says: a second name of the file
  // (a hard link, or a name it was moved to) may be another place.
  if ((held->file.location.name.empty() || held->path != path) &&
      !atomic_file::Locate(path, &held->file.location)) {
    Discard(held);
    errno = EINVAL;
    return nullptr;
  }
  return Used(held, path);
}

bool Taken(HeldFile* held, bool at_once) {
  const bool lone = held->pending.entries.size() == 1;
  // A publication that the disk held up makes a long interval; what is
  // pending meanwhile is bounded all the same.
  const size_t pending = held->pending.log.size() + held->pending.bytes.size();
  const bool full =
      pending > std::max(kPendingFloorBytes, held->image->ByteSize() / 4);
  if (!at_once && !full && !(lone && NowNs() >= held->due_ns)) return true;
  Publish(*held);
  if (pending_writes::Empty(held->pending)) return true;
  // Not published: the write is taken back, the others stay pending.
  const size_t count = held->pending.entries.size() - 1;
  bool rebuilt = false;
  try {
    rebuilt = Rebuild(*held, count);
  } catch (const std::bad_alloc&) {
  }
  if (!rebuilt) {
    Discard(held);
  } else if (pending_writes::Empty(held->pending)) {
    LetGo(*held);
  }
  return false;
}

void Idle(HeldFile* held) {
  if (pending_writes::Empty(held->pending)) LetGo(*held);
}

void PublishAll() {
  for (auto& held : Held()) {
    if (!pending_writes::Empty(held->pending)) Publish(*held);
    // Writes that could not be published stay, with their lock and room.
    if (pending_writes::Empty(held->pending)) {
      LetGo(*held);
      atomic_file::ReleaseRoom(held->file);
    }
  }
}

void ForgetAll() {
  PublishAll();
  Held().clear();
  g_locked = 0;
}

}  // namespace profile_cache

void BeforeWaitingForTheUser() { profile_cache::PublishAll(); }
