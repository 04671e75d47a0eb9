// One text of a settings file: see profile_document.h.
#include "platform/profile_document.h"

#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace profile_format {
namespace {

using name_index::Insert;
using name_index::Lookup;
using name_index::Reserve;

template <typename Unit>
using View = std::basic_string_view<Unit>;

template <typename Unit>
unsigned Code(Unit u) {
  return static_cast<typename std::make_unsigned<Unit>::type>(u);
}

template <typename Unit>
bool IsBlank(Unit u) {
  return u == Unit(' ') || u == Unit('\t') || u == Unit('\v') ||
         u == Unit('\f') || u == Unit(0x1A);
}

template <typename Unit>
bool IsLineEnd(Unit u) {
  return u == Unit('\r') || u == Unit('\n');
}

template <typename Unit>
Unit Fold(Unit u) {
  return u >= Unit('A') && u <= Unit('Z') ? Unit(u + ('a' - 'A')) : u;
}

// Eight bytes at a time: ASCII capitals made small, every other byte as it
// is.
uint64_t FoldedWord(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kTop = 0x8080808080808080ull;
  const uint64_t low = word & kLow7;
  const uint64_t from_a = low + 0x3F3F3F3F3F3F3F3Full;  // top bit: >= 'A'
  const uint64_t past_z = low + 0x2525252525252525ull;  // top bit: > 'Z'
  const uint64_t capital = from_a & ~past_z & ~word & kTop;
  return word | capital >> 2;
}

// How text splits into characters: pairs only in ANSI text of a double-byte
// code page.
template <typename Unit>
struct Characters {
  const CodePage& code_page;

  bool paired() const { return sizeof(Unit) == 1 && code_page.double_byte; }
  size_t Length(const Unit* t, size_t i, size_t n) const {
    if constexpr (sizeof(Unit) == 1) {
      return code_page.CharacterLength(t, i, n);
    } else {
      return 1;
    }
  }

  // The first character c in t[from, to), or to.
  size_t Find(const Unit* t, size_t from, size_t to, Unit c) const {
    if constexpr (sizeof(Unit) == 1) {
      if (!paired()) {
        const void* hit = memchr(t + from, c, to - from);
        return hit != nullptr ? static_cast<const Unit*>(hit) - t : to;
      }
    }
    while (from < to && t[from] != c) from += Length(t, from, to);
    return from < to ? from : to;
  }

  // The last character c in t[from, to), or to.
  size_t FindLast(const Unit* t, size_t from, size_t to, Unit c) const {
    if (!paired()) {
      for (size_t i = to; i > from; --i) {
        if (t[i - 1] == c) return i - 1;
      }
      return to;
    }
    size_t found = to;
    for (size_t i = from; i < to; i += Length(t, i, to)) {
      if (t[i] == c) found = i;
    }
    return found;
  }

  // Where the line that begins at `from` ends: its first CR or LF, or n.
  size_t LineEnd(const Unit* t, size_t from, size_t n) const {
    if constexpr (sizeof(Unit) == 1) {
      if (!paired()) {
        const void* lf = memchr(t + from, '\n', n - from);
        const size_t end = lf != nullptr ? static_cast<const Unit*>(lf) - t : n;
        const void* cr = memchr(t + from, '\r', end - from);
        return cr != nullptr ? static_cast<const Unit*>(cr) - t : end;
      }
    }
    while (from < n && !IsLineEnd(t[from])) from += Length(t, from, n);
    return from < n ? from : n;
  }

  // LineEnd, with the line's first "=" (or its end) in *equals. Bytes
  // without pairs go sixteen at a time, one pass for both.
  size_t LineEnd(const Unit* t, size_t from, size_t n, size_t* equals) const {
    if constexpr (sizeof(Unit) == 1 &&
                  __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
      if (!paired()) return LineEndOfBytes(t, from, n, equals);
    }
    const size_t end = LineEnd(t, from, n);
    *equals = Find(t, from, end, Unit('='));
    return end;
  }

  size_t LineEndOfBytes(const Unit* t, size_t i, size_t n,
                        size_t* equals) const {
    typedef unsigned char Lanes __attribute__((vector_size(16)));
    const Lanes lf = Lanes{} + '\n', cr = Lanes{} + '\r', eq = Lanes{} + '=';
    size_t first_equals = n;
    for (; i + 16 <= n; i += 16) {
      Lanes chunk;
      memcpy(&chunk, t + i, 16);
      const Lanes ends = (chunk == lf) | (chunk == cr);
      const Lanes equal_signs = chunk == eq;
      uint64_t end_bits[2], equals_bits[2];  // eight bits for each byte
      memcpy(end_bits, &ends, 16);
      memcpy(equals_bits, &equal_signs, 16);
      for (size_t half = 0; half < 2; ++half) {
        uint64_t seen = equals_bits[half];
        const size_t at = i + 8 * half;
        if (end_bits[half] != 0) {
          const unsigned bit = __builtin_ctzll(end_bits[half]);
          seen &= (uint64_t{1} << bit) - 1;  // before the line end
          if (first_equals == n && seen != 0) {
            first_equals = at + __builtin_ctzll(seen) / 8;
          }
          const size_t end = at + bit / 8;
          *equals = first_equals == n ? end : first_equals;
          return end;
        }
        if (first_equals == n && seen != 0) {
          first_equals = at + __builtin_ctzll(seen) / 8;
        }
      }
    }
    for (; i < n && !IsLineEnd(t[i]); ++i) {
      if (first_equals == n && t[i] == Unit('=')) first_equals = i;
    }
    *equals = first_equals == n ? i : first_equals;
    return i;
  }

