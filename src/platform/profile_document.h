// One text of a settings file, in the units of its encoding (bytes for ANSI
// and UTF-8, char16_t for UTF-16), parsed by the rules of profile_format.h:
// where its sections and keys are, what a key reads as, and the edit that
// sets one value. Names and values given to it are in the same units.
//
// An edit in the middle of the text (a value of another length, a key added
// to a section that is not the last) is kept beside the text, as a line of
// its own, until Fold writes every such line into the text at once: each
// takes time independent of the text's size, and the text is built anew
// once for a whole run of them. Finding names and values sees them as the
// text will hold them. Edits at the text's end, and values of the same
// length, go into the text at once.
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
  // A new section's header: a prefix that ends after its "]" (header_end)
  // and before value_end would leave a section without its first key, so
  // the cut range starts there instead, and blanks go in before the "[".
  size_t header_end = 0;  // 0: the edit adds no header
  uint32_t key = kNone;   // the key line whose value it sets, if one exists

  // How the document takes it: into its text (kText), or as a line kept
  // beside the text until the next fold: a key line's value (kLine, where
  // position and removed count from the start of that line) or a new key
  // line in `section` (kNewLine). For those two, `position` in the text is
  // where the line goes, `at`.
  enum class Kind { kText, kLine, kNewLine };
  Kind kind = Kind::kText;
  size_t at = 0;  // where in the text the edit changes the first unit
  uint32_t section = kNone;
  bool at_top = false;  // a new key line at the very top of the file
};

