// An index of names by their hash, for the settings document: open
// addressing over (hash << 32 | id + 1), where 0 marks a free slot. It
// holds ids only; whether the name of an id is the one asked for is the
// caller's to say, so that names are never copied.
#ifndef QUILLMOOR_PLATFORM_NAME_INDEX_H_
#define QUILLMOOR_PLATFORM_NAME_INDEX_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace name_index {

constexpr uint32_t kNone = UINT32_MAX;

struct NameIndex {
  std::vector<uint64_t> slots;
  size_t count = 0;
};

// Room for `count` names at most three quarters full, so that as many
// inserts need no growth.
void Reserve(NameIndex& index, size_t count);
// Files id under hash; an id may be filed under several hashes.
void Insert(NameIndex& index, uint32_t hash, uint32_t id);
// Empties the index, keeping its room.
void Clear(NameIndex& index);

// The first id filed under hash for which equal(id) holds, or kNone.
template <typename Equal>
uint32_t Lookup(const NameIndex& index, uint32_t hash, Equal equal) {
  if (index.slots.empty()) return kNone;
  const size_t mask = index.slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = index.slots[i];
    if (slot == 0) return kNone;
    if (static_cast<uint32_t>(slot >> 32) == hash) {
      const uint32_t id = static_cast<uint32_t>(slot) - 1;
      if (equal(id)) return id;
    }
  }
}

// Files id under hash unless an id filed under it already passes equal:
// that one then, and nothing filed; else kNone. One walk where Lookup and
// Insert would take two.
template <typename Equal>
uint32_t FindOrInsert(NameIndex& index, uint32_t hash, uint32_t id,
                      Equal equal) {
  Reserve(index, index.count + 1);
  const size_t mask = index.slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = index.slots[i];
    if (slot == 0) {
      index.slots[i] = (static_cast<uint64_t>(hash) << 32) | (id + 1u);
      ++index.count;
      return kNone;
    }
    if (static_cast<uint32_t>(slot >> 32) == hash) {
      const uint32_t filed = static_cast<uint32_t>(slot) - 1;
      if (equal(filed)) return filed;
    }
  }
}

// Asks for the memory that a Lookup or FindOrInsert of hash reads first,
// so that it is there by the time one is made. The index must have room
// (Reserve).
inline void Prefetch(const NameIndex& index, uint32_t hash) {
  __builtin_prefetch(index.slots.data() + (hash & (index.slots.size() - 1)));
}

}  // namespace name_index

#endif  // QUILLMOOR_PLATFORM_NAME_INDEX_H_
