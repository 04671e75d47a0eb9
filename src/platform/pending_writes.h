// Writes that a held file's image has taken and its file on disk not yet,
// and their publication: the disk is written at most once in a while for a
// whole run of writes (profile_cache.h says when).
//
// Each write is planned on the image (profile_format.h) and takes one of
// the forms of atomic_file.h, decided when it is taken: an append at the
// file's end (padded at the place it will land, so that a kill cuts none of
// its values), a change of the same length within one page, or a renewal of
// the whole file (an edit in the middle; an append that padding cannot
// guard). Once one write of a run needs a renewal, the run is published as
// one renewal; else its appends and changes are made in the order they were
// taken, consecutive appends as one. Either way a kill at any moment leaves
// the file as it was after some prefix of the run's writes, each whole (in
// place, where a new file cannot keep the file's identity, as atomic_file.h
// says).
//
// A write is taken only with the room its publication needs reserved (the
// file's growth, or a new file beside it): a full disk refuses the write,
// not its publication. The log keeps each write's section, key and value,
// so that a run can be planned again on the file as another program left
// it (Replay).
#ifndef QUILLMOOR_PLATFORM_PENDING_WRITES_H_
#define QUILLMOOR_PLATFORM_PENDING_WRITES_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile_format.h"

namespace pending_writes {

struct Entry {
  enum class Form : uint8_t { kAppend, kSameLength, kRenewal };
  Form form;
  uint32_t log_at;  // its section, key and value in Pending::log
  // Its bytes in Pending::bytes, and where in the file they go.
  size_t bytes_at;
  size_t length;
  size_t offset;
};

struct Pending {
  std::string log;  // section, key, value: each ends with a zero byte
  std::vector<Entry> entries;
  std::string bytes;
  std::string pad;  // a blank in the file's encoding
  bool renewal = false;
  size_t first_change = 0;  // the first byte any entry changes
};

inline bool Empty(const Pending& pending) { return pending.entries.empty(); }
void Clear(Pending& pending);

enum class Took {
  kTaken,
  kNoRoom,  // nothing taken: the disk has no room for it
  kAtOnce,  // taken, but the file system reserves no room: only its
            // publication, made at once, can say whether it fits
};

// Takes a write that image.Prepare planned (as `edit`) into the image and
// the log, with the room for its publication reserved in file. May throw
// std::bad_alloc; nothing is taken then.
Took Take(profile_format::Image& image, atomic_file::File& file,
          Pending& pending, const profile_format::Edit& edit,
          std::string_view section, std::string_view key,
          std::string_view value);

enum class Published {
  kDone,
  kRaced,   // another program appended after the caller's look: nothing
            // of the append reads; plan the writes again (Replay)
  kFailed,  // errno says why; what was published of it is a prefix
};
// Writes what is pending into the file, as the image holds it. Allocates
// nothing but for a change of the same length (its old bytes, to write back
// should the disk fail it) and for a renewal written in place.
Published Publish(const profile_format::Image& image, atomic_file::File& file,
                  const Pending& pending, bool* renewed);

// Plans the first `count` writes of `log` again on image (a file as another
// program left it, read afresh), into `pending`, which starts empty: writes
// the file now holds, or no longer takes, are left out; room that cannot
// be had is not asked for. They are published by renewal: another
// program that changed the file may go on appending to it, and a renewal
// carries over what it appends (an append would race it again and again).
// May throw std::bad_alloc.
void Replay(profile_format::Image& image, atomic_file::File& file,
            const Pending& log, size_t count, Pending* pending);

}  // namespace pending_writes

#endif  // QUILLMOOR_PLATFORM_PENDING_WRITES_H_
