// The name index: ids filed under hashes, found again through the caller's
// test of equality, across growth and clearing, with hashes that collide.
#include "platform/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using name_index::kNone;
using name_index::NameIndex;

TEST(NameIndex, FindsEachNameThroughCollisionsAndGrowth) {
  const struct {
    const char* name;
    uint32_t (*hash)(uint32_t id);
    uint32_t names;
  } kCases[] = {
      {"distinct hashes", [](uint32_t id) { return id * 2654435761u; }, 5000},
      {"every hash the same", [](uint32_t) { return 7u; }, 300},
      {"hashes of one low part", [](uint32_t id) { return id << 16; }, 2000},
      {"no names", [](uint32_t id) { return id; }, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NameIndex index;
    std::vector<std::string> names;
    for (uint32_t id = 0; id < c.names; ++id) {
      names.push_back("name" + std::to_string(id));
      name_index::Insert(index, c.hash(id), id);
    }
    EXPECT_EQ(index.count, c.names);
    EXPECT_LE(index.count * 4, index.slots.size() * 3 + 3);
    for (uint32_t id = 0; id < c.names; ++id) {
      const std::string wanted = names[id];
      ASSERT_EQ(
          name_index::Lookup(index, c.hash(id),
                             [&](uint32_t i) { return names[i] == wanted; }),
          id);
    }
    EXPECT_EQ(name_index::Lookup(index, c.hash(c.names),
                                 [](uint32_t) { return false; }),
              kNone);
    // Filed again through FindOrInsert, a name already there is found and
    // not filed twice; a new one is filed once.
    for (uint32_t id = 0; id < c.names; ++id) {
      const std::string wanted = names[id];
      ASSERT_EQ(
          name_index::FindOrInsert(
              index, c.hash(id), c.names + id,
              [&](uint32_t i) { return i < c.names && names[i] == wanted; }),
          id);
    }
    EXPECT_EQ(index.count, c.names);
    const uint32_t added = c.names + 1;  // a name none of the others has
    EXPECT_EQ(name_index::FindOrInsert(index, c.hash(added), added,
                                       [](uint32_t) { return false; }),
              kNone);
    EXPECT_EQ(index.count, c.names + 1);
    EXPECT_EQ(name_index::Lookup(index, c.hash(added),
                                 [&](uint32_t i) { return i == added; }),
              added);
    const size_t room = index.slots.size();
    name_index::Clear(index);
    EXPECT_EQ(index.count, 0u);
    EXPECT_EQ(index.slots.size(), room);
    EXPECT_EQ(
        name_index::Lookup(index, c.hash(0), [](uint32_t) { return true; }),
        kNone);
  }
}

}  // namespace
