// The settings files held in memory: see profile_cache.h.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/profile_cache.h"
#include "platform/text_encoding.h"

namespace profile_cache {
namespace {

using text_encoding::CodePage;

constexpr int64_t kCheckEveryNs = 1000000;
// How long after a write of ours the file's times count as ours: a run of
// calls, with room for the kernel to hold a writer back now and then.
constexpr int64_t kOwnTimesNs = 100000000;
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
    return new std::vector<std::unique_ptr<HeldFile>>();
  }();
  return *held;
}

void ForgetAllInChild() { Held().clear(); }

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

// Reads the file while it holds still: read again while another program
// changes it, so that what is held (and where our appends go) is what the
// file held at one moment. False with errno set when it cannot be read;
// EAGAIN when it never held still.
bool ReadSteady(int fd, size_t room, struct stat* st, std::string* bytes) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    struct stat after;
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

HeldFile* ReadAfresh(const char* path, bool for_writing) {
  std::unique_ptr<HeldFile> held(new HeldFile());  // closes the file if need be
  const int fd = open(path, (for_writing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return nullptr;
  held->file.fd = fd;
  // A file that is written grows at its end, mostly: room reserved for that
  // (its pages are not touched until used) spares copying it as it grows.
  struct stat st;
  std::string bytes;
  const size_t room = for_writing && fstat(fd, &st) == 0
                          ? std::max<size_t>(st.st_size, kGrowthRoom)
                          : 0;
  if (!ReadSteady(fd, room, &st, &bytes)) return nullptr;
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

}  // namespace

HeldFile::~HeldFile() {
  const int error = errno;  // a failed call reports its own
  if (file.fd >= 0) close(file.fd);
  errno = error;
}

HeldFile* Hold(const char* path, bool for_writing) {
  const int64_t now = NowNs();
  const UINT code_page = GetACP();
  for (auto& held : Held()) {
    if (now - held->checked_at < kCheckEveryNs && held->path == path &&
        held->code_page == code_page && (!for_writing || held->file.fd >= 0)) {
      held->last_use = ++g_use_clock;
      return held.get();
    }
  }
  struct stat st;
  if (stat(path, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  // Positions in a document are 32-bit.
  if (st.st_size > static_cast<off_t>(UINT32_MAX / 4)) {
    errno = EFBIG;
    return nullptr;
  }
  HeldFile* found = nullptr;
  for (auto& held : Held()) {
    if (held->device == st.st_dev && held->inode == st.st_ino) {
      found = held.get();
    }
  }
  // Our own writes left times we have not seen: when the last of them is
  // recent, the times the file shows are ours; after a pause, they may be
  // another program's, and the file is read afresh.
  if (found != nullptr && found->written_at != 0) {
    if (now - found->written_at < kOwnTimesNs) Learn(*found, st);
    found->written_at = 0;
  }
  if (found != nullptr &&
      (!Unchanged(*found, st) || found->code_page != code_page)) {
    Forget(found);
    found = nullptr;
  }
  if (found == nullptr) {
    found = ReadAfresh(path, for_writing);
    if (found == nullptr) return nullptr;
  }
  if (for_writing && found->file.fd < 0) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    struct stat opened;
    if (fd < 0) return nullptr;
    if (fstat(fd, &opened) != 0 || !Unchanged(*found, opened)) {
      close(fd);
      Forget(found);
      return ReadAfresh(path, for_writing);
    }
    found->file.fd = fd;
  }
  // A new file goes where this call's path says: a second name of the file
  // (a hard link, or a name it was moved to) may be another place.
  if (for_writing &&
      (found->file.location.name.empty() || found->path != path) &&
      !atomic_file::Locate(path, &found->file.location)) {
    errno = EINVAL;
    return nullptr;
  }
  found->last_use = ++g_use_clock;
  found->path = path;
  found->checked_at = now;
  return found;
}

void Wrote(HeldFile* held, bool renewed) {
  struct stat st;
  if (renewed) {
    // A new file took the old one's place: we know all of it.
    if (fstat(held->file.fd, &st) != 0) {
      Forget(held);
      return;
    }
    Learn(*held, st);
    held->written_at = 0;
    return;
  }
  held->written_at = NowNs();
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
