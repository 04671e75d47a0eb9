// A change to a file's bytes, and a file's whole new content, as the
// settings format plans them and as atomic_file.h makes them: neither needs
// to know the other's terms.
#ifndef QUILLMOOR_PLATFORM_BYTE_PATCH_H_
#define QUILLMOOR_PLATFORM_BYTE_PATCH_H_

#include <stddef.h>

#include <string>

namespace byte_patch {

// Replace `removed` bytes at `offset` by `inserted`.
//  - A prefix of `inserted` that ends in [no_cut_begin, no_cut_end) reads
//    wrong (a value cut short, a new section without its key): a write cut
//    there must not be left behind.
//  - `pad` may go in at pad_at any number of times without changing what
//    the file reads as; it moves the range above by its length each time.
struct BytePatch {
  size_t offset = 0;
  size_t removed = 0;
  std::string inserted;
  size_t no_cut_begin = 0;
  size_t no_cut_end = 0;
  size_t pad_at = 0;
  std::string pad;
};

// Every byte of a file's new content, in order: Each hands them to
// take(into, bytes, length) piece by piece, allocating nothing, and says
// whether every take succeeded.
struct Content {
  using Take = bool (*)(void* into, const char* bytes, size_t length);
  size_t size = 0;
  const void* source = nullptr;
  bool (*each)(const void* source, Take take, void* into) = nullptr;

  bool Each(Take take, void* into) const { return each(source, take, into); }
};

}  // namespace byte_patch

#endif  // QUILLMOOR_PLATFORM_BYTE_PATCH_H_
