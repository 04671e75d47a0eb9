// The text of one settings file: see settings_text.h.
#include "platform/settings_text.h"

#include <string.h>

#include <algorithm>
#include <numeric>
#include <utility>

namespace settings_text {
namespace {

using text_encoding::Origin;
using Kind = Change::Plan::Kind;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool IsBlankOrLineBreak(char c) { return IsBlank(c) || IsLineEnd(c); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool StartsWithMark(std::string_view text) {
  return StartsWith(text, "\xFF\xFE") || StartsWith(text, "\xFE\xFF") ||
         StartsWith(text, "\xEF\xBB\xBF");
}

// How the text splits into characters: pairs only in ANSI text of a
// double-byte page (`page` set), every byte a character otherwise.
struct Characters {
  const CodePage* page;

  size_t Length(const char* t, size_t i, size_t n) const {
    return page != nullptr ? page->CharacterLength(t, i, n) : 1;
  }

  // The first character c in t[from, to), or to.
  size_t Find(const char* t, size_t from, size_t to, char c) const {
    while (from < to && t[from] != c) from += Length(t, from, to);
    return std::min(from, to);
  }

  // The last character c in t[from, to), or to.
  size_t FindLast(const char* t, size_t from, size_t to, char c) const {
    size_t found = to;
    for (size_t i = from; i < to; i += Length(t, i, to)) {
      if (t[i] == c) found = i;
    }
    return found;
  }

  // Where the line that begins at `from` ends (its first CR or LF, or n),
  // with its first "=" (or that end) in *equals. A caller that walks lines
  // in order from `lf` = 0 keeps *lf, the first LF at or after an earlier
  // line: found once for all the lines before it, so that a file of CR line
  // ends is searched once, not once per line. For one line, lf is null.
  // The hot path: every line of every file read goes through here once.
  size_t LineEnd(const char* t, size_t from, size_t n, size_t* equals,
                 size_t* lf = nullptr) const {
    if (page == nullptr && lf != nullptr) {
      if (*lf <= from) *lf = Position(t, memchr(t + from, '\n', n - from), n);
      const size_t end = Position(t, memchr(t + from, '\r', *lf - from), *lf);
      *equals = Position(t, memchr(t + from, '=', end - from), end);
      return end;
    }
    size_t i = from;
    size_t first_equals = n;
    while (i < n && !IsLineEnd(t[i])) {
      if (t[i] == '=' && first_equals == n) first_equals = i;
      i += Length(t, i, n);
    }
    i = std::min(i, n);
    *equals = first_equals == n ? i : first_equals;
    return i;
  }

  // Where memchr's `found` is in t, or `none`.
  static size_t Position(const char* t, const void* found, size_t none) {
    return found != nullptr ? static_cast<const char*>(found) - t : none;
  }

  // t[from, to) without the blanks (by default) at its ends.
  std::string_view Trim(const char* t, size_t from, size_t to,
                        bool (*blank)(char) = IsBlank) const {
    while (from < to && blank(t[from])) ++from;
    if (page == nullptr) {
      while (to > from && blank(t[to - 1])) --to;
      return std::string_view(t + from, to - from);
    }
    // A blank can be the second byte of a pair: walk forward.
    size_t last = from;
    for (size_t i = from; i < to;) {
      const size_t length = Length(t, i, to);
      if (length == 2 || !blank(t[i])) last = i + length;
      i += length;
    }
    return std::string_view(t + from, last - from);
  }

  // Where the last character of t[from, to) begins (to > from).
  size_t LastCharacter(const char* t, size_t from, size_t to) const {
    if (page == nullptr) return to - 1;
    size_t i = from;
    while (i + Length(t, i, to) < to) i += Length(t, i, to);
    return i;
  }

  // The character at t[i] of length `length` as names compare it: its
  // UTF-16 unit in a double-byte page (where pairs that name no character,
  // or several pairs of one character, are the same), ASCII letters folded.
  unsigned Compared(const char* t, size_t i, size_t length) const {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (page != nullptr && (length == 2 || c >= 0x80)) {
      return page->Unit(t + i, length);
    }
    return static_cast<unsigned char>(Lower(static_cast<char>(c)));
  }
};

// text up to its first zero byte: where a name or value ends.
std::string_view CutAtZero(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// text without one pair of matching double or single quotes around it.
std::string_view Unquoted(const Characters& chars, std::string_view text) {
  if (text.size() < 2) return text;
  const char first = text[0];
  const size_t last = chars.LastCharacter(text.data(), 0, text.size());
  if ((first == '"' || first == '\'') && last + 1 == text.size() &&
      text[last] == first) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

// ---- reading a file

Text::Text(const CodePage& code_page, std::string bytes)
    : code_page_(&code_page), split_by_(&CodePage::Of(1252)) {
  const bool low_first = StartsWith(bytes, "\xFF\xFE");
  if (low_first || StartsWith(bytes, "\xFE\xFF")) {
    encoding_ =
        low_first ? Encoding::kUtf16LowFirst : Encoding::kUtf16HighFirst;
    mark_ = bytes.substr(0, 2);
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    for (size_t i = 2; i < bytes.size(); i += 2) {
      const unsigned first = static_cast<unsigned char>(bytes[i]);
      if (i + 1 == bytes.size()) {  // an odd last byte: a unit of its own
        units.push_back(static_cast<char16_t>(first));
        odd_byte_ = true;
        break;
      }
      const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
      units.push_back(static_cast<char16_t>(low_first ? second << 8 | first
                                                      : first << 8 | second));
    }
    std::string().swap(bytes);
    text_encoding::Utf16ToCesu8(units, &text_);
  } else if (StartsWith(bytes, "\xEF\xBB\xBF")) {
    encoding_ = Encoding::kUtf8;
    mark_ = bytes.substr(0, 3);
    bytes.erase(0, 3);
    text_ = std::move(bytes);
  } else {
    split_by_ = code_page_;
    text_ = std::move(bytes);
  }
  // Names are filed by the characters the page's tables make of them: the
  // tables are built before the first is filed.
  split_by_->Ready();
  size_ = mark_.size() + FileLength(text_);
  Reparse();
}

void Text::Reparse() {
  sections_.clear();
  keys_.clear();
  last_section_ = kNone;
  last_key_ = kNone;
  section_index_ = Index();
  key_index_ = Index();
  line_end_ = "\r\n";
  line_end_seen_ = false;
  open_end_ = false;
  last_line_ = 0;
  sections_.push_back(Section{0, 0, 0, kNone, kNone, 0, 0, kNone, false});
  Insert(section_index_, Hash("", 0), 0);
  current_ = 0;
  Parse(0);
}

size_t Text::LineEndLength(size_t end) const {
  if (end >= text_.size() || !IsLineEnd(text_[end])) return 0;
  return text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n'
             ? 2
             : 1;
}

void Text::Parse(size_t from) {
  const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
  const char* t = text_.data();
  const size_t n = text_.size();
  size_t lf = 0;
  for (size_t line = from; line < n;) {
    size_t equals;
    const size_t end = chars.LineEnd(t, line, n, &equals, &lf);
    const size_t next = end + LineEndLength(end);
    if (!line_end_seen_ && next > end) {
      line_end_.assign(t + end, next - end);
      line_end_seen_ = true;
    }
    open_end_ = next == end;
    last_line_ = line;
    const size_t begin = line;
    line = next;

    size_t i = begin;
    while (i < end && IsBlank(t[i])) ++i;
    if (i == end) continue;  // a blank line
    if (t[i] == '[') {
      const size_t close = chars.FindLast(t, i + 1, end, ']');
      if (close < end) {
        const std::string_view name = CutAtZero(chars.Trim(t, i + 1, close));
        if (current_ != kNone) {
          sections_[current_].body_end = static_cast<uint32_t>(begin);
        }
        // A later section of a name seen is never read.
        current_ = kNone;
        const uint32_t hash = Hash(name, 0);
        if (FindSection(name, hash) == kNone) {
          current_ = static_cast<uint32_t>(sections_.size());
          const uint32_t name_begin = static_cast<uint32_t>(name.data() - t);
          sections_.push_back(Section{
              static_cast<uint32_t>(begin), name_begin,
              name_begin + static_cast<uint32_t>(name.size()), kNone, kNone,
              static_cast<uint32_t>(keys_.size()), 0, kNone, false});
          Insert(section_index_, hash, current_);
        }
        continue;
      }
    }
    if (current_ == kNone) continue;
    Section& section = sections_[current_];
    section.last_key_end = static_cast<uint32_t>(end);
    const std::string_view name = CutAtZero(chars.Trim(t, begin, equals));
    const uint32_t hash = Hash(name, current_ + 1);
    if (FindKey(current_, name, hash) != kNone) {
      section.hides_keys = true;  // hidden by a key of its name before it
      continue;
    }
    keys_.push_back(Key{static_cast<uint32_t>(begin),
                        static_cast<uint32_t>(equals),
                        static_cast<uint32_t>(end)});
    ++section.key_count;
    Insert(key_index_, hash, static_cast<uint32_t>(keys_.size() - 1));
  }
}

// ---- names

uint32_t Text::Hash(std::string_view name, uint32_t seed) const {
  const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
  uint32_t h = 2166136261u ^ (seed * 16777619u);
  for (size_t i = 0; i < name.size();) {
    const size_t length = chars.Length(name.data(), i, name.size());
    const unsigned c = chars.Compared(name.data(), i, length);
    h = (h ^ (c & 0xFF)) * 16777619u;
    if (c > 0xFF) h = (h ^ (c >> 8)) * 16777619u;
    i += length;
  }
  // The index takes the low bits: every bit of the name reaches them.
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return h;
}

bool Text::SameName(std::string_view a, std::string_view b) const {
  if (!split_by_->double_byte) {
    // Mostly spelt alike: no letter folded.
    return a.size() == b.size() &&
           (a == b ||
            std::equal(a.begin(), a.end(), b.begin(),
                       [](char x, char y) { return Lower(x) == Lower(y); }));
  }
  // Characters of other lengths may still be the same.
  const Characters chars{split_by_};
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t a_length = chars.Length(a.data(), i, a.size());
    const size_t b_length = chars.Length(b.data(), j, b.size());
    if (chars.Compared(a.data(), i, a_length) !=
        chars.Compared(b.data(), j, b_length)) {
      return false;
    }
    i += a_length;
    j += b_length;
  }
  return i == a.size() && j == b.size();
}

template <typename Equal>
uint32_t Text::Lookup(const Index& index, uint32_t hash, Equal equal) {
  if (index.slots.empty()) return kNone;
  const size_t mask = index.slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = index.slots[i];
    if (slot == 0) return kNone;
    if (static_cast<uint32_t>(slot >> 32) == hash) {
      const uint32_t id = static_cast<uint32_t>(slot) - 1;
      if (equal(id)) return id;
    }
  }
}

void Text::Insert(Index& index, uint32_t hash, uint32_t id) {
  // At most three quarters full, so that a walk ends soon.
  if ((index.count + 1) * 4 > index.slots.size() * 3) {
    std::vector<uint64_t> old(std::max<size_t>(64, index.slots.size() * 2), 0);
    old.swap(index.slots);
    index.count = 0;
    for (const uint64_t slot : old) {
      if (slot != 0) {
        Insert(index, static_cast<uint32_t>(slot >> 32),
               static_cast<uint32_t>(slot) - 1);
      }
    }
  }
  const size_t mask = index.slots.size() - 1;
  size_t i = hash & mask;
  while (index.slots[i] != 0) i = (i + 1) & mask;
  index.slots[i] = static_cast<uint64_t>(hash) << 32 | (id + 1u);
  ++index.count;
}

// Callers mostly go through a file in its order: the section last found
// (asked for again, key by key) and the one after it, or the key line after
// the last one found, are tried before the index, whose look-ups land all
// over memory. Names are unique among sections_, and among the key lines of
// a section not deleted, so a match there is the one asked for.
uint32_t Text::FindSection(std::string_view name) const {
  for (const uint32_t id : {last_section_, last_section_ + 1}) {
    if (id < sections_.size() && SectionNamed(id, name)) {
      return last_section_ = id;
    }
  }
  const uint32_t id = FindSection(name, Hash(name, 0));
  if (id != kNone) last_section_ = id;
  return id;
}

uint32_t Text::FindSection(std::string_view name, uint32_t hash) const {
  return Lookup(section_index_, hash,
                [&](uint32_t id) { return SectionNamed(id, name); });
}

bool Text::SectionNamed(uint32_t id, std::string_view name) const {
  const Section& s = sections_[id];
  return SameName(
      std::string_view(text_.data() + s.name_begin, s.name_end - s.name_begin),
      name);
}

bool Text::InSection(uint32_t section, uint32_t id) const {
  if (id & kAdded) return added_[id & ~kAdded].section == section;
  const Section& s = sections_[section];
  return id >= s.first_key && id < s.first_key + s.key_count;
}

uint32_t Text::PatchOf(uint32_t id) const {
  if (id & kAdded) return added_[id & ~kAdded].patch;
  return id < patch_of_.size() ? patch_of_[id] : kNone;
}

bool Text::Deleted(uint32_t id) const {
  const uint32_t patch = PatchOf(id);
  return patch != kNone && patches_[patch].deletes;
}

uint32_t Text::FindKey(uint32_t section, std::string_view name) const {
  const uint32_t next = last_key_ + 1;
  if (next < keys_.size() && KeyNamed(section, next, name)) {
    return last_key_ = next;
  }
  const uint32_t id = FindKey(section, name, Hash(name, section + 1));
  if (id != kNone && (id & kAdded) == 0) last_key_ = id;
  return id;
}

uint32_t Text::FindKey(uint32_t section, std::string_view name,
                       uint32_t hash) const {
  return Lookup(key_index_, hash,
                [&](uint32_t id) { return KeyNamed(section, id, name); });
}

bool Text::KeyNamed(uint32_t section, uint32_t id,
                    std::string_view name) const {
  return InSection(section, id) && !Deleted(id) && SameName(KeyName(id), name);
}

const Text::Key& Text::LineOf(uint32_t id, const char** units) const {
  const uint32_t patch = PatchOf(id);
  if (patch != kNone) {
    *units = side_.data();
    return patches_[patch].line;
  }
  *units = text_.data();
  return keys_[id];
}

std::string_view Text::KeyName(uint32_t id) const {
  const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
  const char* t;
  const Key& key = LineOf(id, &t);
  return CutAtZero(chars.Trim(t, key.line, key.equals));
}

// The value as its line holds it, without the blanks around it.
std::string_view Text::RawValue(uint32_t id) const {
  const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
  const char* t;
  const Key& key = LineOf(id, &t);
  return chars.Trim(t, key.equals + 1, key.end);
}

bool Text::Given(std::string_view ansi, bool name, std::string* storage,
                 std::string_view* units) const {
  if (!code_page_->Ready()) return false;
  // ANSI text is the caller's own bytes, or *storage where they had to go
  // through UTF-16; the other encodings are made from it into *storage.
  std::string through;
  std::string_view text = text_encoding::ThroughUtf16(
      *code_page_, ansi, Origin::kCaller,
      encoding_ == Encoding::kAnsi ? storage : &through);
  if (name) {
    // The platform takes the name "s\r" for "s".
    const Characters chars{code_page_->double_byte ? code_page_ : nullptr};
    text = chars.Trim(text.data(), 0, text.size(), IsBlankOrLineBreak);
  }
  if (encoding_ == Encoding::kAnsi) {
    *units = text;
    return true;
  }
  if (encoding_ == Encoding::kUtf8) {
    if (!text_encoding::AnsiToUtf8(*code_page_, text, storage)) return false;
  } else {
    std::u16string wide;
    if (!text_encoding::AnsiToUtf16(*code_page_, text, &wide)) return false;
    text_encoding::Utf16ToCesu8(wide, storage);
  }
  *units = *storage;
  return true;
}

std::string_view Text::ToAnsi(std::string_view units,
                              std::string* storage) const {
  if (encoding_ == Encoding::kAnsi) {
    // A pair that names no character reads as the stand-in.
    return text_encoding::ThroughUtf16(*code_page_, units, Origin::kFile,
                                       storage);
  }
  if (encoding_ == Encoding::kUtf8) {
    text_encoding::Utf8ToAnsi(*code_page_, units, storage);
  } else {
    std::u16string wide;
    text_encoding::Cesu8ToUtf16(units, &wide);
    text_encoding::Utf16ToAnsi(*code_page_, wide, storage);
  }
  return *storage;
}

bool Text::Has(std::string_view section_text, const char* key_text) const {
  std::string section_storage, key_storage;
  std::string_view section, key;
  if (!Given(section_text, true, &section_storage, &section)) return false;
  const uint32_t section_id = FindSection(section);
  if (section_id == kNone || key_text == nullptr) return section_id != kNone;
  return Given(key_text, true, &key_storage, &key) &&
         FindKey(section_id, key) != kNone;
}

bool Text::Read(std::string_view section_text, std::string_view key_text,
                std::string_view* value, std::string* storage,
                bool raw_value) const {
  std::string section_storage, key_storage;
  std::string_view section, key;
  if (!Given(section_text, true, &section_storage, &section) ||
      !Given(key_text, true, &key_storage, &key)) {
    return false;
  }
  const uint32_t section_id = FindSection(section);
  if (section_id == kNone) return false;
  const uint32_t key_id = FindKey(section_id, key);
  if (key_id == kNone) return false;
  const char* t;
  const Key& line = LineOf(key_id, &t);
  if (line.equals == line.end) return false;  // a key without a value
  const std::string_view raw = CutAtZero(RawValue(key_id));
  const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
  *value = ToAnsi(raw_value ? raw : Unquoted(chars, raw), storage);
  return true;
}

// The names the listing forms give: every line of the text read again, as
// the platform lists them (duplicates each time, and not the lines that
// read as no key or no section).
void Text::KeyNames(std::string_view section_text, std::string* names) {
  names->clear();
  std::string section_storage, storage;
  std::string_view section;
  if (!Given(section_text, true, &section_storage, &section)) return;
  Fold();
  const uint32_t id = FindSection(section);
  if (id == kNone) return;
  const Section& s = sections_[id];
  const size_t end = s.body_end != kNone ? s.body_end : text_.size();
  const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
  const char* t = text_.data();
  // The first line of a section "[s]" is its header's.
  size_t ignored, lf = 0;
  size_t line = id == 0 ? 0 : chars.LineEnd(t, s.name_end, end, &ignored, &lf);
  while (line < end) {
    size_t equals;
    const size_t line_end = chars.LineEnd(t, line, end, &equals, &lf);
    const size_t begin = line;
    line = line_end + LineEndLength(line_end);
    // Lines without "=", and lines that begin with ";", list no key.
    const std::string_view name = CutAtZero(chars.Trim(t, begin, equals));
    if (equals == line_end || StartsWith(name, ";")) continue;
    *names += ToAnsi(name, &storage);
    names->push_back('\0');
  }
}

void Text::SectionNames(std::string* names) {
  names->clear();
  std::string storage;
  Fold();
  const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
  const char* t = text_.data();
  const size_t n = text_.size();
  size_t lf = 0;
  for (size_t line = 0; line < n;) {
    size_t equals;
    const size_t end = chars.LineEnd(t, line, n, &equals, &lf);
    size_t i = line;
    line = end + LineEndLength(end);
    while (i < end && IsBlank(t[i])) ++i;
    if (i == end || t[i] != '[') continue;
    const size_t close = chars.FindLast(t, i + 1, end, ']');
    if (close == end) continue;
    const std::string_view name = CutAtZero(chars.Trim(t, i + 1, close));
    if (name.empty()) continue;  // "[]" names no section listed
    *names += ToAnsi(name, &storage);
    names->push_back('\0');
  }
}

// ---- planning a change

Text::Plan Text::Prepare(const char* section, const char* key,
                         const char* value, Change* change) {
  // A change at the end of a double-byte text whose last line has no line
  // end may replace the last character there, which must be the one that
  // reads there: a line kept beside the text may have replaced it.
  if (split_by_->double_byte && open_end_) Fold();
  Plan plan = PlanChange(section, key, value, change);
  // A change that needs the text read anew is planned on the text with
  // every other change in it.
  if (plan == Plan::kChange && change->plan.kind == Kind::kRewrite &&
      !Folded()) {
    Fold();
    plan = PlanChange(section, key, value, change);
  }
  if (plan == Plan::kChange) Describe(change);
  return plan;
}

Text::Plan Text::PlanChange(const char* section_text, const char* key_text,
                            const char* value_text, Change* change) const {
  *change = Change();
  Change::Plan& plan = change->plan;
  std::string section_storage, key_storage, value_storage;
  std::string_view section, key, value;
  if (!Given(section_text, true, &section_storage, &section)) {
    return Plan::kRefused;
  }
  const uint32_t section_id = FindSection(section);
  if (key_text == nullptr) {
    if (section_id == kNone) return Plan::kHolds;
    PlanDeleteSection(section_id, change);
    return Plan::kChange;
  }
  if (!Given(key_text, true, &key_storage, &key)) return Plan::kRefused;
  const uint32_t key_id =
      section_id == kNone ? kNone : FindKey(section_id, key);
  if (value_text == nullptr) {
    if (key_id == kNone) return Plan::kHolds;
    PlanDeleteKey(section_id, key_id, change);
    // An ANSI file whose first line goes and whose next begins like a
    // byte-order mark would read as UTF-8 or UTF-16 from then on, while this
    // text read it as ANSI still. (A first line goes only in a rewrite, which
    // Prepare plans again on the text folded.)
    if (encoding_ == Encoding::kAnsi && plan.at == 0 && Folded() &&
        StartsWithMark(std::string_view(text_).substr(plan.removed))) {
      return Plan::kRefused;
    }
    return Plan::kChange;
  }
  if (!Given(value_text, false, &value_storage, &value)) {
    return Plan::kRefused;
  }
  if (section_id == kNone) {
    PlanNewSection(section, key, value, change);
  } else if (key_id == kNone) {
    PlanNewKey(section_id, key, value, change);
  } else {
    PlanValue(key_id, value, change);
  }
  // A key found holding the value already reads it back: no name or value
  // in a file holds a line break, no name an "=".
  if (plan.inserted.empty() && plan.removed == 0) return Plan::kHolds;
  const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
  for (const std::string_view text : {section, key, value}) {
    // In a double-byte page a lead byte takes the CR or LF after it.
    for (size_t i = 0; i < text.size();
         i += chars.Length(text.data(), i, text.size())) {
      if (IsLineEnd(text[i])) return Plan::kRefused;
    }
  }
  // "=" in the key, or a key line that would read as a header ("[x=y]").
  if (chars.Find(key.data(), 0, key.size(), '=') < key.size()) {
    return Plan::kRefused;
  }
  if (!key.empty() && key[0] == '[') {
    const std::string line = std::string(key) + "=" + std::string(value);
    if (chars.Find(line.data(), 1, line.size(), ']') < line.size()) {
      return Plan::kRefused;
    }
  }
  // A key at the top of an ANSI file that begins like a byte-order mark
  // would make the file read as UTF-8 or UTF-16. A line added at the top
  // and kept beside the text goes before it, and begins the file instead.
  if (encoding_ == Encoding::kAnsi && plan.at == 0 &&
      StartsWithMark(plan.inserted) &&
      std::none_of(patches_.begin(), patches_.end(), [](const Patch& p) {
        return p.at == 0 && p.removed == 0;
      })) {
    return Plan::kRefused;
  }
  return Plan::kChange;
}

void Text::PlanValue(uint32_t key_id, std::string_view value,
                     Change* change) const {
  Change::Plan& plan = change->plan;
  const char* t;
  const Key& line = LineOf(key_id, &t);
  const bool beside = t == side_.data();
  plan.key = key_id;
  if (line.equals == line.end) {  // a key without "=": it gets one
    plan.at = line.end;
    plan.inserted = "=" + std::string(value);
    plan.no_cut_begin = 1;
  } else {
    // The blanks around the old value stay on its line, and the value's own
    // never read back: written in too, they would pile up write by write.
    const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
    value = chars.Trim(value.data(), 0, value.size());
    const std::string_view old = RawValue(key_id);
    if (old == value) return;  // held already: nothing to change
    plan.at = static_cast<uint32_t>(old.data() - t);
    plan.removed = static_cast<uint32_t>(old.size());
    plan.inserted.assign(value.data(), value.size());
  }
  plan.no_cut_end = static_cast<uint32_t>(plan.inserted.size());
  if (!beside && plan.at == text_.size()) {
    // The last line's: a key without "=", or an empty value.
    plan.kind = Kind::kAppend;
    GiveWay(change);
  } else if (!beside && plan.removed == plan.inserted.size() &&
             encoding_ != Encoding::kUtf16LowFirst &&
             encoding_ != Encoding::kUtf16HighFirst) {
    plan.kind = Kind::kSameLength;
  } else {
    plan.kind = Kind::kBeside;
  }
}

// A new key line after the section's last key line, or after its header
// (at the top for the section "").
void Text::PlanNewKey(uint32_t section_id, std::string_view key,
                      std::string_view value, Change* change) const {
  Change::Plan& plan = change->plan;
  const Section& s = sections_[section_id];
  plan.section = section_id;
  std::string line;
  line.append(key).append("=").append(value);
  plan.no_cut_begin = static_cast<uint32_t>(key.size() + 1);
  plan.no_cut_end = static_cast<uint32_t>(line.size());
  if (s.added_last != kNone) {
    const Patch& last = patches_[added_[s.added_last].patch];
    if (s.last_key_end == kNone || s.last_key_end < last.at) {
      // After the last key line added beside the text, with its line end.
      plan.kind = Kind::kBeside;
      plan.at = last.at;
      plan.inserted = std::move(line);
      plan.inserted.append(side_, last.line.end, last.end - last.line.end);
      return;
    }
  }
  // After the last key line that a delete kept beside the text has not
  // taken (only a section without hidden keys has such deletes, so its last
  // key line is its last in keys_).
  size_t end = s.last_key_end;
  for (uint32_t id = s.first_key + s.key_count;
       id > s.first_key && Deleted(id - 1); --id) {
    end = id - 1 > s.first_key ? keys_[id - 2].end : kNone;
  }
  if (end == kNone && section_id == 0) {  // at the top
    plan.at = 0;
    plan.inserted = std::move(line);
    plan.inserted += line_end_;
    plan.kind = text_.empty() ? Kind::kAppend : Kind::kBeside;
    return;
  }
  if (end == kNone) {
    size_t ignored;
    const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
    end = chars.LineEnd(text_.data(), s.name_end, text_.size(), &ignored);
  }
  const size_t next = end + LineEndLength(end);
  if (next == end) {  // the file's last line, without a line end
    plan.at = static_cast<uint32_t>(end);
    plan.inserted = line_end_;
    plan.inserted += line;
    plan.pad_at = static_cast<uint32_t>(line_end_.size());
    plan.no_cut_begin += plan.pad_at;
    plan.no_cut_end += plan.pad_at;
  } else {
    plan.at = static_cast<uint32_t>(next);
    plan.inserted = std::move(line);
    plan.inserted.append(text_, end, next - end);
  }
  plan.kind = plan.at == text_.size() ? Kind::kAppend : Kind::kBeside;
  if (plan.kind == Kind::kAppend) GiveWay(change);
}

// A new section at the end, with its one key.
void Text::PlanNewSection(std::string_view section, std::string_view key,
                          std::string_view value, Change* change) const {
  Change::Plan& plan = change->plan;
  std::string& added = plan.inserted;
  if (open_end_) added = line_end_;
  plan.pad_at = static_cast<uint32_t>(added.size());
  added.append("[").append(section).append("]");
  // A cut after the header and before the key's value leaves a section
  // without its key.
  plan.no_cut_begin = static_cast<uint32_t>(added.size());
  added.append(line_end_).append(key).append("=").append(value);
  plan.no_cut_end = static_cast<uint32_t>(added.size());
  if (!open_end_) added += line_end_;
  plan.at = static_cast<uint32_t>(text_.size());
  plan.kind = Kind::kAppend;
  GiveWay(change);
}

void Text::PlanDeleteKey(uint32_t section_id, uint32_t key_id,
                         Change* change) const {
  Change::Plan& plan = change->plan;
  plan.key = key_id;
  plan.deletes = true;
  const char* t;
  const Key& line = LineOf(key_id, &t);
  if (t != text_.data()) {
    // A line kept beside the text: folded into it first (Prepare), so that
    // the rules below see the lines around it.
    plan.kind = Kind::kRewrite;
    return;
  }
  const size_t next = line.end + LineEndLength(line.end);
  if (sections_[section_id].hides_keys || next == line.end || line.line == 0) {
    // A later key line of its name reads once this one goes, the last line
    // takes the line end before it along, or the first line its line end:
    // the text is read anew.
    size_t from = line.line;
    if (next == line.end && from > 0) {
      // Where the line before ends: found by walking the section's lines, as
      // a CR before the LF may be the second byte of a double-byte character.
      const Characters chars{split_by_->double_byte ? split_by_ : nullptr};
      size_t equals;
      for (size_t at = sections_[section_id].header; at < line.line;) {
        from = chars.LineEnd(text_.data(), at, text_.size(), &equals);
        at = from + LineEndLength(from);
      }
    }
    plan.kind = Kind::kRewrite;
    plan.at = static_cast<uint32_t>(from);
    plan.removed = static_cast<uint32_t>(next - from);
    return;
  }
  plan.kind = Kind::kBeside;
  plan.at = line.line;
  plan.removed = static_cast<uint32_t>(next - line.line);
}

void Text::PlanDeleteSection(uint32_t section_id, Change* change) const {
  Change::Plan& plan = change->plan;
  const Section& s = sections_[section_id];
  plan.deletes = true;
  plan.kind = Kind::kRewrite;
  plan.at = s.header;
  const size_t end = s.body_end != kNone ? s.body_end : text_.size();
  plan.removed = static_cast<uint32_t>(end - s.header);
}

// A lead byte that ends the text alone would take what goes after it (a new
// line end, or the "=" of a key without one) for its second byte. The
// platform reads it as the character that stands for none (U+30FB under
// 932); what goes after it takes its place, after that character.
void Text::GiveWay(Change* change) const {
  Change::Plan& plan = change->plan;
  const size_t n = text_.size();
  if (encoding_ != Encoding::kAnsi || !split_by_->double_byte || plan.at != n ||
      plan.inserted.empty() || n == 0) {
    return;
  }
  const Characters chars{split_by_};
  if (chars.LastCharacter(text_.data(), last_line_, n) + 1 != n ||
      !split_by_->IsLead(static_cast<unsigned char>(text_[n - 1]))) {
    return;
  }
  const std::string stand_in = split_by_->no_character;
  plan.kind = Kind::kRewrite;
  plan.at = static_cast<uint32_t>(n - 1);
  plan.removed = 1;
  plan.inserted.insert(0, stand_in);
  plan.pad_at += static_cast<uint32_t>(stand_in.size());
  plan.no_cut_begin += static_cast<uint32_t>(stand_in.size());
  plan.no_cut_end += static_cast<uint32_t>(stand_in.size());
}

// How many of the file's bytes units of the text make.
size_t Text::FileLength(std::string_view units) const {
  if (encoding_ == Encoding::kAnsi || encoding_ == Encoding::kUtf8) {
    return units.size();
  }
  size_t count = 0;  // a unit for each byte that continues none
  for (const char c : units)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return 2 * count;
}

// The file's bytes of units of the text.
std::string Text::FileBytes(std::string_view units) const {
  if (encoding_ == Encoding::kAnsi || encoding_ == Encoding::kUtf8) {
    return std::string(units);
  }
  std::u16string wide;
  text_encoding::Cesu8ToUtf16(units, &wide);
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  const bool low_first = encoding_ == Encoding::kUtf16LowFirst;
  for (const char16_t unit : wide) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes.push_back(low_first ? low : high);
    bytes.push_back(low_first ? high : low);
  }
  return bytes;
}

// The byte-level terms of a change PlanChange just made (of form kWhole
// until here): of an append or a change of the same length, its form, its
// bytes and where they go.
void Text::Describe(Change* change) const {
  const Change::Plan& plan = change->plan;
  // Positions in the text are the file's only while nothing is kept beside
  // it, and the text is the file's bytes as read.
  if (!Folded() || odd_byte_) return;
  const std::string_view inserted = plan.inserted;
  if (plan.kind == Kind::kAppend) {
    change->form = Change::Form::kAppend;
    change->offset = size_;
    change->bytes = FileBytes(inserted);
    change->no_cut_begin = FileLength(inserted.substr(0, plan.no_cut_begin));
    change->no_cut_end = FileLength(inserted.substr(0, plan.no_cut_end));
    change->pad_at = FileLength(inserted.substr(0, plan.pad_at));
    change->pad = FileBytes(" ");
  } else if (plan.kind == Kind::kSameLength) {
    change->form = Change::Form::kSameLength;
    change->offset = mark_.size() + plan.at;
    change->bytes = FileBytes(inserted);
  }
}

// ---- making a change

void Text::Apply(const Change& change, size_t pads) {
  const Change::Plan& plan = change.plan;
  if (plan.kind == Kind::kBeside) {
    ApplyBeside(plan);
  } else if (pads == 0) {
    ApplyToText(plan, plan.inserted);
  } else {
    std::string padded = plan.inserted;
    padded.insert(plan.pad_at, pads, ' ');
    ApplyToText(plan, padded);
  }
}

void Text::ApplyToText(const Change::Plan& plan, const std::string& inserted) {
  if (plan.kind == Kind::kRewrite) Fold();  // planned folded
  size_ += FileLength(inserted);
  size_ -= FileLength(std::string_view(text_).substr(plan.at, plan.removed));
  if (plan.kind != Kind::kAppend) {
    text_.replace(plan.at, plan.removed, inserted);
    if (plan.kind == Kind::kRewrite) Reparse();
    return;
  }
  const size_t old_size = text_.size();
  const bool was_open = open_end_;
  text_ += inserted;
  if (plan.key != kNone) {
    // The value of the key on the last line: its line grows.
    Key& key = keys_[plan.key];
    if (key.equals == key.end) {
      key.equals = static_cast<uint32_t>(old_size + inserted.find('='));
    }
    key.end = static_cast<uint32_t>(text_.size());
    sections_[current_].last_key_end = key.end;
    return;
  }
  // New lines; when the old last line had no line end, the change begins
  // with one, and that line reads as it did.
  Parse(was_open ? old_size + LineEndLength(old_size) : old_size);
}

uint32_t Text::NewPatch(uint32_t at, uint32_t removed, std::string_view units,
                        uint32_t key) {
  const uint32_t begin = static_cast<uint32_t>(side_.size());
  side_.append(units.data(), units.size());
  patches_.push_back(Patch{at, removed, begin,
                           static_cast<uint32_t>(side_.size()), key,
                           Key{begin, begin, begin}, false});
  return static_cast<uint32_t>(patches_.size() - 1);
}

int64_t Text::PatchLength(const Patch& p) const {
  return static_cast<int64_t>(FileLength(
             std::string_view(side_).substr(p.begin, p.end - p.begin))) -
         static_cast<int64_t>(
             FileLength(std::string_view(text_).substr(p.at, p.removed)));
}

void Text::ApplyBeside(const Change::Plan& plan) {
  if (plan.key == kNone) {
    // A new key line of plan.section, with its line end.
    const uint32_t index = static_cast<uint32_t>(added_.size());
    const uint32_t patch = NewPatch(plan.at, 0, plan.inserted, index | kAdded);
    Patch& p = patches_[patch];
    p.line = Key{p.begin, p.begin + plan.no_cut_begin - 1,
                 p.begin + plan.no_cut_end};
    added_.push_back(Added{plan.section, patch});
    sections_[plan.section].added_last = index;
    size_ += PatchLength(p);
    Insert(key_index_, Hash(KeyName(index | kAdded), plan.section + 1),
           index | kAdded);
    return;
  }
  if (patch_of_.size() < keys_.size()) patch_of_.resize(keys_.size(), kNone);
  uint32_t& patch = plan.key & kAdded ? added_[plan.key & ~kAdded].patch
                                      : patch_of_[plan.key];
  const char* t;
  const Key old = LineOf(plan.key, &t);
  if (patch == kNone) {
    // A key line of the text: its line, without its line end, goes beside.
    patch =
        NewPatch(old.line, old.end - old.line,
                 std::string_view(t + old.line, old.end - old.line), plan.key);
  }
  Patch& p = patches_[patch];
  size_ -= PatchLength(p);
  std::string line = side_.substr(p.begin, p.end - p.begin);
  Key now{0, 0, 0};
  if (plan.deletes) {
    // Only a key line of the text is deleted beside it (PlanDeleteKey):
    // its line end goes too.
    line.clear();
    p.deletes = true;
    const Key& in_text = keys_[plan.key];
    p.removed =
        in_text.end + static_cast<uint32_t>(LineEndLength(in_text.end)) - p.at;
  } else {
    const uint32_t at = plan.at - old.line;
    line.replace(at, plan.removed, plan.inserted);
    now.equals = old.equals == old.end ? at : old.equals - old.line;
    now.end = old.end - old.line + static_cast<uint32_t>(plan.inserted.size()) -
              plan.removed;
  }
  p.begin = static_cast<uint32_t>(side_.size());
  side_ += line;
  p.end = static_cast<uint32_t>(side_.size());
  p.line = Key{p.begin, p.begin + now.equals, p.begin + now.end};
  size_ += PatchLength(p);
}

// ---- the whole text

template <typename Take>
void Text::EachPiece(Take take) const {
  std::vector<uint32_t> order(patches_.size());
  std::iota(order.begin(), order.end(), 0u);
  // Where they go; at one place, new lines before the line that is there,
  // each in the order it was made.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Patch& x = patches_[a];
    const Patch& y = patches_[b];
    if (x.at != y.at) return x.at < y.at;
    if ((x.removed != 0) != (y.removed != 0)) return y.removed != 0;
    return a < b;
  });
  size_t cursor = 0;
  for (const uint32_t i : order) {
    const Patch& p = patches_[i];
    if (p.at > cursor) take(text_.data() + cursor, p.at - cursor);
    take(side_.data() + p.begin, p.end - p.begin);
    cursor = std::max<size_t>(cursor, p.at + p.removed);
  }
  if (text_.size() > cursor) take(text_.data() + cursor, text_.size() - cursor);
}

void Text::Fold() {
  if (patches_.empty()) return;
  std::string folded;
  folded.reserve(text_.size() + side_.size());
  EachPiece(
      [&](const char* units, size_t count) { folded.append(units, count); });
  text_.swap(folded);
  side_.clear();
  added_.clear();
  patches_.clear();
  patch_of_.clear();
  Reparse();
}

bool Text::Each(bool (*take)(void* context, const char* bytes, size_t length),
                void* context) const {
  bool taken = take(context, mark_.data(), mark_.size());
  EachPiece([&](const char* units, size_t count) {
    if (!taken) return;
    if (encoding_ == Encoding::kAnsi || encoding_ == Encoding::kUtf8) {
      taken = take(context, units, count);
    } else {
      const std::string bytes = FileBytes(std::string_view(units, count));
      taken = take(context, bytes.data(), bytes.size());
    }
  });
  return taken;
}

std::string Text::Bytes() const {
  std::string bytes;
  bytes.reserve(size_);
  Each(
      [](void* context, const char* piece, size_t length) {
        static_cast<std::string*>(context)->append(piece, length);
        return true;
      },
      &bytes);
  return bytes;
}

}  // namespace settings_text