  // [from, to) without the blanks at its ends.
  std::pair<size_t, size_t> Trim(const Unit* t, size_t from, size_t to) const {
    while (from < to && IsBlank(t[from])) ++from;
    if (!paired()) {
      while (to > from && IsBlank(t[to - 1])) --to;
      return {from, to};
    }
    // A blank can be the second byte of a pair: walk forward.
    size_t last = from;
    for (size_t i = from; i < to;) {
      const size_t length = Length(t, i, to);
      if (length == 2 || !IsBlank(t[i])) last = i + length;
      i += length;
    }
    return {from, last};
  }

  // Where the last character of t[from, to) begins (to > from).
  size_t LastCharacter(const Unit* t, size_t from, size_t to) const {
    if (!paired()) return to - 1;
    size_t i = from;
    while (i + Length(t, i, to) < to) i += Length(t, i, to);
    return i;
  }

  // Where [from, to) ends as the platform reads a name or a value: at its
  // first zero unit.
  size_t CutAtZero(const Unit* t, size_t from, size_t to) const {
    if constexpr (sizeof(Unit) == 1) {
      const void* zero = memchr(t + from, 0, to - from);
      return zero != nullptr ? static_cast<const Unit*>(zero) - t : to;
    } else {
      while (from < to && t[from] != Unit(0)) ++from;
      return from;
    }
  }

  // The character at t[i] of t[0, n) as names are compared: its UTF-16
  // unit in a double-byte page, where pairs that name no character, or
  // several pairs of one character, are the same; ASCII letters folded.
  unsigned Compared(const Unit* t, size_t i, size_t length) const {
    if constexpr (sizeof(Unit) == 1) {
      if (paired() && (length == 2 || Code(t[i]) >= 0x80)) {
        return code_page.Unit(t + i, length);
      }
    }
    return Code(Fold(t[i]));
  }

  // Out of line: GCC inlined it into Parse's loop, where it made reading a
  // large file 5 % slower.
  __attribute__((noinline)) uint32_t Hash(View<Unit> name,
                                          uint32_t seed) const {
    if constexpr (sizeof(Unit) == 1) {
      if (!paired()) return HashOfBytes(name, seed);
    }
    uint32_t h = 2166136261u ^ seed;
    const Unit* t = name.data();
    const size_t n = name.size();
    for (size_t i = 0; i < n;) {
      const size_t length = Length(t, i, n);
      const unsigned c = Compared(t, i, length);
      h = (h ^ (c & 0xFF)) * 16777619u;
      if (c > 0xFF) h = (h ^ (c >> 8)) * 16777619u;
      i += length;
    }
    // Mix the high bits down: the index takes the low ones.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
  }

  // Hash where each byte is a character: eight at a time, folded as
  // SameName folds them.
  static uint32_t HashOfBytes(View<Unit> name, uint32_t seed) {
    constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    uint64_t h = (uint64_t{seed} << 32 | name.size()) * kOdd;
    const auto mix = [&](uint64_t word) {
      h = (h ^ FoldedWord(word)) * kOdd;
      h ^= h >> 32;
    };
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
      uint64_t word;
      memcpy(&word, name.data() + i, 8);
      mix(word);
    }
    // The last one to seven bytes, in their places of a word: loads of
    // fixed size, which overlap where they must (a copy of the length
    // left would be a call, and a stall reading back what it stored).
    const size_t left = name.size() - i;
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(name.data() + i);
    if (left >= 4) {
      uint32_t low, high;
      memcpy(&low, p, 4);
      memcpy(&high, p + left - 4, 4);
      mix(low | uint64_t{high} << (8 * (left - 4)));
    } else if (left > 0) {
      mix(p[0] | uint64_t{p[left / 2]} << (8 * (left / 2)) |
          uint64_t{p[left - 1]} << (8 * (left - 1)));
    }
    // Every bit of the words reaches the low ones, which place a name in
    // the index.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
  }

  bool SameName(View<Unit> a, View<Unit> b) const {
    if (paired()) return SameCharacters(a, b);
    if (a.size() != b.size()) return false;
    size_t i = 0;
    if constexpr (sizeof(Unit) == 1) {
      for (; i + 8 <= a.size(); i += 8) {
        uint64_t x, y;
        memcpy(&x, a.data() + i, 8);
        memcpy(&y, b.data() + i, 8);
        if (x != y && FoldedWord(x) != FoldedWord(y)) return false;
      }
    }
    for (; i < a.size(); ++i) {
      if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
  }

  // Names of a double-byte page: characters of other lengths may still be
  // the same.
  bool SameCharacters(View<Unit> a, View<Unit> b) const {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      const size_t a_length = Length(a.data(), i, a.size());
      const size_t b_length = Length(b.data(), j, b.size());
      if (Compared(a.data(), i, a_length) != Compared(b.data(), j, b_length)) {
        return false;
      }
      i += a_length;
      j += b_length;
    }
    return i == a.size() && j == b.size();
  }
};

// Eight bytes at a time: the top bit of each byte of word that is c, and
// no other bit.
uint64_t BytesThatAre(uint64_t word, unsigned char c) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  word ^= 0x0101010101010101ull * c;
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Whether text holds a CR or LF.
template <typename Unit>
bool HasLineEnd(View<Unit> text) {
  size_t i = 0;
  if constexpr (sizeof(Unit) == 1) {
    for (; i + 8 <= text.size(); i += 8) {
      uint64_t word;
      memcpy(&word, text.data() + i, 8);
      if (BytesThatAre(word, '\r') | BytesThatAre(word, '\n')) return true;
    }
  }
  for (; i < text.size(); ++i) {
    if (IsLineEnd(text[i])) return true;
  }
  return false;
}

