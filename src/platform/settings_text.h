// The text of one settings file as the platform reads and writes it: what a
// key reads as, and the change that sets or deletes a value. Pure: bytes
// in, values and changes out; no disk, no clock.
//
// Reading (each rule measured against the platform's own functions and held
// in tests/support/profile_cases.h):
//  - A file that starts with FF FE is UTF-16 (low byte first; FE FF, high
//    byte first), one with EF BB BF is UTF-8; any other is ANSI text. Names
//    and values come and go in the ANSI code page; a UTF-8 or UTF-16 file
//    is searched and written in its own encoding. An odd last byte of a
//    UTF-16 file is a character of its own (U+0000 to U+00FF).
//  - Lines end at CR LF, LF or a lone CR; the last line needs no line end.
//  - Blanks are space, tab, VT, FF and 0x1A; blanks around section names,
//    keys and values do not count. Around the names a caller gives, neither
//    do CR and LF ("s\r" names the section "s"). A name or value ends at a
//    zero byte in it.
//  - A line whose first non-blank character is "[" and which holds a "]"
//    after it is a header, of the section named by the text up to the last
//    "]" of the line ("[a]]" opens "a]"); what follows that "]" does not
//    count.
//  - Every other line that is not blank is a key line: the key before the
//    first "=", the value after it. A line without "=" is a key without a
//    value: it reads as missing, and it hides later lines of its name.
//    There are no comments: ";x=1" is the key ";x".
//  - Key lines before the first header belong to the section named "".
//  - Of duplicate sections the first counts (so "[]" opens nothing that is
//    read), and of duplicate keys in it the first.
//  - A value enclosed in one matching pair of double or single quotes reads
//    without them.
//  - Names match without regard to ASCII letter case, and only that.
//  - In a double-byte code page ANSI text is taken as characters first (see
//    text_encoding.h): a trail byte is never a "]", "=", blank, line end or
//    letter. Names match, and values read, as the platform's UTF-16 holds
//    them: a pair that names no character is the page's stand-in (U+30FB
//    under 932) and matches any other such pair; so is a lead byte that
//    ends the file. A lead byte that ends a text a caller gives is dropped.
//
// Writing keeps every byte it has no reason to change: a new value, without
// the blanks at its ends, replaces the old one on its line; a key without "="
// gets "=value" at its line's end; a missing key goes after the last key line
// of its section (after the header when it has none; at the top for the section
// ""); a missing section goes at the end. New lines take the line end of the
// line they follow, or the file's first line end (CR LF in a file without one);
// a file that does not end with a line end still does not afterwards. A deleted
// key loses its line; a deleted section its header and every line up to the
// next header. Written text is converted to the file's encoding.
//
// A write is refused when it would not read back as itself: a line break in
// a name or value, "=" in the key, a key line that would read as a header
// ("[x" and a "]" after it), a key at the top of a file that would begin
// like a byte-order mark, a delete of the first line that would leave it
// beginning like one; or when the conversion to the file's encoding cannot
// be set up.
//
// Changes in the middle of the text (a value of another length, a key added
// to a section that is not the last, a key deleted) are kept beside the
// text, each in time independent of its size, until Fold writes them all
// into it at once; reads see them. Appends and values of the same length go
// into the text at once.
//
// Whatever allocates may throw std::bad_alloc (Prepare, Apply, Fold and the
// reads); a Text that threw is not used again, but destroyed.
#ifndef QUILLMOOR_PLATFORM_SETTINGS_TEXT_H_
#define QUILLMOOR_PLATFORM_SETTINGS_TEXT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"

namespace settings_text {

constexpr uint32_t kNone = UINT32_MAX;

using text_encoding::CodePage;

enum class Encoding { kAnsi, kUtf8, kUtf16LowFirst, kUtf16HighFirst };

// A change planned by Text::Prepare, to be made by Text::Apply.
struct Change {
  // How the file's bytes change: kAppend adds `bytes` at the file's end;
  // kSameLength writes `bytes` over as many at `offset`; kWhole changes the
  // middle of the file, which is then written whole (Text::Each).
  enum class Form { kAppend, kSameLength, kWhole };
  Form form = Form::kWhole;
  size_t offset = 0;
  std::string bytes;
  // Of an append: a prefix of `bytes` that ends in [no_cut_begin,
  // no_cut_end) reads wrong (a value cut short, a new section without its
  // key), so a write cut there must not be left behind. Blanks (`pad`) may
  // go in at pad_at, any number of them, without changing what reads back;
  // they move that range.
  size_t no_cut_begin = 0;
  size_t no_cut_end = 0;
  size_t pad_at = 0;
  std::string pad;

