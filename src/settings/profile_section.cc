#include "settings/profile_section.h"

#include <string.h>

#include "platform/win32.h"

namespace {

// The bytes the platform's read drops at either end of a value, measured.
bool IsDroppedBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1A';
}

// Whether the platform's read of `value`, written as it stands, gives it
// back: no blank at either end, and not enclosed in a pair of quotes. (A
// trail byte of a double-byte character is never a blank or a quote.)
bool ReadsBackAsItself(const char* value, size_t length) {
  if (length == 0) return true;
  const char first = value[0];
  const char last = value[length - 1];
  if (IsDroppedBlank(first) || IsDroppedBlank(last)) return false;
  return !(length >= 2 && (first == '"' || first == '\'') && last == first);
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
  FixedText<kLongestQuotedValue + 3> quoted;  // quotes and the zero byte
  if (value != nullptr && !ReadsBackAsItself(value, length)) {
    if (length > kLongestQuotedValue) return false;
    CopyText(quoted, "\"");
    AppendText(quoted, value);
    AppendText(quoted, "\"");
    value = quoted.c_str();
  }
  return WritePrivateProfileStringA(section_name_.c_str(), key, value,
                                    file_name_.c_str()) != FALSE;
}