// Whether text holds a zero unit.
template <typename Unit>
bool HasZero(View<Unit> text) {
  if constexpr (sizeof(Unit) == 1) {
    return memchr(text.data(), 0, text.size()) != nullptr;
  } else {
    return text.find(Unit(0)) != View<Unit>::npos;
  }
}

// How many of t[0, n) are c. Bytes go sixteen at a time, each of the
// sixteen counters taking up to 255 before they are added up: a large
// file is counted at the speed of reading it.
template <typename Unit>
size_t Count(const Unit* t, size_t n, Unit c) {
  size_t count = 0;
  size_t i = 0;
  if constexpr (sizeof(Unit) == 1) {
    typedef unsigned char Lanes __attribute__((vector_size(16)));
    const Lanes wanted = Lanes{} + static_cast<unsigned char>(c);
    while (i + 16 <= n) {
      Lanes counters = {};
      for (int round = 0; round < 255 && i + 16 <= n; ++round, i += 16) {
        Lanes chunk;
        memcpy(&chunk, t + i, 16);
        counters -= reinterpret_cast<Lanes>(chunk == wanted);  // -1 or 0
      }
      for (int lane = 0; lane < 16; ++lane) count += counters[lane];
    }
  }
  for (; i < n; ++i) count += t[i] == c;
  return count;
}

template <typename Unit>
View<Unit> Trimmed(const Characters<Unit>& chars, View<Unit> text) {
  const auto range = chars.Trim(text.data(), 0, text.size());
  return text.substr(range.first, range.second - range.first);
}

// Room for `more` elements past a container's size; it grows by half at
// least, so that a run of edits reserves in amortized constant time.
template <typename Container>
void RoomFor(Container& c, size_t more) {
  const size_t need = c.size() + more;
  if (need > c.capacity()) {
    c.reserve(std::max(need, c.capacity() + c.capacity() / 2));
  }
}

template <typename Unit>
void AppendKeyLine(std::basic_string<Unit>& out, View<Unit> key,
                   View<Unit> value) {
  out.append(key.data(), key.size());
  out.push_back(Unit('='));
  out.append(value.data(), value.size());
}

}  // namespace