  // The same in the text's own terms, for Text::Apply.
  struct Plan {
    // kAppend: at the text's end; kSameLength: over as many units;
    // kBeside: kept beside the text; kRewrite: into the text read anew.
    enum class Kind { kAppend, kSameLength, kBeside, kRewrite };
    Kind kind = Kind::kRewrite;
    uint32_t at = 0;       // where in the text it changes
    uint32_t removed = 0;  // units of the text it replaces
    std::string inserted;
    uint32_t pad_at = 0;        // within inserted
    uint32_t key = kNone;       // the key line whose value it sets
    uint32_t section = kNone;   // the section a new key line goes into
    bool deletes = false;       // the key line (or the section) goes
    uint32_t no_cut_begin = 0;  // within inserted, as above
    uint32_t no_cut_end = 0;
  } plan;
};

class Text {
 public:
  // `code_page` is the ANSI code page of the names and values to come. May
  // throw std::bad_alloc.
  Text(const CodePage& code_page, std::string bytes);

  Encoding encoding() const { return encoding_; }

  // The value of key in section, in the ANSI code page, in *value: a view
  // of the text, or of *storage where it had to be converted, valid until
  // the text changes. False when the file holds none. `raw`: with the
  // quotes its line holds.
  bool Read(std::string_view section, std::string_view key,
            std::string_view* value, std::string* storage,
            bool raw = false) const;
  // Whether the file holds the section, or the key in it (`key` null: the
  // section), a key without a value included.
  bool Has(std::string_view section, const char* key) const;

  // The names of the keys of the section, or of every section, each
  // followed by a zero byte, in the file's order, as the platform lists
  // them: every line of the first section of that name that holds "=" and
  // does not begin with ";" (duplicates each time); every header but "[]"
  // (duplicates each time). May Fold first.
  void KeyNames(std::string_view section, std::string* names);
  void SectionNames(std::string* names);

  enum class Plan { kChange, kHolds, kRefused };
  // The change that sets key=value in section (`value` null: deletes the
  // key; `key` null: deletes the section). kHolds when the file holds that
  // already (or lacks what is to be deleted), kRefused when it may not be
  // written (see above). May Fold first.
  Plan Prepare(const char* section, const char* key, const char* value,
               Change* change);

  // Makes a change that Prepare planned on this text, and nothing changed
  // since, with `pads` pads in at its pad_at: the text then reads as the
  // file will.
  void Apply(const Change& change, size_t pads);

  // Whether no change is kept beside the text, which Fold writes into it.
  bool Folded() const { return patches_.empty(); }
  void Fold();

  // Every byte of the file, every change made.
  size_t ByteSize() const { return size_; }
  std::string Bytes() const;
  // The same bytes piece by piece in order: take(context, bytes, length)
  // returns false to stop; false then.
  bool Each(bool (*take)(void* context, const char* bytes, size_t length),
            void* context) const;
  // Whether Bytes() is what the file read as (it is not for the odd last
  // byte of a UTF-16 file, which the text holds as the whole unit it reads
  // as): else only a whole new file can make the file what it reads as.
  bool AsRead() const { return !odd_byte_; }

 private:
  struct Section {
    uint32_t header;      // where its header line begins (0 for "")
    uint32_t name_begin;  // its name in the text, blanks dropped
    uint32_t name_end;
    uint32_t body_end;      // where the next header line begins, or kNone
    uint32_t last_key_end;  // where its last key line ends, or kNone
    uint32_t first_key;     // its key lines read from the text, in order
    uint32_t key_count;
    uint32_t added_last;  // its last key line added beside the text
    bool hides_keys;      // a key line hidden by an earlier one of its name
  };
  // A key line read from the text; only the first of each name in its
  // section is kept.
  struct Key {
    uint32_t line;    // where the line begins
    uint32_t equals;  // its first "=", or `end` when it has none
    uint32_t end;     // where its line end begins
  };
  // A key line added beside the text: its patch holds it.
  struct Added {
    uint32_t section;
    uint32_t patch;
  };
  // Key ids: those of keys_, and those of added_ with this bit.
  static constexpr uint32_t kAdded = 0x80000000u;
  // A change kept beside the text: text_[at, at + removed) gives way to
  // side_[begin, end), the line of key `key` (`line` says where in side_
  // its parts are), or nothing when it deletes the key.
  struct Patch {
    uint32_t at;
    uint32_t removed;
    uint32_t begin;
    uint32_t end;
    uint32_t key;
    Key line;
    bool deletes;
  };

