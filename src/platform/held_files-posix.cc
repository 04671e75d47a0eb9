// The settings files held in memory, and their pending writes: see
// held_files.h.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/held_files.h"
#include "platform/paths.h"
#include "platform/posix_internal.h"

namespace held_files {
namespace {

using settings_text::Change;
using settings_text::Text;
using text_encoding::CodePage;

// Looks at a file that another program keeps changing under us, in a row,
// before its publication gives up.
constexpr int kTriesAtMost = 100;
// Times within this of now may be those of a change that the same tick of
// the file system's clock hides; a file whose times are whole seconds may
// keep them that coarsely (FAT: two seconds).
constexpr int64_t kTickNs = 20000000;
constexpr int64_t kCoarseTickNs = 2000000000;

int64_t Ns(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The file on disk as we last knew it.
struct Seen {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;  // -1: not known, read it again
  struct timespec modified = {};
  struct timespec changed = {};
  bool times_tell = false;  // a later change shows in the times
};

Seen SeenOf(const struct stat& st, bool marked) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t tick = st.st_mtim.tv_nsec == 0 ? kCoarseTickNs : kTickNs;
  const bool times_tell = marked || Ns(now) - Ns(st.st_mtim) >= tick;
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, times_tell};
}

bool Same(const Seen& seen, const struct stat& st) {
  return seen.times_tell && seen.device == st.st_dev &&
         seen.inode == st.st_ino && seen.size == st.st_size &&
         Ns(seen.modified) == Ns(st.st_mtim) &&
         Ns(seen.changed) == Ns(st.st_ctim);
}

// After our own change: the modification time set a nanosecond back, a
// time the kernel gives no later write, so that another program's change
// shows in it even within the same tick. Where the file system keeps no
// such time (its times are whole seconds, or the one set does not read
// back), or it is not ours to set, the time stays as it was and the times
// tell only once a tick has passed.
Seen Marked(int fd, const struct stat& st) {
  if (st.st_mtim.tv_nsec == 0) return SeenOf(st, false);
  struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  --times[1].tv_nsec;
  struct stat after;
  if (futimens(fd, times) != 0 || fstat(fd, &after) != 0) {
    return SeenOf(st, false);
  }
  if (Ns(after.st_mtim) == Ns(times[1])) return SeenOf(after, true);
  times[1] = st.st_mtim;  // it did not read back: the time as it was
  const bool restored = futimens(fd, times) == 0 && fstat(fd, &after) == 0;
  return SeenOf(restored ? after : st, false);
}

bool ReadWhole(int fd, std::string* bytes) {
  bytes->clear();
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

// One write, in the log that plans it again on a file another program
// changed: what it is, then its section, key and value, each ended by a
// zero byte.
enum What : char { kValue = 'v', kDeleteKey = 'k', kDeleteSection = 's' };
struct Logged {
  size_t at;     // in Held::log
  bool changed;  // it changed the text when last planned (else found it so)
  bool theirs = false;  // carried from a file a renewal replaced
};

// A change published by appending or writing in place, in the order taken.
struct Piece {
  bool append;
  off_t offset;  // of a change of the same length
  size_t at;     // its bytes in Held::bytes
  size_t length;
};

// The file a renewal replaced, still open: another program that opened it
// before may change it.
struct Replaced {
  int fd = -1;
  std::string base;  // its bytes as they were when it was replaced
  Seen seen;
  int unread = 0;  // why its last look could not read a change, or 0
};

struct Held {
  std::string asked;  // the spelling it was last asked for by
  std::string path;   // the Unix path that spelling names (paths.h)
  UINT code_page = 0;
  std::unique_ptr<Text> text;
  atomic_file::File file;  // fd -1 while it is only read
  Seen seen;
  int64_t look_due = 0;     // when it is next looked at
  int64_t publish_due = 0;  // a write taken from then on is published at once
  unsigned long last_use = 0;
  // Writes taken and not published.
  std::string log;
  std::vector<Logged> logged;
  std::vector<Piece> pieces;
  std::string bytes;
  std::string pad;     // a blank, in the file's encoding
  bool whole = false;  // published as the whole file
  bool at_once = false;
  Replaced replaced;
  // The last look at a replaced file left the text amiss (memory ran out
  // carrying a change): read afresh by the next call.
  bool read_again = false;
  bool warned_no_locks = false;

  ~Held() {
    atomic_file::Close(file);
    if (replaced.fd >= 0) close(replaced.fd);
  }
};

bool Pending(const Held& h) { return !h.logged.empty(); }

// Whether a publication has work: writes pending, or a replaced file to
// watch.
bool ToPublish(const Held& h) { return Pending(h) || h.replaced.fd >= 0; }

// Clears the first `published` pending writes, those a publication wrote.
// Writes taken while it was made (another program's change to the file an
// earlier renewal replaced, carried as that publication renewed the file
// again) are not in the file: they stay pending, planned again on the file
// as it is now at the next publication.
void ClearPublished(Held& h, size_t published) {
  const size_t kept_from = std::min(published, h.logged.size());
  const size_t cut =
      kept_from < h.logged.size() ? h.logged[kept_from].at : h.log.size();
  h.log.erase(0, cut);
  h.logged.erase(h.logged.begin(),
                 h.logged.begin() + static_cast<ptrdiff_t>(kept_from));
  for (Logged& entry : h.logged) entry.at -= cut;
  h.pieces.clear();
  h.bytes.clear();
  h.whole = false;
  h.at_once = false;
  if (!h.logged.empty()) h.seen.size = -1;
}

// Losses are recorded without allocating: memory may be what ran out.
// Besides our writes, changes another program made to a file a renewal
// replaced that could not be carried to the new file (kUncounted: memory
// ran out before they were counted).
constexpr size_t kUncounted = SIZE_MAX;
struct Loss {
  char path[1024];
  int error;
  size_t writes;
  size_t theirs;
  bool shown;
};
// A file whose publication failed: it takes no more writes.
struct Failed {
  dev_t device;
  ino_t inode;
  int error;
};

struct State {
  std::vector<std::unique_ptr<Held>> held;
  Loss losses[16];
  size_t loss_count = 0;  // beyond the array's: counted, shown as one
  Failed failed[64];
  size_t failed_count = 0;  // the oldest give way beyond the array's
  unsigned long use_clock = 0;
  bool finished = false;
};

void ForgetInChild();
void AtExit();

State& The() {
  static State* state = [] {
    pthread_atfork([] { PublishAll(); }, nullptr, ForgetInChild);
    atexit(AtExit);
    // A held text and its index grow by doubling. glibc raises its mapping
    // threshold after the first large free, and from then on the blocks
    // outgrown stay behind in the heap: at 65,535 entries about a sixth of
    // the peak. A fixed threshold gives each large block back when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    return new State();
  }();
  return *state;
}

void RecordLoss(const std::string& path, int error, size_t writes,
                size_t theirs) {
  State& state = The();
  const size_t kept = std::size(state.losses);
  Loss& loss = state.losses[std::min(state.loss_count, kept - 1)];
  // Past the array, the last one kept stands for the rest, those shown
  // already left out.
  if (state.loss_count < kept || loss.shown) {
    snprintf(loss.path, sizeof loss.path, "%s", path.c_str());
    loss.error = error;
    loss.writes = 0;
    loss.theirs = 0;
  }
  loss.writes += writes;
  loss.theirs = loss.theirs == kUncounted || theirs == kUncounted
                    ? kUncounted
                    : loss.theirs + theirs;
  loss.shown = false;
  ++state.loss_count;
}

// ---- reading

// The text of the held file's open file, whose fstat is `st`, read now
// (h.text); the file as read in h.seen and the bytes the text holds in
// h.file.size. A file that changes while it is read is taken as far as it
// reached when the read began, in complete lines, and read again at the
// next look. False with errno set, the text as it was.
bool ReadText(Held& h, const struct stat& st) {
  // Another program may put a pipe or a device in the file's place after
  // Hold looked: refused with Hold's reasons, not all as a folder.
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // Positions in a text are 32-bit.
  if (st.st_size > static_cast<off_t>(UINT32_MAX / 4)) {
    errno = EFBIG;
    return false;
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  if (!ReadWhole(h.file.fd, &bytes)) return false;
  h.seen = SeenOf(st, false);
  if (static_cast<off_t>(bytes.size()) != st.st_size) {
    h.seen.size = -1;
    if (static_cast<off_t>(bytes.size()) > st.st_size) {
      const int utf16 = bytes.compare(0, 2, "\xFF\xFE") == 0   ? 1
                        : bytes.compare(0, 2, "\xFE\xFF") == 0 ? 2
                                                               : 0;
      bytes.resize(static_cast<size_t>(st.st_size));
      bytes.resize(atomic_file::CompleteLines(bytes, utf16));
    }
  }
  h.file.size = static_cast<off_t>(bytes.size());
  h.text = std::make_unique<Text>(CodePage::Of(GetACP()), std::move(bytes));
  return true;
}

// Opens the held file's path with `flags`, and reads it when it is not the
// file as last seen (a file never read is not). False with errno set.
bool OpenAndRead(Held& h, int flags) {
  // Opened without waiting: a FIFO that another program put in the file's
  // place after Hold looked would hold a read until a writer came. Only a
  // lease another program holds refuses that: it is waited for, as ever.
  int fd = open(h.path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK) {
    fd = open(h.path.c_str(), flags | O_CLOEXEC);
  }
  struct stat st;
  // A regular file is then used as opened with `flags` alone.
  if (fd < 0 || fstat(fd, &st) != 0 ||
      (S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, flags) != 0)) {
    if (fd >= 0) close(fd);
    return false;
  }
  h.file.fd = fd;
  return Same(h.seen, st) || ReadText(h, st);
}

// The held file that `is` picks, read under the code page in use.
template <typename Is>
Held* Find(Is is) {
  for (auto& h : The().held) {
    if (is(*h) && h->code_page == GetACP()) return h.get();
  }
  return nullptr;
}

const Failed* FailedBefore(const Seen& seen) {
  const State& state = The();
  const size_t kept = std::min(state.failed_count, std::size(state.failed));
  for (size_t i = 0; i < kept; ++i) {
    const Failed& f = state.failed[i];
    if (f.device == seen.device && f.inode == seen.inode) return &f;
  }
  return nullptr;
}

// ---- taking a write

// May throw std::bad_alloc with part of the entry in h.log, or all of it
// and not in h.logged: Write cuts both back to where they were.
void Log(Held& h, const char* section, const char* key, const char* value,
         bool changed) {
  const size_t at = h.log.size();
  h.log.push_back(key == nullptr     ? kDeleteSection
                  : value == nullptr ? kDeleteKey
                                     : kValue);
  for (const char* text : {section, key, value}) {
    if (text == nullptr) break;
    h.log.append(text, strlen(text) + 1);  // with its zero byte
  }
  h.logged.push_back({at, changed});
}

// Takes one write into the held text and its pending publication, deciding
// how it is published:
//  - as the whole file (renewed, or in place: atomic_file.h decides), for a
//    change in the middle, for any change once one is pending, and for an
//    append that padding cannot guard (a value over a page; a file below
//    atomic_file::kRenewBelow, where a page boundary would cut it);
//  - as an append, padded so that no page boundary falls into its value;
//  - as a change of the same length within one page; across a page
//    boundary, as the whole file.
// A write is taken only with the room its publication needs reserved;
// `replayed` is the entry of a write taken before, planned again: its room
// is asked for but not insisted on, and whether it changes the text now is
// noted in it (a loss counts it by that). May throw std::bad_alloc: the text
// is then not to be used.
Wrote Take(Held& h, const char* section, const char* key, const char* value,
           Logged* replayed) {
  const bool replay = replayed != nullptr;
  // A new write is logged; a replayed one notes in its entry whether it
  // changes the text as it is now.
  const auto note = [&](bool changed) {
    if (replay) {
      replayed->changed = changed;
    } else {
      Log(h, section, key, value, changed);
    }
  };
  const settings_text::Encoding encoding = h.text->encoding();
  h.file.utf16 = encoding == settings_text::Encoding::kUtf16LowFirst    ? 1
                 : encoding == settings_text::Encoding::kUtf16HighFirst ? 2
                                                                        : 0;
  Change change;
  const Text::Plan plan = h.text->Prepare(section, key, value, &change);
  if (plan == Text::Plan::kRefused) {
    if (replay) replayed->changed = true;  // lost, once reported TRUE
    return Wrote::kRefused;
  }
  if (plan == Text::Plan::kHolds) {
    note(false);
    return Wrote::kTaken;
  }
  const bool append = change.form == Change::Form::kAppend;
  const off_t offset = static_cast<off_t>(change.offset);
  size_t pads = 0;
  const bool whole =
      h.whole || change.form == Change::Form::kWhole ||
      (append ? !atomic_file::PadForCuts(offset, change.bytes.size(),
                                         change.no_cut_begin, change.no_cut_end,
                                         change.pad.size(), &pads)
              : !atomic_file::WithinOnePage(offset, change.bytes.size()));
  // At most this large afterwards: a UTF-16 unit takes two bytes.
  const off_t most =
      static_cast<off_t>(h.text->ByteSize() + 2 * change.plan.inserted.size() +
                         pads * change.pad.size());
  // Room reserved in the file itself changes its times, not its bytes: when
  // it was as we saw it just before, that change is ours, and not taken at
  // the next look for another program's (which would read it afresh).
  const off_t reserved_before = h.file.reserved_end;
  // Only a write that may reserve more asks: not a syscall on every write.
  struct stat before;
  const bool as_seen = most > reserved_before &&
                       fstat(h.file.fd, &before) == 0 && Same(h.seen, before);
  const atomic_file::Reserved room =
      whole ? atomic_file::ReserveRenewal(h.file, most)
            : atomic_file::ReserveGrowth(h.file, most);
  struct stat after;
  if (as_seen && h.file.reserved_end != reserved_before &&
      fstat(h.file.fd, &after) == 0 && after.st_size == before.st_size &&
      after.st_ino == before.st_ino) {
    h.seen = Marked(h.file.fd, after);
  }
  // errno is the reservation's: a full disk, or the disk failing (an I/O
  // error, a file made immutable), which is not to be told as a full one.
  if (room == atomic_file::Reserved::kNoRoom && !replay) return Wrote::kFailed;
  if (room == atomic_file::Reserved::kCannotTell) h.at_once = true;
  note(true);
  h.text->Apply(change, pads);
  if (whole) {
    h.whole = true;
    h.pieces.clear();
    h.bytes.clear();
    return Wrote::kTaken;
  }
  std::string& bytes = change.bytes;
  if (pads > 0) {
    std::string run;
    for (size_t i = 0; i < pads; ++i) run += change.pad;
    bytes.insert(change.pad_at, run);
  }
  if (append) h.pad = change.pad;
  if (append && !h.pieces.empty() && h.pieces.back().append) {
    h.pieces.back().length += bytes.size();  // one write for a run of them
  } else {
    h.pieces.push_back({append, offset, h.bytes.size(), bytes.size()});
  }
  h.bytes += bytes;
  return Wrote::kTaken;
}

// Plans every logged write again on the text, which was read afresh. A
// replayed Take logs nothing, so the log is read where it stands. False,
// errno EINVAL, when the file as it is now refuses one of them: that write
// was reported TRUE, so the publication fails and records it lost rather
// than leave it out unseen.
bool Replay(Held& h) {
  h.pieces.clear();
  h.bytes.clear();
  h.whole = false;
  bool all = true;
  for (Logged& entry : h.logged) {
    const char* what = h.log.data() + entry.at;
    const char* section = what + 1;
    const char* key =
        *what == kDeleteSection ? nullptr : section + strlen(section) + 1;
    const char* value = *what != kValue ? nullptr : key + strlen(key) + 1;
    if (Take(h, section, key, value, &entry) == Wrote::kRefused) {
      all = false;
    }
  }
  if (!all) errno = EINVAL;
  return all;
}

// ---- publication

// The file the held writes go to, as it is now, under its lock: read afresh
// when another program changed it, its writes planned again on it; opened
// anew when the path names another file now; made anew when it names none.
bool MakeCurrent(Held& h) {
  struct stat st, named;
  for (int attempt = 0;; ++attempt) {
    if (fstat(h.file.fd, &st) != 0) return false;
    const bool here = st.st_nlink > 0 && stat(h.path.c_str(), &named) == 0 &&
                      named.st_dev == st.st_dev && named.st_ino == st.st_ino;
    if (here && Same(h.seen, st)) return true;
    if (here) break;
    // Renamed over or removed: the writes go where the path says now, once
    // the lock of what it names is ours (another run may rename meanwhile).
    if (attempt == kTriesAtMost) {
      errno = EAGAIN;
      return false;
    }
    int fd = open(h.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) return false;
    file_lock::Unlock(h.file.fd);
    atomic_file::Close(h.file);
    if (!atomic_file::Locate(h.path.c_str(), &h.file.location)) {
      if (fd >= 0) close(fd);
      errno = ENOENT;
      return false;
    }
    if (fd < 0) {
      // Removed: made anew, holding the writes (unless another run made it
      // first: then that file is the one).
      h.text.reset(new Text(CodePage::Of(GetACP()), std::string()));
      if (!Replay(h)) return false;
      fd = atomic_file::Create(h.file.location, h.text->Bytes());
      if (fd >= 0) {
        ClearPublished(h, h.logged.size());
      } else if (errno != EEXIST ||
                 (fd = open(h.path.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
        return false;
      }
    }
    h.file.fd = fd;
    if (file_lock::Lock(h.file.fd) == file_lock::Locked::kFailed) return false;
  }
  return ReadText(h, st) && Replay(h);
}

// How many lines complete lines hold, for a loss report.
size_t LinesIn(std::string_view bytes, int utf16) {
  size_t lines = 0;
  const size_t unit = utf16 != 0 ? 2 : 1;
  for (size_t i = 0; i + unit <= bytes.size(); i += unit) {
    const std::string_view end = bytes.substr(i, unit);
    lines += end == (utf16 == 0   ? std::string_view("\n")
                     : utf16 == 1 ? std::string_view("\n\0", 2)
                                  : std::string_view("\0\n", 2));
  }
  return std::max<size_t>(lines, 1);  // a CR alone ends one too
}

// The writes of another program in the file a renewal replaced, made in
// the file now: lines it appended carried to the end as they are; any
// other change made again, key by key. The old file is let go of after its
// last look, so what of their change cannot be carried (a failed append; a
// value refused, or without room; memory that runs out) is recorded lost
// here. False, errno set, when their lines could not be appended, or the
// held text is amiss (memory ran out): it is to be read again.
bool CarryReplaced(Held& h) {
  Replaced& r = h.replaced;
  struct stat st;
  if (r.fd < 0 || fstat(r.fd, &st) != 0 || Same(r.seen, st)) return true;
  // A Take that runs out of memory may leave part of its entry in the log:
  // cut back to where the last one taken left it.
  size_t log_size = h.log.size(), logged = h.logged.size();
  size_t lost = 0;
  int error = 0;
  bool carrying = true;  // their change, not all carried yet
  try {
    std::string now;
    r.unread = ReadWhole(r.fd, &now) ? 0 : errno;
    if (r.unread != 0) return true;  // looked at again, or lost with it
    r.seen = SeenOf(st, false);
    if (now.compare(0, r.base.size(), r.base) == 0) {
      const std::string_view added =
          std::string_view(now).substr(r.base.size());
      const size_t complete = atomic_file::CompleteLines(added, h.file.utf16);
      if (complete == 0) return true;
      off_t at;
      if (!atomic_file::AppendAtEnd(h.file.fd, added.substr(0, complete),
                                    &at)) {
        error = errno;
        RecordLoss(h.path, error, 0,
                   LinesIn(added.substr(0, complete), h.file.utf16));
        errno = error;
        return false;
      }
      carrying = false;
      r.base.append(added.data(), complete);
      return MakeCurrent(h);  // their lines are in the file: read it again
    }
    Text base(CodePage::Of(GetACP()), r.base);
    Text theirs(CodePage::Of(GetACP()), now);
    r.base = now;
    // Each of a list of names, each ended by a zero byte.
    const auto each = [](const std::string& names, auto act) {
      for (size_t i = 0; i < names.size(); i += strlen(&names[i]) + 1) {
        act(&names[i]);
      }
    };
    const auto carry = [&](const char* section, const char* key,
                           const char* value) {
      const Wrote wrote = Take(h, section, key, value, nullptr);
      if (h.logged.size() > logged) h.logged.back().theirs = true;
      log_size = h.log.size();
      logged = h.logged.size();
      if (wrote != Wrote::kTaken && lost++ == 0) {
        error = wrote == Wrote::kRefused ? EINVAL : errno;
      }
    };
    std::string names, keys, value, before;
    // Every value they set...
    theirs.SectionNames(&names);
    each(std::string(1, '\0') + names, [&](const char* section) {
      theirs.KeyNames(section, &keys);
      each(keys, [&](const char* key) {
        std::string_view now_value, before_value;
        if (theirs.Read(section, key, &now_value, &value, /*raw=*/true) &&
            !(base.Read(section, key, &before_value, &before, true) &&
              before_value == now_value)) {
          carry(section, key, std::string(now_value).c_str());
        }
      });
    });
    // ... and every section and key they removed.
    base.SectionNames(&names);
    each(std::string(1, '\0') + names, [&](const char* section) {
      if (!theirs.Has(section, nullptr)) {
        carry(section, nullptr, nullptr);
        return;
      }
      base.KeyNames(section, &keys);
      each(keys, [&](const char* key) {
        if (!theirs.Has(section, key)) carry(section, key, nullptr);
      });
    });
  } catch (const std::bad_alloc&) {
    h.log.resize(log_size);
    h.logged.resize(logged);
    if (carrying) {
      lost = kUncounted;
      error = ENOMEM;
    }
    if (lost > 0) RecordLoss(h.path, error, 0, lost);
    errno = ENOMEM;
    return false;
  }
  if (lost > 0) RecordLoss(h.path, error, 0, lost);
  return true;
}

// Lets go of the file a renewal replaced, after its last look. A change
// to it that look could not read is lost with it, and recorded so.
void CloseReplaced(Held& h) {
  Replaced& r = h.replaced;
  if (r.fd < 0) return;
  if (r.unread != 0) RecordLoss(h.path, r.unread, 0, kUncounted);
  close(r.fd);
  r.fd = -1;
  r.unread = 0;
}

// Watches the file a renewal replaced, of which the new one holds the
// first `held` bytes; the one replaced before gets a last look.
void Watch(Held& h, int replaced, off_t held) {
  // Its last look. The renewal stands whatever it finds, its writes on
  // disk: what cannot be carried is recorded lost, not this publication.
  if (h.replaced.fd >= 0 && !CarryReplaced(h)) h.read_again = true;
  CloseReplaced(h);
  Replaced& r = h.replaced;
  r.fd = replaced;
  bool kept = true;
  try {
    r.base.resize(static_cast<size_t>(held));
  } catch (const std::bad_alloc&) {
    kept = false;
  }
  struct stat st;
  if (!kept ||
      pread(replaced, &r.base[0], r.base.size(), 0) !=
          static_cast<ssize_t>(r.base.size()) ||
      fstat(replaced, &st) != 0) {
    // The renewal is made and its writes are on disk: failing the
    // publication now would report them lost. Without the old bytes (no
    // memory for them, or they cannot be read), what another program adds
    // to the old file cannot be told from what it held, so the old file
    // is let go of, as a failed publication would.
    close(replaced);
    r.fd = -1;
    r.base.clear();
    return;
  }
  r.seen = Marked(replaced, st);
  if (st.st_size != held) r.seen.size = -1;  // a line still being written
}

enum class Published { kDone, kRaced, kFailed };

// Publishes what is pending; *carried when the file then holds lines of
// another program's that the text lacks.
Published Publish(Held& h, bool* carried) {
  *carried = false;
  if (h.whole) {
    const atomic_file::Content content{
        h.text->ByteSize(), h.text.get(),
        [](const void* text, atomic_file::Content::Take take, void* into) {
          return static_cast<const Text*>(text)->Each(take, into);
        }};
    int replaced = -1;
    off_t old_held = 0;
    if (!atomic_file::Renew(h.file, content, &replaced, &old_held, carried)) {
      // EAGAIN: another program saved the file meanwhile. Read again, and
      // our writes planned on what it saved.
      return errno == EAGAIN ? Published::kRaced : Published::kFailed;
    }
    if (replaced >= 0) Watch(h, replaced, old_held);
    return Published::kDone;
  }
  const std::string_view bytes = h.bytes;
  for (const Piece& piece : h.pieces) {
    const std::string_view part = bytes.substr(piece.at, piece.length);
    if (piece.append) {
      bool raced = false, theirs = false;
      if (!atomic_file::Append(h.file, part, h.pad, &raced, &theirs)) {
        return raced ? Published::kRaced : Published::kFailed;
      }
      *carried = *carried || theirs;
    } else if (!atomic_file::WriteSameLength(h.file, piece.offset, part)) {
      return Published::kFailed;
    }
  }
  return Published::kDone;
}

// After a publication of pending writes: what is on disk learnt.
void AfterPublication(Held& h) {
  atomic_file::ReleaseRoom(h.file);
  struct stat st;
  if (fstat(h.file.fd, &st) != 0) {
    // What we published is all we know the file holds: read it again at
    // the next look.
    st.st_size = static_cast<off_t>(h.text->ByteSize());
    h.seen.size = -1;
  } else if (st.st_size != static_cast<off_t>(h.text->ByteSize())) {
    h.seen = SeenOf(st, false);  // another program's lines after ours
    h.seen.size = -1;
  } else {
    h.seen = Marked(h.file.fd, st);
  }
  h.file.size = st.st_size;
  try {
    h.text->Fold();
  } catch (const std::bad_alloc&) {
    h.seen.size = -1;  // published: read again at the next look
  }
}

bool LockFor(Held& h) {
  const file_lock::Locked locked = file_lock::Lock(h.file.fd);
  if (locked == file_lock::Locked::kNoLocks && !h.warned_no_locks) {
    fprintf(stderr,
            "Note: %s is on a file system without locks: another program "
            "writing it at the same time may lose its changes or ours.\n",
            h.path.c_str());
    h.warned_no_locks = true;
  }
  return locked != file_lock::Locked::kFailed;
}

// Looks at the file under its lock and publishes what is pending. False,
// with errno set, when that fails.
bool PublishNow(Held& h) {
  const int64_t started = MonotonicNs();
  bool done = false;
  try {
    for (int attempt = 0; attempt < kTriesAtMost && !done; ++attempt) {
      if (!LockFor(h)) break;
      const bool current = MakeCurrent(h) && CarryReplaced(h);
      // The file locked: a renewal replaces it, and the lock stays on it.
      const int locked = h.file.fd;
      bool carried = false;
      const size_t writes = h.logged.size();
      const Published published = !current     ? Published::kFailed
                                  : Pending(h) ? Publish(h, &carried)
                                               : Published::kDone;
      const int error = errno;
      if (published == Published::kDone) {
        if (h.read_again) {
          // A text that threw is not used again (settings_text.h): the
          // next call reads the file afresh, before anything reads it.
          atomic_file::ReleaseRoom(h.file);
          h.seen.size = -1;
        } else if (Pending(h)) {
          AfterPublication(h);
        }
        ClearPublished(h, writes);
        done = true;
      }
      // Another program's lines: read at the next look, or, raced, first.
      if (carried || published == Published::kRaced) h.seen.size = -1;
      file_lock::Unlock(locked);
      errno = error;
      if (published == Published::kFailed) break;
      if (!done && attempt + 1 == kTriesAtMost) errno = EAGAIN;
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  const int64_t now = MonotonicNs();
  const int64_t interval = std::max(kLookEveryNs, kCostShare * (now - started));
  // A text left amiss is read again by the next call, not one interval on.
  h.look_due = h.read_again ? now : now + interval;
  h.publish_due = h.look_due;
  h.read_again = false;
  return done;
}

// Lets go of a held file, and of the file its last renewal replaced.
// Writes still pending (its publication failed) are lost, for `error`, and
// the file takes no more.
void LetGo(Held* held, int error) {
  State& state = The();
  CloseReplaced(*held);
  const Held& h = *held;
  if (Pending(h)) {
    // Changes carried from another program's file are told as theirs.
    size_t writes = 0, theirs = 0;
    for (const Logged& entry : h.logged) {
      (entry.theirs ? theirs : writes) += entry.changed;
    }
    RecordLoss(h.path, error, writes, theirs);
    state.failed[state.failed_count++ % std::size(state.failed)] = {
        h.seen.device, h.seen.inode, error};
  }
  state.held.erase(std::find_if(state.held.begin(), state.held.end(),
                                [held](const std::unique_ptr<Held>& entry) {
                                  return entry.get() == held;
                                }));
}

// Publishes all a held file has, to the end: its pending writes, and the
// file its last renewal replaced, given a last look once another program
// that changes it under its lock is done. A change that look carries may
// renew the file again, and that renewal's own last look at the old file
// may carry another, pending afterwards: each published in turn, the file
// that renewal replaced looked at in turn, until nothing is left. False,
// errno set, when a publication fails or another program keeps changing
// the file.
bool PublishToTheEnd(Held& h) {
  bool published = true;
  for (int round = 0; published && ToPublish(h); ++round) {
    if (round == kTriesAtMost) {
      errno = EAGAIN;
      return false;
    }
    const int replaced = h.replaced.fd;
    const bool locked =
        replaced >= 0 &&
        file_lock::Lock(replaced, /*shared=*/true) == file_lock::Locked::kYes;
    published = PublishNow(h);
    // Else a renewal closed it after its last look (Watch).
    if (replaced >= 0 && h.replaced.fd == replaced) {
      if (locked) file_lock::Unlock(replaced);
      CloseReplaced(h);
    }
  }
  return published;
}

// Publishes all a held file has and lets go of it (what failed to publish
// is lost).
void Drop(Held* h) {
  PublishToTheEnd(*h);
  LetGo(h, errno);
}

// Calls publish(held) for every held file; one for which it fails loses
// its writes (errno says why). False when one failed.
template <typename Step>
bool PublishEach(Step publish) {
  State& state = The();
  bool all = true;
  for (size_t i = 0; i < state.held.size();) {
    if (publish(*state.held[i])) {
      ++i;
    } else {
      LetGo(state.held[i].get(), errno);
      all = false;
    }
  }
  return all;
}

// Publishes what is due at `now` (INT64_MAX: everything). False when a
// publication failed.
bool PublishDue(int64_t now) {
  return PublishEach([now](Held& h) {
    return !ToPublish(h) || now < h.publish_due || PublishNow(h);
  });
}

// The held file of `asked`, looked at when due, read when not held; open
// for writing when `writing`. Every call starts here, and publishes what is
// due first (one clock read for both). Null with errno set. A spelling held is
// not resolved again: the look at its Unix path tells whether it changed.
Held* Hold(const char* asked, bool writing) {
  const int64_t now = MonotonicNs();
  PublishDue(now);
  State& state = The();
  Held* h = Find([asked](const Held& held) { return held.asked == asked; });
  if (h != nullptr && !ToPublish(*h) && now >= h->look_due) {
    struct stat st;
    if (stat(h->path.c_str(), &st) == 0 && Same(h->seen, st)) {
      h->look_due = now + kLookEveryNs;
    } else {
      Drop(h);  // changed, or gone: read afresh
      h = nullptr;
    }
  }
  std::string resolved;
  if (h == nullptr) {
    if (!ResolvePath(asked, &resolved)) {
      errno = ENOENT;
      return nullptr;
    }
    struct stat st;
    if (stat(resolved.c_str(), &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode)) {  // a folder, a pipe, a device: no settings
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return nullptr;
    }
    h = Find([&st](const Held& held) {
      return held.seen.device == st.st_dev && held.seen.inode == st.st_ino;
    });
    if (h != nullptr && !ToPublish(*h) && !Same(h->seen, st)) {
      Drop(h);
      h = nullptr;
    }
    if (h != nullptr && h->path != resolved) {
      h->path = resolved;
      h->file.location.name.clear();  // located again below
    }
    if (h != nullptr) h->asked = asked;
  }
  if (h == nullptr) {
    auto fresh = std::make_unique<Held>();
    fresh->path = resolved;
    if (!OpenAndRead(*fresh, writing ? O_RDWR : O_RDONLY)) return nullptr;
    if (!writing) atomic_file::Close(fresh->file);
    fresh->asked = asked;
    fresh->code_page = GetACP();
    fresh->look_due = now + kLookEveryNs;
    if (state.held.size() >= kHeldAtMost) {
      const auto oldest = std::min_element(state.held.begin(), state.held.end(),
                                           [](const auto& a, const auto& b) {
                                             return a->last_use < b->last_use;
                                           });
      Drop(oldest->get());
    }
    state.held.push_back(std::move(fresh));
    h = state.held.back().get();
  }
  // Held from a read: opened for writing, and read again if the path names
  // another file, or the file changed.
  if (writing && h->file.fd < 0 && !OpenAndRead(*h, O_RDWR)) return nullptr;
  if (writing && h->file.location.name.empty() &&
      !atomic_file::Locate(h->path.c_str(), &h->file.location)) {
    errno = ENOENT;
    return nullptr;
  }
  h->last_use = ++state.use_clock;
  return h;
}

// A write into a file that does not exist: made, holding it.
Wrote Create(const char* path, const char* section, const char* key,
             const char* value) {
  Text empty(CodePage::Of(GetACP()), std::string());
  Change change;
  const Text::Plan plan = empty.Prepare(section, key, value, &change);
  if (plan == Text::Plan::kRefused) return Wrote::kRefused;
  // kHolds: nothing to delete; as the platform, no file is made.
  if (plan == Text::Plan::kHolds) return Wrote::kTaken;
  empty.Apply(change, 0);
  atomic_file::Location location;
  if (!atomic_file::Locate(path, &location)) {
    errno = ENOENT;
    return Wrote::kFailed;
  }
  atomic_file::SweepLeftovers(location);
  const int fd = atomic_file::Create(location, empty.Bytes());
  if (fd < 0) return Wrote::kFailed;
  close(fd);
  return Wrote::kTaken;
}

void ForgetInChild() {
  // The parent's files and locks stay the parent's.
  for (auto& h : The().held) {
    h->file.fresh_name.clear();
    h->file.fresh_fd = -1;
  }
  The().held.clear();
  // So are the losses recorded before: the parent reports them, and a
  // child that lost nothing ends as it says.
  The().loss_count = 0;
}

void AtExit() {
  if (The().finished) return;
  if (FinishProcess(0) != 0) {
    fflush(stdout);
    fflush(stderr);
    _exit(kLostWritesStatus);
  }
}

}  // namespace

Text* ForReading(const char* path) {
  Held* h = Hold(path, /*writing=*/false);
  return h != nullptr ? h->text.get() : nullptr;
}

Wrote Write(const char* path, const char* section, const char* key,
            const char* value) {
  Held* h = Hold(path, /*writing=*/true);
  if (h == nullptr) {
    std::string resolved;
    if (errno != ENOENT) return Wrote::kFailed;
    if (!ResolvePath(path, &resolved)) {
      errno = ENOENT;
      return Wrote::kFailed;
    }
    return Create(resolved.c_str(), section, key, value);
  }
  if (const Failed* failed = FailedBefore(h->seen)) {
    errno = failed->error;
    return Wrote::kFailed;
  }
  Wrote wrote;
  const size_t log_size = h->log.size();
  const size_t logged = h->logged.size();
  try {
    wrote = Take(*h, section, key, value, nullptr);
  } catch (const std::bad_alloc&) {
    // Not taken, and the text no longer to be trusted: read again, with the
    // writes before this one planned again on it.
    h->log.resize(log_size);
    h->logged.resize(logged);
    h->seen.size = -1;
    if (!PublishNow(*h)) LetGo(h, errno);
    errno = ENOMEM;
    return Wrote::kFailed;
  }
  if (wrote != Wrote::kTaken) return wrote;
  const size_t pending = h->log.size() + h->bytes.size();
  // Once the process has finished (an exit handler's write), no later call
  // and no exit publishes a write left pending.
  if (MonotonicNs() >= h->publish_due || h->at_once || The().finished ||
      pending > std::max(kPendingFloorBytes, h->text->ByteSize() / 4)) {
    if (!PublishNow(*h)) {
      // This write is reported as failed, not lost; the ones before it are,
      // unless the publication got as far as making the file anew with
      // them (and cleared them). So is another program's change that the
      // publication carried after it.
      const int error = errno;
      if (h->logged.size() > logged && !h->logged[logged].theirs) {
        h->logged.erase(h->logged.begin() + static_cast<ptrdiff_t>(logged));
      }
      LetGo(h, error);
      errno = error;
      return Wrote::kFailed;
    }
  }
  return Wrote::kTaken;
}

bool PublishAll() {
  // A file a renewal replaced is looked at too: another program's change
  // to it is carried before the user is asked anything.
  return PublishDue(INT64_MAX);
}

void ForgetAll() {
  PublishAll();
  State& state = The();
  state.held.clear();
  state.loss_count = 0;
  state.failed_count = 0;
  state.finished = false;
}

bool ReportLosses() {
  State& state = The();
  const size_t kept = std::min(state.loss_count, std::size(state.losses));
  for (size_t i = 0; i < kept; ++i) {
    Loss& loss = state.losses[i];
    if (loss.shown) continue;
    loss.shown = true;
    char text[sizeof loss.path + 384];  // the path kept, and the rest whole
    // EAGAIN is ours for a file that another program cut or renamed over
    // while we wrote it: "temporarily unavailable" would not say that.
    const char* reason = loss.error == EAGAIN
                             ? "another program changed it meanwhile"
                             : strerror(loss.error);
    size_t used = static_cast<size_t>(snprintf(
        text, sizeof text, "%s could not be written: %s.", loss.path, reason));
    if (loss.writes > 0 || loss.theirs == 0) {
      used += static_cast<size_t>(snprintf(
          text + used, sizeof text - used,
          "\n%zu value%s written to it before %s lost.", loss.writes,
          loss.writes == 1 ? "" : "s", loss.writes == 1 ? "was" : "were"));
    }
    if (loss.theirs == kUncounted) {
      snprintf(text + used, sizeof text - used,
               "\nChanges another program made to it were lost.");
    } else if (loss.theirs > 0) {
      snprintf(text + used, sizeof text - used,
               "\n%zu change%s another program made to it %s lost.",
               loss.theirs, loss.theirs == 1 ? "" : "s",
               loss.theirs == 1 ? "was" : "were");
    }
    ShowBox(text, "Write Failed", MB_ICONERROR);
  }
  return state.loss_count > 0;
}

int FinishProcess(int status) {
  PublishAll();
  PublishEach(PublishToTheEnd);
  The().finished = true;
  return ReportLosses() && status == 0 ? kLostWritesStatus : status;
}

}  // namespace held_files

void BeforeWaitingForTheUser() {
  held_files::PublishAll();
  held_files::ReportLosses();
}
