// An index of names by their hash, for the settings document: open
// addressing over (hash << 32 | id + 1), where 0 marks a free slot, with a
// byte of each slot's hash beside it (0: free), so that a walk for a name
// that is not there reads the small array of tags alone. It holds ids
// only; whether the name of an id is the one asked for is the caller's to
// say, so that names are never copied.
#ifndef QUILLMOOR_PLATFORM_NAME_INDEX_H_
#define QUILLMOOR_PLATFORM_NAME_INDEX_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace name_index {

constexpr uint32_t kNone = UINT32_MAX;

struct NameIndex {
  std::vector<uint64_t> slots;
  std::vector<uint8_t> tags;  // one per slot
  size_t count = 0;
};

// The tag of a hash: bits the slot's place does not come from, never 0.
inline uint8_t TagOf(uint32_t hash) {
  return static_cast<uint8_t>(hash >> 25 | 0x80);
}

// Room for `count` names at most three quarters full, so that as many
// inserts need no growth.
void Reserve(NameIndex& index, size_t count);
// Files id under hash; an id may be filed under several hashes.
void Insert(NameIndex& index, uint32_t hash, uint32_t id);
// Empties the index, keeping its room.
void Clear(NameIndex& index);

// Walks the slots of hash from its place: the first id filed under it for
// which equal(id) holds (*at is its slot), or kNone with *at the free slot
// where the walk ended. The index must have room (Reserve).
template <typename Equal>
uint32_t Walk(const NameIndex& index, uint32_t hash, Equal equal, size_t* at) {
  const size_t mask = index.slots.size() - 1;
  const uint8_t tag = TagOf(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint8_t seen = index.tags[i];
    if (seen == 0) {
      *at = i;
      return kNone;
    }
    if (seen != tag) continue;
    const uint64_t slot = index.slots[i];
    if (static_cast<uint32_t>(slot >> 32) == hash) {
      const uint32_t id = static_cast<uint32_t>(slot) - 1;
      if (equal(id)) {
        *at = i;
        return id;
      }
    }
  }
}

// Files id under hash in the free slot `at` that a Walk ended at.
inline void Fill(NameIndex& index, size_t at, uint32_t hash, uint32_t id) {
  index.slots[at] = (static_cast<uint64_t>(hash) << 32) | (id + 1u);
  index.tags[at] = TagOf(hash);
  ++index.count;
}

// The first id filed under hash for which equal(id) holds, or kNone.
template <typename Equal>
uint32_t Lookup(const NameIndex& index, uint32_t hash, Equal equal) {
  if (index.slots.empty()) return kNone;
  size_t at;
  return Walk(index, hash, equal, &at);
}

// Files id under hash unless an id filed under it already passes equal:
// that one then, and nothing filed; else kNone. One walk where Lookup and
// Insert would take two.
template <typename Equal>
uint32_t FindOrInsert(NameIndex& index, uint32_t hash, uint32_t id,
                      Equal equal) {
  Reserve(index, index.count + 1);
  size_t at;
  const uint32_t filed = Walk(index, hash, equal, &at);
  if (filed == kNone) Fill(index, at, hash, id);
  return filed;
}

// Asks for the memory that a Lookup or FindOrInsert of hash reads first,
// so that it is there by the time one is made. The index must have room
// (Reserve).
inline void Prefetch(const NameIndex& index, uint32_t hash) {
  const size_t at = hash & (index.slots.size() - 1);
  __builtin_prefetch(index.tags.data() + at);
  __builtin_prefetch(index.slots.data() + at);
}

}  // namespace name_index

#endif  // QUILLMOOR_PLATFORM_NAME_INDEX_H_
