// Access to one named section of one settings file.
//
// A plain value holding two names: the file's path and the section's name,
// each copied in and cut to 259 bytes like CopyText. It keeps nothing of any
// file between calls; each ReadString and WriteString is exactly one call of
// the platform's settings-file functions, and destroying it touches nothing.
//
// A value is written so that it reads back as itself. The platform's read
// drops blanks (tab, LF, VT, FF, CR, 0x1A, space) at both ends of a value and
// then one pair of matching quotes (" or ') around it, taking the text as
// characters of the code page; a value that would lose anything to that is
// written inside one pair of double quotes, which the read removes again.
// Every other value is written byte for byte.
#ifndef QUILLMOOR_SETTINGS_PROFILE_SECTION_H_
#define QUILLMOOR_SETTINGS_PROFILE_SECTION_H_

#include <stdint.h>

#include "text/fixed_text.h"

class ProfileSection {
 public:
  ProfileSection(const char* file_name, const char* section_name);

  // Later calls go to this file; the section name stays.
  void SetFile(const char* file_name);

  // Puts the key's value, cut to capacity - 1 bytes, into destination, or
  // default_text when the file, the section or the key is missing. Returns
  // destination.
  char* ReadString(const char* key, const char* default_text, char* destination,
                   uint32_t capacity) const;

  // Sets key = value in the section, adding the section or the key where
  // missing; the value in quotes where it needs them (see above). True when
  // the platform reports that the file holds it. A value that needs quotes
  // and is longer than kLongestQuotedValue is not written: false.
  bool WriteString(const char* key, const char* value) const;

  // Removes the key from the section: the first line of that name, the
  // section's header kept. True when the platform reports it done, which it
  // also does when the file, the section or the key is missing (nothing is
  // then made or changed).
  bool DeleteKey(const char* key) const;

  // The longest value that can be written in quotes: the longest the system
  // reads (a command).
  static constexpr size_t kLongestQuotedValue = 2047;

  const char* file_name() const { return file_name_.c_str(); }
  const char* section_name() const { return section_name_.c_str(); }

 private:
  PathText file_name_;
  PathText section_name_;
};

#endif  // QUILLMOOR_SETTINGS_PROFILE_SECTION_H_
