// Writes taken and not yet published: see pending_writes.h.
#include <string.h>

#include <algorithm>

#include "platform/pending_writes.h"

namespace pending_writes {
namespace {

using atomic_file::Reserved;
using profile_format::Edit;
using profile_format::Image;

// Room for `more` elements past a container's size, growing by half at
// least: a run of writes reserves in amortized constant time.
template <typename Container>
void RoomFor(Container& c, size_t more) {
  // Growth is at least half the current capacity: at capacity 8 and size 8, asking room for 1
  // reserves max(9, 12) = 12.
  const size_t need = c.size() + more;
  if (need > c.capacity()) {
    c.reserve(std::max(need, c.capacity() + c.capacity() / 2));
  }
}

// How the write is published, with the pads an append needs.
Entry::Form FormOf(const Image& image, const atomic_file::File& file,
                   const Pending& pending, const Edit& edit, size_t* pads) {
  *pads = 0;
  const byte_patch::BytePatch& patch = edit.bytes;
  const size_t size = image.ByteSize();
  // An image that is not the file's bytes as they are (the odd last byte of
  // a UTF-16 file is a whole unit in it) is written whole.
  if (pending.renewal || edit.in_middle || !image.Folded() ||
      (Empty(pending) && static_cast<off_t>(size) != file.size)) {
    return Entry::Form::kRenewal;
  }
  // An edit that removes nothing and starts at the image's end is an append, but only when
  // PadForCuts finds pads that make it one; otherwise the file is renewed.
  if (patch.removed == 0 && patch.offset == size) {
    return atomic_file::PadForCuts(static_cast<off_t>(size), patch, pads)
               ? Entry::Form::kAppend
               : Entry::Form::kRenewal;
  }
  // An edit that replaces exactly as many bytes as it inserts, inside the image and within one
  // page as WithinOnePage judges, is overwritten in place.
  if (patch.removed == patch.inserted.size() &&
      patch.offset + patch.removed <= size &&
      atomic_file::WithinOnePage(static_cast<off_t>(patch.offset),
                                 patch.removed)) {
    return Entry::Form::kSameLength;
  }
  return Entry::Form::kRenewal;
}

Took TakeWith(Image& image, atomic_file::File& file, Pending& pending,
              const Edit& edit, std::string_view section, std::string_view key,
              std::string_view value, bool ask_room) {
  const byte_patch::BytePatch& patch = edit.bytes;
  size_t pads = 0;
  // The form is chosen before reserving, because a renewal reserves room for a whole new file
  // while the other forms reserve only growth.
  const Entry::Form form = FormOf(image, file, pending, edit, &pads);
  const size_t padding = pads * patch.pad.size();
  // For an image of 100 bytes, 10 bytes inserted, 2 pads of 1 byte and nothing removed, this gives
  // 112.
  const off_t new_size = static_cast<off_t>(
      image.ByteSize() + patch.inserted.size() + padding - patch.removed);
  const Reserved room = form == Entry::Form::kRenewal
                            ? atomic_file::ReserveRenewal(file, new_size)
                            : atomic_file::ReserveGrowth(file, new_size);
  // Replay passes ask_room false, so a write replanned from the log is taken even when the disk
  // has no room.
  if (ask_room && room == Reserved::kNoRoom) return Took::kNoRoom;

  // Everything that needs memory first: the image takes the write only
  // when the log can.
  const size_t logged = section.size() + key.size() + value.size() + 3;
  const size_t bytes =
      form == Entry::Form::kRenewal ? 0 : patch.inserted.size() + padding;
  RoomFor(pending.entries, 1);
  RoomFor(pending.log, logged);
  RoomFor(pending.bytes, bytes);
  if (pending.pad.empty()) pending.pad = patch.pad;
  image.Apply(edit, pads);

  Entry entry;
  entry.form = form;
  // log_at is where this entry's three NUL-ended texts begin; Replay reads them back from there by
  // strlen.
  entry.log_at = static_cast<uint32_t>(pending.log.size());
  entry.bytes_at = pending.bytes.size();
  entry.length = bytes;
  entry.offset = patch.offset;
  for (std::string_view text : {section, key, value}) {
    pending.log.append(text.data(), text.size());
    pending.log.push_back('\0');
  }
  // Only appends and same-length writes keep bytes, with the pads placed at pad_at inside the
  // inserted text; a renewal rewrites the image whole instead.
  if (form != Entry::Form::kRenewal) {
    pending.bytes.append(patch.inserted, 0, patch.pad_at);
    for (size_t i = 0; i < pads; ++i) pending.bytes += patch.pad;
    pending.bytes.append(patch.inserted, patch.pad_at, std::string::npos);
  }
  // first_change is the lowest offset of any pending entry; Publish passes it to Renew.
  pending.first_change = pending.entries.empty()
                             ? patch.offset
                             : std::min(pending.first_change, patch.offset);
  // Once any entry needs a renewal, the whole pending set is published by one renewal, since
  // Publish checks this flag before anything else.
  pending.renewal = pending.renewal || form == Entry::Form::kRenewal;
  pending.entries.push_back(entry);
  // When the file system cannot say whether room is reserved, the caller publishes the write at
  // once.
  return room == Reserved::kCannotTell ? Took::kAtOnce : Took::kTaken;
}

}  // namespace

// pad is kept, so the pad of a file's first write stays in use for later writes.
void Clear(Pending& pending) {
  pending.log.clear();
  pending.entries.clear();
  pending.bytes.clear();
  pending.renewal = false;
  pending.first_change = 0;
}

Took Take(Image& image, atomic_file::File& file, Pending& pending,
          const Edit& edit, std::string_view section, std::string_view key,
          std::string_view value) {
  return TakeWith(image, file, pending, edit, section, key, value,
                  /*ask_room=*/true);
}

Published Publish(const Image& image, atomic_file::File& file,
                  const Pending& pending, bool* renewed) {
  *renewed = false;
  atomic_file::Applied applied;
  if (pending.renewal) {
    if (!atomic_file::Renew(file, image.Content(), pending.first_change,
                            &applied)) {
      return Published::kFailed;
    }
    *renewed = applied.renewed;
    return Published::kDone;
  }
  const std::string_view bytes = pending.bytes;
  for (size_t i = 0; i < pending.entries.size();) {
    const Entry& entry = pending.entries[i];
    if (entry.form == Entry::Form::kSameLength) {
      if (!atomic_file::WriteSameLength(
              file, static_cast<off_t>(entry.offset),
              bytes.substr(entry.bytes_at, entry.length))) {
        return Published::kFailed;
      }
      ++i;
      continue;
    }
    // Appends one after another: one write.
    size_t length = 0;
    // Consecutive appends have their bytes side by side in pending.bytes, so one Append from the
    // first entry's bytes_at covers the summed lengths.
    while (i < pending.entries.size() &&
           pending.entries[i].form == Entry::Form::kAppend) {
      length += pending.entries[i].length;
      ++i;
    }
    if (!atomic_file::Append(file, bytes.substr(entry.bytes_at, length),
                             pending.pad, &applied)) {
      return applied.raced ? Published::kRaced : Published::kFailed;
    }
  }
  return Published::kDone;
}

// This replans the first `count` logged writes on the image as read afresh. A write whose Prepare
// plans no change is skipped.
void Replay(Image& image, atomic_file::File& file, const Pending& log,
            size_t count, Pending* pending) {
  Clear(*pending);
  for (size_t i = 0; i < count && i < log.entries.size(); ++i) {
    const char* section = log.log.data() + log.entries[i].log_at;
    const char* key = section + strlen(section) + 1;
    const char* value = key + strlen(key) + 1;
    Edit edit;
    if (image.Prepare(section, key, value, &edit) != Image::Plan::kChange) {
      continue;
    }
    TakeWith(image, file, *pending, edit, section, key, value,
             /*ask_room=*/false);
  }
  // Writes replanned on a changed file are always published by renewal, whatever their own forms,
  // with room reserved for the image's size after they are applied.
  if (!Empty(*pending) && !pending->renewal) {
    pending->renewal = true;
    atomic_file::ReserveRenewal(file, static_cast<off_t>(image.ByteSize()));
  }
}

}  // namespace pending_writes
