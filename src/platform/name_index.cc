// An index of names by their hash: see name_index.h.
#include "platform/name_index.h"

namespace name_index {
namespace {

void Place(NameIndex& index, uint32_t hash, uint32_t id) {
  const size_t mask = index.slots.size() - 1;
  size_t i = hash & mask;
  while (index.tags[i] != 0) i = (i + 1) & mask;
  index.slots[i] = (static_cast<uint64_t>(hash) << 32) | (id + 1u);
  index.tags[i] = TagOf(hash);
}

}  // namespace

void Reserve(NameIndex& index, size_t count) {
  size_t size = 64;
  while (size * 3 < count * 4) size *= 2;
  if (size <= index.slots.size()) return;
  std::vector<uint64_t> old(size, 0);
  std::vector<uint8_t> tags(size, 0);
  old.swap(index.slots);
  tags.swap(index.tags);
  for (uint64_t slot : old) {
    if (slot != 0) {
      Place(index, static_cast<uint32_t>(slot >> 32),
            static_cast<uint32_t>(slot) - 1);
    }
  }
}

void Insert(NameIndex& index, uint32_t hash, uint32_t id) {
  Reserve(index, index.count + 1);
  Place(index, hash, id);
  ++index.count;
}

void Clear(NameIndex& index) {
  index.slots.assign(index.slots.size(), 0);
  index.tags.assign(index.tags.size(), 0);
  index.count = 0;
}

}  // namespace name_index
