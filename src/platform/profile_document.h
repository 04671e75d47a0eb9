// One text of a settings file, in the units of its encoding (bytes for ANSI
// and UTF-8, char16_t for UTF-16), parsed by the rules of profile_format.h:
// where its sections and keys are, what a key reads as, and the edit that
// sets one value. Names and values given to it are in the same units.
#ifndef QUILLMOOR_PLATFORM_PROFILE_DOCUMENT_H_
#define QUILLMOOR_PLATFORM_PROFILE_DOCUMENT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/name_index.h"
#include "platform/text_encoding.h"

namespace profile_format {

using text_encoding::CodePage;

using name_index::kNone;
using name_index::NameIndex;

// Replace `removed` units at `position` of a document's text by `inserted`.
template <typename Unit>
struct TextEdit {
  size_t position = 0;
  size_t removed = 0;
  std::basic_string<Unit> inserted;
  // Positions within `inserted`. The written value lies in
  // [value_begin, value_end), right after its "=": a prefix of `inserted`
  // that ends within that range holds the key with part of its value. Blanks
  // inserted at blanks_at move that range without changing what reads back.
  size_t value_begin = 0;
  size_t value_end = 0;
  size_t blanks_at = 0;
  uint32_t key = kNone;  // the key line whose value it sets, if one exists
};

// text without one pair of matching double or single quotes around it.
template <typename Unit>
std::basic_string_view<Unit> Unquoted(const CodePage& code_page,
                                      std::basic_string_view<Unit> text);

// Whether key=value written into section reads back as that value, by the
// rule of refused writes in profile_format.h (the part that depends on the
// names and the value alone).
template <typename Unit>
bool ReadsBack(const CodePage& code_page, std::basic_string_view<Unit> section,
               std::basic_string_view<Unit> key,
               std::basic_string_view<Unit> value);

template <typename Unit>
class Document {
 public:
  using Text = std::basic_string<Unit>;
  using View = std::basic_string_view<Unit>;

  // code_page splits ANSI text into characters; give 1252 for UTF-8 and
  // UTF-16 text.
  Document(const CodePage& code_page, Text text);

  const Text& text() const { return text_; }
  // Whether the text ends with a line end (or is empty), so that lines
  // appended to it read as lines of their own.
  bool EndsWithLineEnd() const { return !open_end_; }

  // The value of key in section, without its enclosing quotes. False when
  // the section or the key is missing, or the key has no "=".
  bool Find(View section, View key, View* value) const;

  // The edit that sets key=value in section. False when the file holds
  // exactly that value already, so that nothing needs to change.
  bool Plan(View section, View key, View value, TextEdit<Unit>* edit) const;

  // Takes an edit from Plan into the text, as the file now holds it.
  void Apply(const TextEdit<Unit>& edit);

 private:
  // A section; only the first of each name is kept, as only it is read.
  struct Header {
    uint32_t name_begin;  // its name, blanks dropped; 0, 0 for section ""
    uint32_t name_end;
    uint32_t last_key_end;  // where its last key line ends, or kNone
    uint32_t next_header;   // where the next header line begins, or kNone
    uint32_t first_key;     // its keys, one after another in keys_
    uint32_t key_count;
  };
  // Sections of no more keys are searched key by key, not indexed.
  static constexpr uint32_t kFewKeys = 8;
  // A key line; only the first of each name in a section is kept.
  struct KeyLine {
    uint32_t line;    // where the line begins
    uint32_t equals;  // its first "=", or `end` when it has none
    uint32_t end;     // where its line end begins
  };

  void Parse(size_t from);
  void Reparse();
  uint32_t FindSection(View name) const;
  uint32_t FindKey(uint32_t section, View name) const;  // with the hint
  uint32_t FindKeyIn(uint32_t section, View name) const;
  uint32_t LookUpKey(uint32_t section, View name) const;  // in the index
  View KeyName(const KeyLine& key) const;
  std::pair<size_t, size_t> ValueRange(const KeyLine& key) const;
  size_t LineEndLength(size_t end) const;
  // The three edits of Plan: a value for a key line there, a new key line
  // in a section there, a new section.
  bool PlanValue(uint32_t key_id, View value, TextEdit<Unit>* edit) const;
  void PlanNewKey(uint32_t section_id, View key_name, View value,
                  TextEdit<Unit>* edit) const;
  void PlanNewSection(View section_name, View key_name, View value,
                      TextEdit<Unit>* edit) const;
  void GiveWayToNewLines(TextEdit<Unit>* edit) const;
  bool Holds(uint32_t section, uint32_t position) const {
    return position >= sections_[section].name_begin &&
           position < sections_[section].next_header;
  }

  const CodePage* code_page_;
  Text text_;
  std::vector<Header> sections_;  // [0] is the section "" before any header
  std::vector<KeyLine> keys_;
  uint32_t current_ = 0;  // the section of the lines that follow, or kNone
  NameIndex section_index_;
  NameIndex key_index_;
  Text line_end_;  // the file's first line end, or CR LF
  bool line_end_seen_ = false;
  bool open_end_ = false;  // the last line has no line end
  size_t last_line_ = 0;   // where the text's last line begins
  // Lookups mostly follow the file's order: where the last ones were found.
  mutable uint32_t section_hint_ = 0;
  mutable uint32_t key_hint_ = 0;
};

extern template class Document<char>;
extern template class Document<char16_t>;

}  // namespace profile_format

#endif  // QUILLMOOR_PLATFORM_PROFILE_DOCUMENT_H_
