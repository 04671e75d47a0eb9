#include "settings/profile_section.h"

#include <string.h>

#include "platform/win32.h"

namespace {

// The bytes the platform's read drops at either end of a value, measured.
bool IsDroppedBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1A';
}

// Whether the last byte of text is the second byte of a double-byte
// character, which may be any byte but zero (a CR or a quote included).
bool EndsInDoubleByteCharacter(const char* text, size_t length) {
  size_t i = 0;
  size_t last = 0;  // where the last character begins
  while (i < length) {
    last = i;
    i += IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < length ? 2 : 1;
  }
  return last + 2 == length;
}

// Whether the platform's read of `value`, written as it stands, gives it
// back: no blank at either end, and not enclosed in a pair of quotes. The
// read takes the text as characters of the code page: a last byte that ends
// a double-byte character is neither blank nor quote.
bool ReadsBackAsItself(const char* value, size_t length) {
  if (length == 0) return true;
  const char first = value[0];
  const char last = value[length - 1];
  if (IsDroppedBlank(first)) return false;
  const bool quoted =
      length >= 2 && (first == '"' || first == '\'') && last == first;
  if (!IsDroppedBlank(last) && !quoted) return true;
  return EndsInDoubleByteCharacter(value, length);
}

}  // namespace

ProfileSection::ProfileSection(const char* file_name,
                               const char* section_name) {
  SetFile(file_name);
  CopyText(section_name_, section_name);
}

void ProfileSection::SetFile(const char* file_name) {
  CopyText(file_name_, file_name);
}

char* ProfileSection::ReadString(const char* key, const char* default_text,
                                 char* destination, uint32_t capacity) const {
  GetPrivateProfileStringA(section_name_.c_str(), key, default_text,
                           destination, capacity, file_name_.c_str());
  return destination;
}

bool ProfileSection::WriteString(const char* key, const char* value) const {
  // The system always gives a value; a null one would delete the key.
  const size_t length = value != nullptr ? strlen(value) : 0;
  if (value != nullptr && !ReadsBackAsItself(value, length)) {
    if (length > kLongestQuotedValue) return false;
    // Made only here: the buffer is cleared whole, and most values need none.
    FixedText<kLongestQuotedValue + 3> quoted;  // quotes and the zero byte
    CopyText(quoted, "\"");
    AppendText(quoted, value);
    AppendText(quoted, "\"");
    return WritePrivateProfileStringA(section_name_.c_str(), key,
                                      quoted.c_str(),
                                      file_name_.c_str()) != FALSE;
  }
  return WritePrivateProfileStringA(section_name_.c_str(), key, value,
                                    file_name_.c_str()) != FALSE;
}

bool ProfileSection::DeleteKey(const char* key) const {
  return WritePrivateProfileStringA(section_name_.c_str(), key, nullptr,
                                    file_name_.c_str()) != FALSE;
}
