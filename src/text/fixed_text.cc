#include "text/fixed_text.h"

#include <string.h>

void CopyText(char* destination, size_t capacity, const char* source) {
  CopyTextN(destination, capacity, source, capacity);
}

namespace {

// How many bytes of text come before its zero byte, at most `most`. memchr
// reads no further than the byte it finds.
size_t LengthWithin(const char* text, size_t most) {
  const void* zero = memchr(text, '\0', most);
  return zero != nullptr
             ? static_cast<size_t>(static_cast<const char*>(zero) - text)
             : most;
}

}  // namespace

void AppendText(char* destination, size_t capacity, const char* source) {
  if (destination == nullptr) return;
  const size_t end = LengthWithin(destination, capacity);
  if (end == capacity) return;  // no zero byte: not a text we may extend
  CopyTextN(destination + end, capacity - end, source, capacity - end);
}

void CopyTextN(char* destination, size_t capacity, const char* source,
               size_t limit) {
  if (destination == nullptr || capacity == 0) return;
  size_t room = capacity - 1;
  if (limit < room) room = limit;
  const size_t length = source != nullptr ? LengthWithin(source, room) : 0;
  if (length != 0) memmove(destination, source, length);
  destination[length] = '\0';
}

void FormatDecimal(uint16_t value, DigitsText& destination) {
  char reversed[5];
  size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value = static_cast<uint16_t>(value / 10);
  } while (value != 0);
  for (size_t i = 0; i < count; ++i) {
    destination.bytes[i] = reversed[count - 1 - i];
  }
  destination.bytes[count] = '\0';
}
