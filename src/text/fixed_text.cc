#include "text/fixed_text.h"

#include <string.h>

void CopyText(char* destination, size_t capacity, const char* source) {
  CopyTextN(destination, capacity, source, capacity);
}

void AppendText(char* destination, size_t capacity, const char* source) {
  if (destination == nullptr) return;
  const void* zero = memchr(destination, '\0', capacity);
  if (zero == nullptr) return;  // no zero byte: not a text we may extend
  const size_t end =
      static_cast<size_t>(static_cast<const char*>(zero) - destination);
  CopyTextN(destination + end, capacity - end, source, capacity - end);
}

void CopyTextN(char* destination, size_t capacity, const char* source,
               size_t limit) {
  if (destination == nullptr || capacity == 0) return;
  size_t room = capacity - 1;
  if (limit < room) room = limit;
  // The source may be shorter than the room: it is read up to its zero
  // byte only.
  size_t length = 0;
  if (source != nullptr) {
    while (length < room && source[length] != '\0') ++length;
  }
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
