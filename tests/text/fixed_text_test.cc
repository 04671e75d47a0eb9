/*
 * Tests the bounded text helpers by writing into a 12-byte buffer of '#' whose first 8 bytes are
 * given as the capacity, so that a write past the capacity or past the ending zero shows. Each
 * table test spells out the whole buffer, with '@' for the zero byte, and runs each case on a
 * fresh buffer. CopyText, AppendText and CopyTextN are expected to cut text to one byte less than
 * the capacity. FormatDecimal is checked to write only its digits and a zero, and FixedText to
 * start zeroed.
 */
#include "text/fixed_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// A buffer of 8 bytes filled with '#', so that every byte an operation
// should leave alone shows.
constexpr size_t kCapacity = 8;
// sizeof bytes is 12, and All() returns all 12 of them with any zeros inside, so the bytes after
// the first zero are compared too.
struct Buffer {
  char bytes[kCapacity + 4];  // 4 guard bytes past the capacity
  Buffer() { memset(bytes, '#', sizeof bytes); }
  std::string All() const { return std::string(bytes, sizeof bytes); }
};

// Capacity 8 holds at most 7 characters and the zero, so "abcdefgh" and "abcdefghi" both give
// "abcdefg" and a zero, and bytes 8 to 11 stay '#'.
TEST(CopyText, CutsAtCapacityAndKeepsTheBytesAfterTheZero) {
  const struct {
    const char* name;
    const char* source;
    const char* expected;  // all 12 bytes; '@' stands for the zero byte
  } kCases[] = {
      {"null source", nullptr, "@###########"},
      {"empty", "", "@###########"},
      {"short", "abc", "abc@########"},
      {"capacity - 1", "abcdefg", "abcdefg@####"},
      {"capacity", "abcdefgh", "abcdefg@####"},
      {"capacity + 1", "abcdefghi", "abcdefg@####"},
  };
  // A fresh Buffer for each case keeps one case's bytes out of the next case's check.
  for (const auto& c : kCases) {
    Buffer buffer;
    CopyText(buffer.bytes, kCapacity, c.source);
    std::string expected = c.expected;
    // Each '@' becomes a zero byte in place and the string keeps its length, so the zeros inside
    // it take part in the comparison.
    for (char& ch : expected)
      if (ch == '@') ch = '\0';
    EXPECT_EQ(buffer.All(), expected) << c.name;
  }
}

TEST(AppendText, FillsUpToCapacityAndNeverBeyond) {
  const struct {
    const char* name;
    const char* before;  // copied in first; nullptr: no zero byte at all
    const char* source;
    const char* expected;
  } kCases[] = {
      {"null source", "ab", nullptr, "ab@#########"},
      {"empty onto empty", "", "", "@###########"},
      {"fits", "ab", "cd", "abcd@#######"},
      {"to capacity - 1", "abc", "defg", "abcdefg@####"},
      {"to capacity", "abc", "defgh", "abcdefg@####"},
      {"to capacity + 1", "abc", "defghi", "abcdefg@####"},
      {"already full", "abcdefg", "x", "abcdefg@####"},
      {"no zero byte", nullptr, "x", "############"},
  };
  for (const auto& c : kCases) {
    Buffer buffer;
    // The "no zero byte" case skips this copy, so the buffer is all '#'. With no zero within the
    // capacity, the case expects AppendText to leave every byte alone.
    if (c.before != nullptr) CopyText(buffer.bytes, kCapacity, c.before);
    AppendText(buffer.bytes, kCapacity, c.source);
    std::string expected = c.expected;
    for (char& ch : expected)
      if (ch == '@') ch = '\0';
    EXPECT_EQ(buffer.All(), expected) << c.name;
  }
}

// The copied length is the least of the limit, the source length and the capacity minus one: a
// limit of 9 on a 10-byte source with capacity 8 gives 7 bytes.
TEST(CopyTextN, TakesTheLeastOfLimitLengthAndCapacity) {
  const struct {
    const char* name;
    const char* source;
    size_t limit;
    const char* expected;
  } kCases[] = {
      {"limit 0", "abc", 0, "@###########"},
      {"limit inside", "abcdef", 3, "abc@########"},
      {"limit past the end", "abc", 100, "abc@########"},
      {"capacity - 1", "abcdefghij", 7, "abcdefg@####"},
      {"capacity", "abcdefghij", 8, "abcdefg@####"},
      {"capacity + 1", "abcdefghij", 9, "abcdefg@####"},
  };
  for (const auto& c : kCases) {
    Buffer buffer;
    CopyTextN(buffer.bytes, kCapacity, c.source, c.limit);
    std::string expected = c.expected;
    for (char& ch : expected)
      if (ch == '@') ch = '\0';
    EXPECT_EQ(buffer.All(), expected) << c.name;
  }
}

TEST(CopyTextN, ReadsNothingBeyondTheLimit) {
  // No zero byte in the source: only its first 3 bytes may be read (ASan
  // and valgrind see a read of the 4th).
  char* source = new char[3]{'x', 'y', 'z'};
  Buffer buffer;
  CopyTextN(buffer.bytes, kCapacity, source, 3);
  EXPECT_STREQ(buffer.bytes, "xyz");
  delete[] source;
}

TEST(CopyTextN, PathOf300BytesGivesItsFirst259) {
  const std::string source(300, 'p');
  PathText out;
  // This overload takes its capacity from PathText, and the expected 259 characters plus the zero
  // fill 260 bytes.
  CopyTextN(out, source.c_str(), 300);
  EXPECT_EQ(std::string(out.c_str()), source.substr(0, 259));
}

TEST(FormatDecimal, DigitsOnlyWithTheRestOfTheBufferUntouched) {
  const struct {
    uint16_t value;
    const char* digits;
  } kCases[] = {
      {0, "0"},   {1, "1"},       {9, "9"},         {10, "10"},
      {12, "12"}, {1000, "1000"}, {65535, "65535"},
  };
  for (const auto& c : kCases) {
    DigitsText out;
    // Every byte is set to '#' first, so the check below can see bytes that FormatDecimal should
    // not touch.
    memset(out.bytes, '#', sizeof out.bytes);
    FormatDecimal(c.value, out);
    const size_t length = strlen(c.digits);
    EXPECT_EQ(std::string(out.bytes, length + 1),
              std::string(c.digits, length + 1))
        << c.value;
    // The bytes after the digits and the zero must still be '#'. For 65535, 6 bytes hold the
    // digits and the zero and 4 stay '#', with 10 taken as the size of out.bytes.
    EXPECT_EQ(std::string(out.bytes + length + 1, 10 - length - 1),
              std::string(10 - length - 1, '#'))
        << c.value;
  }
}

TEST(FixedText, StartsWithEveryByteZero) {
  FixedText<2048> text;
  // ASSERT_EQ stops at the first nonzero byte, so a bad buffer is reported once and not up to 2048
  // times.
  for (char byte : text.bytes) ASSERT_EQ(byte, '\0');
  EXPECT_TRUE(text.empty());
}

}  // namespace