template <typename Unit>
std::basic_string_view<Unit> Unquoted(const CodePage& code_page,
                                      std::basic_string_view<Unit> text) {
  if (text.size() < 2) return text;
  const Characters<Unit> chars{code_page};
  const Unit first = text[0];
  const size_t last = chars.LastCharacter(text.data(), 0, text.size());
  if ((first == Unit('"') || first == Unit('\'')) && last + 1 == text.size() &&
      text[last] == first) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

template <typename Unit>
bool ReadsBack(const CodePage& code_page, View<Unit> section, View<Unit> key,
               View<Unit> value) {
  const Characters<Unit> chars{code_page};
  for (View<Unit> text : {section, key, value}) {
    if (HasLineEnd(text)) return false;
  }
  const View<Unit> name = Trimmed(chars, key);
  if (chars.Find(name.data(), 0, name.size(), Unit('=')) < name.size()) {
    return false;
  }
  if (!name.empty() && name[0] == Unit('[')) {
    // "[x=y]" would be a header.
    std::basic_string<Unit> line(name);
    AppendKeyLine<Unit>(line, View<Unit>(), value);
    if (chars.Find(line.data(), 1, line.size(), Unit(']')) < line.size()) {
      return false;
    }
  }
  return true;
}

template <typename Unit>
Document<Unit>::Document(const CodePage& code_page, Text text)
    : code_page_(&code_page), text_(std::move(text)) {
  // Names are filed by the characters the page's tables make of them: the
  // tables are built before the first is filed, so that a name is filed as
  // it is looked up later.
  code_page.Ready();
  // Room for every line to be a key, so that a large file is indexed
  // without growing the index on the way.
  size_t lines = 0;
  for (Unit end : {Unit('\n'), Unit('\r')}) {
    lines = Count(text_.data(), text_.size(), end);
    if (lines != 0) break;
  }
  keys_.reserve(lines + 1);
  name_index::Reserve(key_index_, lines + 1);
  Reparse();
}

template <typename Unit>
void Document<Unit>::Reparse() {
  sections_.clear();
  keys_.clear();
  Clear(section_index_);
  Clear(key_index_);
  static const Unit kCrLf[] = {Unit('\r'), Unit('\n')};
  line_end_.assign(kCrLf, 2);
  line_end_seen_ = false;
  open_end_ = false;
  has_zero_ = HasZero(View(text_)) || HasZero(View(side_));
  sections_.push_back(Header{0, 0, kNone, kNone, 0, 0, kNone, kNone, 0});
  current_ = 0;
  section_hint_ = 0;
  key_hint_ = 0;
  const Characters<Unit> chars{*code_page_};
  Insert(section_index_, chars.Hash(View(), 0), 0);
  Parse(0);
}

template <typename Unit>
size_t Document<Unit>::LineEndLength(size_t end) const {
  if (end >= text_.size() || !IsLineEnd(text_[end])) return 0;
  return text_[end] == Unit('\r') && end + 1 < text_.size() &&
                 text_[end + 1] == Unit('\n')
             ? 2
             : 1;
}

template <typename Unit>
void Document<Unit>::Parse(size_t from) {
  const Characters<Unit> chars{*code_page_};
  const Unit* t = text_.data();
  const size_t n = text_.size();
  Waiting waiting{*this};
  for (size_t line = from; line < n;) {
    size_t equals;  // the line's first "=", or its end
    const size_t end = chars.LineEnd(t, line, n, &equals);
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
    if (t[i] == Unit('[')) {
      const size_t close = chars.FindLast(t, i + 1, end, Unit(']'));
      if (close < end) {
        auto name = chars.Trim(t, i + 1, close);
        name.second = CutAtZero(t, name.first, name.second);
        const View name_view(t + name.first, name.second - name.first);
        waiting.FileAll();
        if (current_ != kNone) {
          sections_[current_].next_header = static_cast<uint32_t>(begin);
        }
        // A later section of a name seen is never read.
        current_ = static_cast<uint32_t>(sections_.size());
        sections_.push_back(Header{static_cast<uint32_t>(name.first),
                                   static_cast<uint32_t>(name.second), kNone,
                                   kNone, 0, 0, kNone, kNone, 0});
        const uint32_t seen = name_index::FindOrInsert(
            section_index_, chars.Hash(name_view, 0), current_,
            [&](uint32_t id) { return SectionNamed(id, name_view); });
        if (seen != kNone) {
          sections_.pop_back();
          current_ = kNone;
        }
        continue;
      }
    }
    if (current_ == kNone) continue;
    sections_[current_].last_key_end = static_cast<uint32_t>(end);
    const KeyLine key{static_cast<uint32_t>(begin),
                      static_cast<uint32_t>(equals),
                      static_cast<uint32_t>(end)};
    Header& section = sections_[current_];
    const bool indexed = section.key_count + section.added_count > kFewKeys;
    if (!indexed && FindKeyIn(current_, KeyName(key, t)) != kNone) {
      continue;  // hidden by a key of its name before it
    }
    if (section.key_count == 0) {
      section.first_key = static_cast<uint32_t>(keys_.size());
    }
    keys_.push_back(key);
    ++section.key_count;
    const uint32_t id = static_cast<uint32_t>(keys_.size() - 1);
    if (indexed) {
      waiting.Add(id, chars.Hash(KeyName(key, t), current_ + 1));
    } else {
      Counted(current_, id);
    }
  }
  waiting.FileAll();
}

template <typename Unit>
void Document<Unit>::Waiting::Add(uint32_t id, uint32_t hash) {
  name_index::Prefetch(document.key_index_, hash);
  // In the queue before the first is filed: a key that filing drops from
  // keys_ moves this one down too.
  keys[(first + count++) % kRoom] = {id, hash};
  if (count > kAhead) FileFirst();
}

template <typename Unit>
void Document<Unit>::Waiting::FileAll() {
  while (count != 0) FileFirst();
}

template <typename Unit>
void Document<Unit>::Waiting::FileFirst() {
  Document& d = document;
  const Key key = keys[first];
  first = (first + 1) % kRoom;
  --count;
  const uint32_t section = d.current_;
  const View name = d.KeyName(key.id);
  const uint32_t before = name_index::FindOrInsert(
      d.key_index_, key.hash, key.id,
      [&](uint32_t id) { return d.Holds(section, id) && d.Named(id, name); });
  if (before == kNone) return;
  // Hidden by a key of its name before it: out of keys_, and the keys after
  // it, all still waiting here, one id lower.
  d.keys_.erase(d.keys_.begin() + key.id);
  --d.sections_[section].key_count;
  for (size_t i = 0; i < count; ++i) --keys[(first + i) % kRoom].id;
}

template <typename Unit>
void Document<Unit>::Counted(uint32_t section, uint32_t id) {
  const Characters<Unit> chars{*code_page_};
  const Header& s = sections_[section];
  const uint32_t total = s.key_count + s.added_count;
  if (total < kFewKeys + 1) return;
  if (total > kFewKeys + 1) {
    Insert(key_index_, chars.Hash(KeyName(id), section + 1), id);
    return;
  }
  // It grows past a few keys: every key of it is indexed from now on.
  for (uint32_t k = s.first_key; k < s.first_key + s.key_count; ++k) {
    Insert(key_index_, chars.Hash(KeyName(k), section + 1), k);
  }
  for (uint32_t a = s.added_first; a != kNone; a = side_lines_[a].next) {
    Insert(key_index_, chars.Hash(KeyName(a | kAdded), section + 1),
           a | kAdded);
  }
}

template <typename Unit>
bool Document<Unit>::SectionNamed(uint32_t id, View name) const {
  const Characters<Unit> chars{*code_page_};
  const Header& s = sections_[id];
  return chars.SameName(
      View(text_.data() + s.name_begin, s.name_end - s.name_begin), name);
}

template <typename Unit>
uint32_t Document<Unit>::FindSection(View name) const {
  const Characters<Unit> chars{*code_page_};
  const auto named = [&](uint32_t id) { return SectionNamed(id, name); };
  // Writes go to one section a few times, then to the next.
  if (section_hint_ < sections_.size() && named(section_hint_)) {
    return section_hint_;
  }
  const uint32_t next = section_hint_ + 1;
  if (next < sections_.size() && named(next)) return section_hint_ = next;
  const uint32_t found = Lookup(section_index_, chars.Hash(name, 0), named);
  if (found != kNone) section_hint_ = found;
  return found;
}

template <typename Unit>
uint32_t Document<Unit>::FindKey(uint32_t section, View name) const {
  const Header& at = sections_[section];
  if (at.key_count + at.added_count > kFewKeys && !(key_hint_ & kAdded)) {
    // The next few key lines after the last one found, and the few before,
    // in the same section: values of an entry are asked for in an order of
    // their own.
    for (uint32_t id = key_hint_ + 1; id < keys_.size() && id <= key_hint_ + 4;
         ++id) {
      if (!Holds(section, id)) break;
      if (Named(id, name)) return key_hint_ = id;
    }
    for (uint32_t back = 0; back < 4 && back <= key_hint_; ++back) {
      const uint32_t id = key_hint_ - back;
      if (id >= keys_.size() || !Holds(section, id)) break;
      if (Named(id, name)) return key_hint_ = id;
    }
  }
  const uint32_t found = FindKeyIn(section, name);
  if (found != kNone) key_hint_ = found;
  return found;
}

template <typename Unit>
uint32_t Document<Unit>::FindKeyIn(uint32_t section, View name) const {
  const Header& at = sections_[section];
  if (at.key_count + at.added_count <= kFewKeys) {
    for (uint32_t id = at.first_key; id < at.first_key + at.key_count; ++id) {
      if (Named(id, name)) return id;
    }
    for (uint32_t a = at.added_first; a != kNone; a = side_lines_[a].next) {
      if (Named(a | kAdded, name)) return a | kAdded;
    }
    return kNone;
  }
  return LookUpKey(section, name);
}

template <typename Unit>
uint32_t Document<Unit>::LookUpKey(uint32_t section, View name) const {
  const Characters<Unit> chars{*code_page_};
  return Lookup(key_index_, chars.Hash(name, section + 1), [&](uint32_t id) {
    return Holds(section, id) && Named(id, name);
  });
}

template <typename Unit>
bool Document<Unit>::Holds(uint32_t section, uint32_t id) const {
  if (id & kAdded) return side_lines_[id & ~kAdded].section == section;
  const uint32_t position = keys_[id].line;
  return position >= sections_[section].name_begin &&
         position < sections_[section].next_header;
}

template <typename Unit>
const typename Document<Unit>::KeyLine& Document<Unit>::LineOf(
    uint32_t id, const Unit** units) const {
  if (id & kAdded) {
    *units = side_.data();
    return side_lines_[id & ~kAdded].key;
  }
  if (id < side_of_.size() && side_of_[id] != kNone) {
    *units = side_.data();
    return side_lines_[side_of_[id]].key;
  }
  *units = text_.data();
  return keys_[id];
}

template <typename Unit>
typename Document<Unit>::View Document<Unit>::KeyName(uint32_t id) const {
  const Unit* units;
  const KeyLine& key = LineOf(id, &units);
  return KeyName(key, units);
}

template <typename Unit>
bool Document<Unit>::Named(uint32_t id, View name) const {
  const Characters<Unit> chars{*code_page_};
  const Unit* t;
  const KeyLine& key = LineOf(id, &t);
  // Most keys differ from the name in their first character, which is
  // compared as it stands unless it may begin a pair.
  if (!name.empty() && key.line < key.equals) {
    const Unit first = t[key.line];
    const bool plain =
        !chars.paired() || (Code(first) < 0x80 && Code(name[0]) < 0x80);
    if (plain && !IsBlank(first) &&
        profile_format::Fold(first) != profile_format::Fold(name[0])) {
      return false;
    }
  }
  return chars.SameName(KeyName(key, t), name);
}

template <typename Unit>
typename Document<Unit>::View Document<Unit>::KeyName(const KeyLine& key,
                                                      const Unit* units) const {
  const Characters<Unit> chars{*code_page_};
  const auto name = chars.Trim(units, key.line, key.equals);
  const size_t end = CutAtZero(units, name.first, name.second);
  return View(units + name.first, end - name.first);
}

template <typename Unit>
std::pair<size_t, size_t> Document<Unit>::ValueRange(const KeyLine& key,
                                                     const Unit* units) const {
  const Characters<Unit> chars{*code_page_};
  return chars.Trim(units, key.equals + 1, key.end);
}

template <typename Unit>
size_t Document<Unit>::CutAtZero(const Unit* t, size_t from, size_t to) const {
  if (!has_zero_) return to;
  const Characters<Unit> chars{*code_page_};
  return chars.CutAtZero(t, from, to);
}

template <typename Unit>
bool Document<Unit>::RawValue(View section, View key, const Unit** units,
                              std::pair<size_t, size_t>* range) const {
  const Characters<Unit> chars{*code_page_};
  const uint32_t section_id = FindSection(Trimmed(chars, section));
  if (section_id == kNone) return false;
  const uint32_t key_id = FindKey(section_id, Trimmed(chars, key));
  if (key_id == kNone) return false;
  const KeyLine& line = LineOf(key_id, units);
  if (line.equals == line.end) return false;
  *range = ValueRange(line, *units);
  return true;
}

template <typename Unit>
bool Document<Unit>::Find(View section, View key, View* value) const {
  const Unit* t;
  std::pair<size_t, size_t> range;
  if (!RawValue(section, key, &t, &range)) return false;
  *value = Unquoted(
      *code_page_, View(t + range.first,
                        CutAtZero(t, range.first, range.second) - range.first));
  return true;
}

template <typename Unit>
bool Document<Unit>::Holds(View section, View key, View value) const {
  const Unit* t;
  std::pair<size_t, size_t> range;
  return RawValue(section, key, &t, &range) &&
         View(t + range.first, range.second - range.first) == value;
}

template <typename Unit>
bool Document<Unit>::Plan(View section, View key, View value,
                          TextEdit<Unit>* edit) const {
  const Characters<Unit> chars{*code_page_};
  const View section_name = Trimmed(chars, section);
  const View key_name = Trimmed(chars, key);
  Reset(edit);
  const uint32_t section_id = FindSection(section_name);
  if (section_id == kNone) {
    PlanNewSection(section_name, key_name, value, edit);
    return true;
  }
  const uint32_t key_id = FindKey(section_id, key_name);
  if (key_id == kNone) {
    PlanNewKey(section_id, key_name, value, edit);
    return true;
  }
  return PlanValue(key_id, value, edit);
}

template <typename Unit>
bool Document<Unit>::PlanValue(uint32_t key_id, View value,
                               TextEdit<Unit>* edit) const {
  const Unit* t;
  const KeyLine& line = LineOf(key_id, &t);
  const bool beside = t == side_.data();
  edit->key = key_id;
  bool at_end;
  if (line.equals == line.end) {  // a key without "=": give it one
    edit->position = line.end;
    at_end = !beside && line.end == text_.size();
    AppendKeyLine<Unit>(edit->inserted, View(), value);
    edit->value_begin = 1;
    edit->value_end = edit->inserted.size();
    if (at_end) GiveWayToNewLines(edit);
  } else {
    const auto old = ValueRange(line, t);
    if (View(t + old.first, old.second - old.first) == value) return false;
    edit->position = old.first;
    edit->removed = old.second - old.first;
    edit->inserted.assign(value.data(), value.size());
    edit->value_end = value.size();
    at_end = !beside && old.first == text_.size();
  }
  edit->at = edit->position;
  if (beside) {
    // The line beside the text, changed again.
    edit->kind = TextEdit<Unit>::Kind::kLine;
    edit->at =
        side_lines_[key_id & kAdded ? key_id & ~kAdded : side_of_[key_id]].at;
    edit->position -= line.line;
  } else if (!at_end && edit->removed != edit->inserted.size()) {
    // Another length in the middle: the line goes beside the text.
    edit->kind = TextEdit<Unit>::Kind::kLine;
    edit->position -= line.line;
  }
  return true;
}

// A new key line after the section's last key line, or after its header
// (at the top for the section "").
template <typename Unit>
void Document<Unit>::PlanNewKey(uint32_t section_id, View key_name, View value,
                                TextEdit<Unit>* edit) const {
  const Characters<Unit> chars{*code_page_};
  const Header& at = sections_[section_id];
  edit->section = section_id;
  if (at.added_last != kNone &&
      (at.last_key_end == kNone ||
       at.last_key_end < side_lines_[at.added_last].at)) {
    // After the last key line added beside the text, with its line end.
    const SideLine& last = side_lines_[at.added_last];
    AppendKeyLine(edit->inserted, key_name, value);
    edit->value_begin = key_name.size() + 1;
    edit->value_end = edit->inserted.size();
    edit->inserted.append(side_, last.key.end, last.to - last.key.end);
    edit->kind = TextEdit<Unit>::Kind::kNewLine;
    edit->position = edit->at = last.at;
    return;
  }
  if (at.last_key_end == kNone && section_id == 0) {  // at the top
    AppendKeyLine(edit->inserted, key_name, value);
    edit->value_begin = key_name.size() + 1;
    edit->value_end = edit->inserted.size();
    edit->inserted += line_end_;
    edit->at_top = true;
    if (!text_.empty()) edit->kind = TextEdit<Unit>::Kind::kNewLine;
    return;
  }
  const size_t end =
      at.last_key_end != kNone
          ? at.last_key_end
          : chars.LineEnd(text_.data(), at.name_end, text_.size());
  const size_t next = end + LineEndLength(end);
  if (next == end) {  // the file's last line, without a line end
    edit->position = end;
    edit->inserted = line_end_;
    edit->blanks_at = line_end_.size();
  } else {
    edit->position = next;
  }
  if (edit->position < text_.size()) {
    edit->kind = TextEdit<Unit>::Kind::kNewLine;
  }
  edit->value_begin = edit->blanks_at + key_name.size() + 1;
  AppendKeyLine(edit->inserted, key_name, value);
  edit->value_end = edit->inserted.size();
  if (next != end) edit->inserted.append(text_, end, next - end);
  GiveWayToNewLines(edit);
  edit->at = edit->position;
}

// A new section at the end, with its one key.
template <typename Unit>
void Document<Unit>::PlanNewSection(View section_name, View key_name,
                                    View value, TextEdit<Unit>* edit) const {
  Text& added = edit->inserted;  // empty, its room kept
  if (open_end_) added = line_end_;
  edit->blanks_at = added.size();
  added.push_back(Unit('['));
  added += section_name;
  added.push_back(Unit(']'));
  edit->header_end = added.size();
  added += line_end_;
  edit->value_begin = added.size() + key_name.size() + 1;
  AppendKeyLine(added, key_name, value);
  edit->value_end = added.size();
  if (!open_end_) added += line_end_;
  edit->position = text_.size();
  GiveWayToNewLines(edit);
  edit->at = edit->position;
}

// A lead byte that ends the text alone would take what goes after it (a new
// line end, or the "=" of a key without one) for its trail byte. The
// platform reads it as the character that stands for none (U+30FB in code
// page 932); what goes after it takes its place, after that character.
template <typename Unit>
void Document<Unit>::GiveWayToNewLines(TextEdit<Unit>* edit) const {
  if constexpr (sizeof(Unit) == 1) {
    const Characters<Unit> chars{*code_page_};
    const size_t n = text_.size();
    if (!chars.paired() || edit->position != n || edit->inserted.empty() ||
        chars.LastCharacter(text_.data(), last_line_, n) + 1 != n ||
        !code_page_->IsLead(static_cast<unsigned char>(text_[n - 1]))) {
      return;
    }
    const std::string_view stand_in = code_page_->no_character;
    edit->position = n - 1;
    edit->removed = 1;
    edit->inserted.insert(0, stand_in.data(), stand_in.size());
    edit->value_begin += stand_in.size();
    edit->value_end += stand_in.size();
    edit->blanks_at += stand_in.size();
    if (edit->header_end != 0) edit->header_end += stand_in.size();
  }
}

template <typename Unit>
void Document<Unit>::Reserve(const TextEdit<Unit>& edit) {
  using Kind = typename TextEdit<Unit>::Kind;
  switch (edit.kind) {
    case Kind::kText: {
      const bool append = edit.position == text_.size() && edit.removed == 0;
      const bool same_length =
          edit.key != kNone && edit.removed == edit.inserted.size();
      if (!append && !same_length) Fold();  // the text is read again whole
      RoomFor(text_, edit.inserted.size());
      RoomFor(keys_, 2);
      RoomFor(sections_, 2);
      name_index::Reserve(section_index_, section_index_.count + 2);
      name_index::Reserve(key_index_, key_index_.count + kFewKeys + 2);
      break;
    }
    case Kind::kLine: {
      const Unit* t;
      const KeyLine& line = LineOf(edit.key, &t);
      RoomFor(side_, line.end - line.line + edit.inserted.size() + 2);
      if (t != side_.data()) {
        RoomFor(side_lines_, 1);
        RoomFor(order_, 1);
        if (side_of_.size() < keys_.size()) {
          RoomFor(side_of_, keys_.size() - side_of_.size());
          side_of_.resize(keys_.size(), kNone);
        }
      }
      break;
    }
    case Kind::kNewLine:
      RoomFor(side_, edit.inserted.size());
      RoomFor(side_lines_, 1);
      RoomFor(order_, 1);
      name_index::Reserve(key_index_, key_index_.count + kFewKeys + 2);
      break;
  }
}

template <typename Unit>
void Document<Unit>::Apply(const TextEdit<Unit>& edit) {
  using Kind = typename TextEdit<Unit>::Kind;
  has_zero_ = has_zero_ || HasZero(View(edit.inserted));
  switch (edit.kind) {
    case Kind::kText:
      ApplyToText(edit);
      break;
    case Kind::kLine:
      ApplyToLine(edit);
      break;
    case Kind::kNewLine:
      ApplyNewLine(edit);
      break;
  }
}

template <typename Unit>
void Document<Unit>::ApplyToText(const TextEdit<Unit>& edit) {
  const size_t old_size = text_.size();
  if (edit.position == old_size && edit.removed == 0) {
    text_ += edit.inserted;
    // current_ is the section of the file's last line, which a key on it
    // belongs to and new lines after it continue.
    if (edit.key != kNone) {  // the value of a key on the last line
      KeyLine& key = keys_[edit.key];
      // Blanks may stand before its new "=".
      if (key.equals == key.end) {
        key.equals =
            static_cast<uint32_t>(old_size + edit.inserted.find(Unit('=')));
      }
      key.end = static_cast<uint32_t>(text_.size());
      sections_[current_].last_key_end = static_cast<uint32_t>(text_.size());
      return;
    }
    if (FileAppendedLines(edit, old_size)) return;
    // New lines; when the old last line had no line end, the edit begins
    // with one, and that line reads as it did.
    Parse(open_end_ ? old_size + LineEndLength(old_size) : old_size);
    return;
  }
  text_.replace(edit.position, edit.removed, edit.inserted);
  if (edit.key != kNone && edit.removed == edit.inserted.size()) {
    return;  // the same line, as long as it was
  }
  Reparse();  // folded by Reserve: nothing beside the text
}

template <typename Unit>
bool Document<Unit>::FileAppendedLines(const TextEdit<Unit>& edit,
                                       size_t from) {
  const Characters<Unit> chars{*code_page_};
  // The plain form: after a line end, in a page without pairs (whose lead
  // bytes could take a bracket or a line end for their own), no zero unit
  // anywhere, a key line at the end of the last section or a new section
  // with its key; blanks, if any, before the first line.
  if (chars.paired() || has_zero_ || !line_end_seen_ || open_end_ ||
      edit.at_top || edit.value_begin == 0) {
    return false;
  }
  const Unit* t = text_.data();
  const size_t n = text_.size();
  const size_t equals = from + edit.value_begin - 1;
  const size_t end = from + edit.value_end;
  if (equals >= end || end > n || t[equals] != Unit('=') ||
      LineEndLength(end) != n - end) {
    return false;
  }
  size_t key_line = from;
  Header header{};
  if (edit.header_end != 0) {
    const size_t close = from + edit.header_end - 1;
    size_t open = from;
    while (open < close && IsBlank(t[open])) ++open;
    if (t[open] != Unit('[') || t[close] != Unit(']') ||
        LineEndLength(close + 1) != line_end_.size()) {
      return false;
    }
    key_line = close + 1 + line_end_.size();
    const auto name = chars.Trim(t, open + 1, close);
    header = Header{static_cast<uint32_t>(name.first),
                    static_cast<uint32_t>(name.second),
                    kNone,
                    kNone,
                    0,
                    0,
                    kNone,
                    kNone,
                    0};
  } else if (edit.section != current_ || current_ == kNone) {
    return false;
  }
  // A key line whose name would read as a header, or hold an "=", is
  // left to Parse: the plan refuses such names.
  size_t first = key_line;
  while (first < equals && IsBlank(t[first])) ++first;
  if (first >= equals || t[first] == Unit('[') ||
      std::find(t + first, t + equals, Unit('=')) != t + equals) {
    return false;
  }

  // Filed as Parse files them; the plan found no section or key of their
  // names that would hide them.
  if (edit.header_end != 0) {
    if (current_ != kNone) {
      sections_[current_].next_header = static_cast<uint32_t>(from);
    }
    current_ = static_cast<uint32_t>(sections_.size());
    sections_.push_back(header);
    const View name(t + header.name_begin, header.name_end - header.name_begin);
    Insert(section_index_, chars.Hash(name, 0), current_);
  }
  const KeyLine key{static_cast<uint32_t>(key_line),
                    static_cast<uint32_t>(equals), static_cast<uint32_t>(end)};
  Header& section = sections_[current_];
  section.last_key_end = key.end;
  if (section.key_count == 0) {
    section.first_key = static_cast<uint32_t>(keys_.size());
  }
  keys_.push_back(key);
  ++section.key_count;
  Counted(current_, static_cast<uint32_t>(keys_.size() - 1));
  last_line_ = key_line;
  return true;
}

template <typename Unit>
void Document<Unit>::ApplyToLine(const TextEdit<Unit>& edit) {
  const Unit* t;
  const KeyLine old = LineOf(edit.key, &t);
  uint32_t index = kNone;
  if (edit.key & kAdded) {
    index = edit.key & ~kAdded;
  } else if (t == side_.data()) {
    index = side_of_[edit.key];
  }
  // The line as it was (a new key line with its line end), and as it is.
  const size_t old_to = index != kNone ? side_lines_[index].to : old.end;
  const size_t start = side_.size();
  const size_t cut = old.line + edit.position + edit.removed;
  side_.append(t + old.line, edit.position);
  side_.append(edit.inserted);
  side_.append(t + cut, old_to - cut);
  const size_t grown = edit.inserted.size() - edit.removed;  // may wrap
  KeyLine line;
  line.line = static_cast<uint32_t>(start);
  line.equals = static_cast<uint32_t>(
      old.equals == old.end ? start + edit.position  // its new "="
                            : start + (old.equals - old.line));
  line.end = static_cast<uint32_t>(start + (old.end - old.line) + grown);
  side_growth_ += grown;
  if (index != kNone) {
    side_lines_[index].key = line;
    side_lines_[index].to = static_cast<uint32_t>(side_.size());
    return;
  }
  index = static_cast<uint32_t>(side_lines_.size());
  side_lines_.push_back(SideLine{line, static_cast<uint32_t>(side_.size()),
                                 old.line, old.end - old.line, kNone, kNone});
  side_of_[edit.key] = index;
  if (!order_.empty() && side_lines_[order_.back()].at > old.line) {
    sorted_ = false;
  }
  order_.push_back(index);
}

template <typename Unit>
void Document<Unit>::ApplyNewLine(const TextEdit<Unit>& edit) {
  const size_t start = side_.size();
  side_ += edit.inserted;
  const KeyLine line{static_cast<uint32_t>(start),
                     static_cast<uint32_t>(start + edit.value_begin - 1),
                     static_cast<uint32_t>(start + edit.value_end)};
  const uint32_t index = static_cast<uint32_t>(side_lines_.size());
  side_lines_.push_back(SideLine{line, static_cast<uint32_t>(side_.size()),
                                 static_cast<uint32_t>(edit.position), 0,
                                 edit.section, kNone});
  side_growth_ += edit.inserted.size();
  Header& section = sections_[edit.section];
  if (section.added_last != kNone) {
    side_lines_[section.added_last].next = index;
  } else {
    section.added_first = index;
  }
  section.added_last = index;
  ++section.added_count;
  if (!order_.empty() && side_lines_[order_.back()].at > edit.position) {
    sorted_ = false;
  }
  order_.push_back(index);
  // The file's first line end now is the one this line ends with.
  if (edit.at_top) line_end_seen_ = true;
  Counted(edit.section, index | kAdded);
}

template <typename Unit>
void Document<Unit>::SortSideLines() const {
  if (sorted_) return;
  std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
    const uint32_t at_a = side_lines_[a].at, at_b = side_lines_[b].at;
    return at_a != at_b ? at_a < at_b : a < b;
  });
  sorted_ = true;
}