// An edit as a new one, every field as TextEdit declares it, its text's
// room kept for the next (cheaper than assigning a new one).
template <typename Unit>
void Reset(TextEdit<Unit>* edit) {
  edit->position = 0;
  edit->removed = 0;
  edit->inserted.clear();
  edit->value_begin = 0;
  edit->value_end = 0;
  edit->blanks_at = 0;
  edit->header_end = 0;
  edit->key = kNone;
  edit->kind = TextEdit<Unit>::Kind::kText;
  edit->at = 0;
  edit->section = kNone;
  edit->at_top = false;
}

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

  // Whether every edit is in the text itself (no line kept beside it).
  bool Folded() const { return side_lines_.empty(); }
  // Whether Plan needs Fold first: a plan at the end of a text whose last
  // line has no line end may replace the last character there, which must
  // be the one that reads there (a line beside the text may replace it).
  bool PlanNeedsFold() const;
  // The text; with every edit in it only when Folded().
  const Text& text() const { return text_; }
  // How many units the text has with every edit in it.
  size_t size() const { return text_.size() + side_growth_; }
  // Hands the text with every edit in it to take(context, units, count),
  // piece by piece in order; allocates nothing.
  template <typename Take>
  void EachPiece(Take take) const;

  // Whether the text ends with a line end (or is empty), so that lines
  // appended to it read as lines of their own.
  bool EndsWithLineEnd() const { return !open_end_; }

  // The value of key in section, without its enclosing quotes. False when
  // the section or the key is missing, or the key has no "=".
  bool Find(View section, View key, View* value) const;

  // Whether the file holds exactly key=value in section already: Plan would
  // find nothing to change.
  bool Holds(View section, View key, View value) const;

  // The edit that sets key=value in section. False when the file holds
  // exactly that value already, so that nothing needs to change.
  bool Plan(View section, View key, View value, TextEdit<Unit>* edit) const;

  // Takes an edit from Plan (blanks gone in at blanks_at included): Reserve
  // makes room for it, and may throw std::bad_alloc, changing nothing; Apply
  // then allocates nothing.
  void Reserve(const TextEdit<Unit>& edit);
  void Apply(const TextEdit<Unit>& edit);

  // Writes every line kept beside the text into it. May throw
  // std::bad_alloc, changing nothing.
  void Fold();

 private:
  // A section; only the first of each name is kept, as only it is read.
  struct Header {
    uint32_t name_begin;  // its name, blanks dropped; 0, 0 for section ""
    uint32_t name_end;
    uint32_t last_key_end;  // where its last key line ends, or kNone
    uint32_t next_header;   // where the next header line begins, or kNone
    uint32_t first_key;     // its keys, one after another in keys_
    uint32_t key_count;
    // Its key lines added beside the text since the last fold, in order:
    // the first and last of them (side_lines_), and how many.
    uint32_t added_first;
    uint32_t added_last;
    uint32_t added_count;
  };
  // Sections of no more keys are searched key by key, not indexed.
  static constexpr uint32_t kFewKeys = 8;
  // A key line; only the first of each name in a section is kept.
  struct KeyLine {
    uint32_t line;    // where the line begins
    uint32_t equals;  // its first "=", or `end` when it has none
    uint32_t end;     // where its line end begins
  };
  // A line kept beside the text: it replaces text_[at, at + removed) (the
  // line of a key whose value changed: that line without its line end) or
  // goes in at `at` (a new key line, with its line end). Its units are
  // side_[key.line, to).
  struct SideLine {
    KeyLine key;
    uint32_t to;
    uint32_t at;
    uint32_t removed;
    uint32_t section;  // of a new key line
    uint32_t next;     // the section's next new key line, or kNone
  };
  // Key ids: those of keys_, and of new key lines beside the text (their
  // index in side_lines_ with this bit).
  static constexpr uint32_t kAdded = 0x80000000u;

  // Keys of an indexed section wait a few lines in Parse before they are
  // looked up and filed, so that the index's memory is asked for ahead of
  // the look-up; all of them are filed before the section ends.
  struct Waiting {
    static constexpr size_t kAhead = 16;
    static constexpr size_t kRoom = kAhead + 1;
    struct Key {
      uint32_t id;
      uint32_t hash;
    };
    Document& document;
    Key keys[kRoom] = {};
    size_t first = 0;
    size_t count = 0;
    void Add(uint32_t id, uint32_t hash);
    void FileFirst();
    void FileAll();
  };

  void Parse(size_t from);
  void Reparse();
  bool SectionNamed(uint32_t id, View name) const;
  uint32_t FindSection(View name) const;
  uint32_t FindKey(uint32_t section, View name) const;  // with the hint
  uint32_t FindKeyIn(uint32_t section, View name) const;
  uint32_t LookUpKey(uint32_t section, View name) const;  // in the index
  // Where t[from, to) ends as the platform reads a name or a value: at its
  // first zero unit, looked for only in a document that holds one.
  size_t CutAtZero(const Unit* t, size_t from, size_t to) const;
  // The value of key in section as its line holds it, without the blanks
  // around it: (*units)[range). False where Find is.
  bool RawValue(View section, View key, const Unit** units,
                std::pair<size_t, size_t>* range) const;
  // Files key `id` of `section` under its name: the section's keys are
  // indexed once it has more than kFewKeys.
  void Counted(uint32_t section, uint32_t id);
  // A key line by its id, and the units its positions count in.
  const KeyLine& LineOf(uint32_t id, const Unit** units) const;
  // Whether key `id` is named `name` (trimmed).
  bool Named(uint32_t id, View name) const;
  View KeyName(uint32_t id) const;
  View KeyName(const KeyLine& key, const Unit* units) const;
  std::pair<size_t, size_t> ValueRange(const KeyLine& key,
                                       const Unit* units) const;
  size_t LineEndLength(size_t end) const;
  bool Holds(uint32_t section, uint32_t id) const;
  // The three edits of Plan: a value for a key line there, a new key line
  // in a section there, a new section.
  bool PlanValue(uint32_t key_id, View value, TextEdit<Unit>* edit) const;
  void PlanNewKey(uint32_t section_id, View key_name, View value,
                  TextEdit<Unit>* edit) const;
  void PlanNewSection(View section_name, View key_name, View value,
                      TextEdit<Unit>* edit) const;
  void GiveWayToNewLines(TextEdit<Unit>* edit) const;
  void ApplyToText(const TextEdit<Unit>& edit);
  // Files the lines of a new key or section that `edit` appended at `from`
  // as its plan laid them out, without reading them again; false, with
  // nothing filed, where they are not of that plain form (Parse then).
  bool FileAppendedLines(const TextEdit<Unit>& edit, size_t from);
  void ApplyToLine(const TextEdit<Unit>& edit);
  void ApplyNewLine(const TextEdit<Unit>& edit);
  // side_lines_ in the order they go into the text.
  void SortSideLines() const;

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
  // A unit of the text or of the lines beside it is zero: names and values
  // end there, as the platform reads them (most files have none).
  bool has_zero_ = false;
  size_t last_line_ = 0;  // where the text's last line begins
  // Lookups mostly follow the file's order: where the last ones were found.
  mutable uint32_t section_hint_ = 0;
  mutable uint32_t key_hint_ = 0;

  // The edits kept beside the text since the last fold.
  Text side_;
  std::vector<SideLine> side_lines_;
  // For each key of keys_ whose line is kept beside the text, that line
  // (kNone for the others); empty until the first.
  std::vector<uint32_t> side_of_;
  // side_lines_ by where they go; sorted when `sorted_`.
  mutable std::vector<uint32_t> order_;
  mutable bool sorted_ = true;
  size_t side_growth_ = 0;  // units the side lines add to the text
};

template <typename Unit>
template <typename Take>
void Document<Unit>::EachPiece(Take take) const {
  SortSideLines();
  size_t cursor = 0;
  for (uint32_t i : order_) {
    const SideLine& s = side_lines_[i];
    if (s.at > cursor) take(text_.data() + cursor, s.at - cursor);
    take(side_.data() + s.key.line, s.to - s.key.line);
    cursor = s.at + s.removed;
  }
  if (text_.size() > cursor) take(text_.data() + cursor, text_.size() - cursor);
}

extern template class Document<char>;
extern template class Document<char16_t>;

}  // namespace profile_format

#endif  // QUILLMOOR_PLATFORM_PROFILE_DOCUMENT_H_
