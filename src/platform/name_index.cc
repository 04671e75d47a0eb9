// An index of names by their hash: see name_index.h.
#include "platform/name_index.h"

namespace name_index {
namespace {

// Files id under hash, counted, with no look at the names filed.
void Place(NameIndex& index, uint32_t hash, uint32_t id) {
  size_t at;
  Walk(
      index, hash, [](uint32_t) { return false; }, &at);
  Fill(index, at, hash, id);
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
  index.count = 0;  // counted again as each is placed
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
}

void Clear(NameIndex& index) {
  index.slots.assign(index.slots.size(), 0);
  index.tags.assign(index.tags.size(), 0);
  index.count = 0;
}

}  // namespace name_index