template <typename Unit>
bool Document<Unit>::PlanNeedsFold() const {
  const Characters<Unit> chars{*code_page_};
  return !side_lines_.empty() && open_end_ && chars.paired();
}

template <typename Unit>
void Document<Unit>::Fold() {
  if (side_lines_.empty()) return;
  Text folded;
  // The room the text had to grow into stays.
  folded.reserve(size() + (text_.capacity() - text_.size()));
  EachPiece(
      [&](const Unit* units, size_t count) { folded.append(units, count); });
  // Reading it again allocates nothing: room for the keys it gains.
  size_t new_keys = 0;
  for (const SideLine& s : side_lines_) new_keys += s.removed == 0;
  keys_.reserve(keys_.size() + new_keys + 1);
  name_index::Reserve(key_index_, keys_.size() + new_keys + 1);
  text_.swap(folded);
  side_.clear();
  side_lines_.clear();
  side_of_.clear();
  order_.clear();
  sorted_ = true;
  side_growth_ = 0;
  Reparse();
}

template class Document<char>;
template class Document<char16_t>;
template std::string_view Unquoted<char>(const CodePage&, std::string_view);
template std::u16string_view Unquoted<char16_t>(const CodePage&,
                                                std::u16string_view);
template bool ReadsBack<char>(const CodePage&, View<char>, View<char>,
                              View<char>);

}  // namespace profile_format