  // Text a caller gives, in the text's encoding: a name without the blanks
  // and line breaks around it. *units views `ansi` itself, or *storage where
  // it had to be converted. False when it cannot be converted.
  bool Given(std::string_view ansi, bool name, std::string* storage,
             std::string_view* units) const;
  // Units of the text in the ANSI code page: a view of them, or of *storage
  // where they had to be converted.
  std::string_view ToAnsi(std::string_view units, std::string* storage) const;
  void Parse(size_t from);
  void Reparse();
  size_t LineEndLength(size_t end) const;
  // The ids of a name, or kNone. With its Hash given: the index alone.
  uint32_t FindSection(std::string_view name) const;
  uint32_t FindSection(std::string_view name, uint32_t hash) const;
  uint32_t FindKey(uint32_t section, std::string_view name) const;
  uint32_t FindKey(uint32_t section, std::string_view name,
                   uint32_t hash) const;
  bool SectionNamed(uint32_t id, std::string_view name) const;
  bool KeyNamed(uint32_t section, uint32_t id, std::string_view name) const;
  bool InSection(uint32_t section, uint32_t id) const;
  uint32_t PatchOf(uint32_t id) const;  // the patch that holds it, or kNone
  bool Deleted(uint32_t id) const;
  // A key line by its id, and the units its positions count in.
  const Key& LineOf(uint32_t id, const char** units) const;
  std::string_view KeyName(uint32_t id) const;
  std::string_view RawValue(uint32_t id) const;
  Plan PlanChange(const char* section, const char* key, const char* value,
                  Change* change) const;
  std::string FileBytes(std::string_view units) const;
  size_t FileLength(std::string_view units) const;
  void PlanValue(uint32_t key, std::string_view value, Change* change) const;
  void PlanNewKey(uint32_t section, std::string_view key,
                  std::string_view value, Change* change) const;
  void PlanNewSection(std::string_view section, std::string_view key,
                      std::string_view value, Change* change) const;
  void PlanDeleteKey(uint32_t section, uint32_t key, Change* change) const;
  void PlanDeleteSection(uint32_t section, Change* change) const;
  void GiveWay(Change* change) const;
  void Describe(Change* change) const;
  void ApplyToText(const Change::Plan& plan, const std::string& inserted);
  void ApplyBeside(const Change::Plan& plan);
  uint32_t NewPatch(uint32_t at, uint32_t removed, std::string_view units,
                    uint32_t key);
  // How many bytes a patch adds to the file (fewer than none it removes).
  int64_t PatchLength(const Patch& p) const;
  template <typename Take>
  void EachPiece(Take take) const;

  // Names by their hash: open addressing over (hash << 32 | id + 1), 0 for
  // a free slot. It holds ids only; whether the name of an id is the one
  // asked for is the caller's to say.
  struct Index {
    std::vector<uint64_t> slots;
    size_t count = 0;
  };
  uint32_t Hash(std::string_view name, uint32_t seed) const;
  bool SameName(std::string_view a, std::string_view b) const;
  template <typename Equal>
  static uint32_t Lookup(const Index& index, uint32_t hash, Equal equal);
  static void Insert(Index& index, uint32_t hash, uint32_t id);

  const CodePage* code_page_;
  const CodePage* split_by_;  // the page that splits the text into characters
  Encoding encoding_ = Encoding::kAnsi;
  std::string mark_;  // the byte-order mark
  bool odd_byte_ = false;
  size_t size_ = 0;  // the file's bytes, every change made

  std::string text_;  // ANSI and UTF-8 as the file holds it, UTF-16 as CESU-8
  std::vector<Section> sections_;  // [0]: the section "" before any header
  std::vector<Key> keys_;
  Index section_index_;
  Index key_index_;       // hashed with their section
  uint32_t current_ = 0;  // the section of the text's last line, or kNone
  // The last found by FindSection and FindKey (of keys_), the one after
  // which is tried first (kNone + 1 is 0: the first).
  mutable uint32_t last_section_ = kNone;
  mutable uint32_t last_key_ = kNone;
  std::string line_end_;  // the file's first line end, or CR LF
  bool line_end_seen_ = false;
  bool open_end_ = false;  // the last line has no line end
  size_t last_line_ = 0;   // where the text's last line begins

  // The changes kept beside the text since the last Fold.
  std::string side_;
  std::vector<Added> added_;
  std::vector<Patch> patches_;
  std::vector<uint32_t> patch_of_;  // by key of keys_; empty until needed
};

}  // namespace settings_text

#endif  // QUILLMOOR_PLATFORM_SETTINGS_TEXT_H_
