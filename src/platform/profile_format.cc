// A settings file as the platform reads it: see profile_format.h.
#include "platform/profile_format.h"

#include <string.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "platform/profile_document.h"

namespace profile_format {
namespace {

using text_encoding::CodePage;

bool StartsWith(const std::string& bytes, const char* mark, size_t length) {
  return bytes.size() >= length && memcmp(bytes.data(), mark, length) == 0;
}

bool StartsWithMark(const std::string& bytes) {
  return StartsWith(bytes, "\xFF\xFE", 2) || StartsWith(bytes, "\xFE\xFF", 2) ||
         StartsWith(bytes, "\xEF\xBB\xBF", 3);
}

// Text a caller gives, as the platform takes it: a lead byte that ends it
// alone dropped, each character through UTF-16 and back.
std::string_view Given(const CodePage& code_page, std::string_view text,
                       std::string* storage) {
  return text_encoding::ThroughUtf16(code_page, text,
                                     text_encoding::Origin::kCaller, storage);
}

bool IsBlankOrLineBreak(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1A';
}

// A section or key name a caller gives: as Given, without the blanks and
// line breaks around it (tab to CR, 0x1A and space: the platform takes the
// name "s\r" for "s").
std::string_view GivenName(const CodePage& code_page, std::string_view text,
                           std::string* storage) {
  text = Given(code_page, text, storage);
  size_t begin = 0;
  while (begin < text.size() && IsBlankOrLineBreak(text[begin])) ++begin;
  size_t end = text.size();
  if (!code_page.double_byte) {
    while (end > begin && IsBlankOrLineBreak(text[end - 1])) --end;
    return text.substr(begin, end - begin);
  }
  // A blank can be the second byte of a pair: walk forward.
  end = begin;
  for (size_t i = begin; i < text.size();) {
    const size_t length =
        code_page.CharacterLength(text.data(), i, text.size());
    if (length == 2 || !IsBlankOrLineBreak(text[i])) end = i + length;
    i += length;
  }
  return text.substr(begin, end - begin);
}

// How a document's units lie in the file: after its mark, and for UTF-16
// low byte first, or high byte first (big_endian); `ansi` without a mark.
struct Layout {
  size_t mark;
  bool big_endian;
  bool ansi;
};

template <typename Unit>
void AssignBytes(std::basic_string_view<Unit> units, bool big_endian,
                 std::string* bytes) {
  bytes->assign(reinterpret_cast<const char*>(units.data()),
                units.size() * sizeof(Unit));
  if (big_endian) {
    for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
      std::swap((*bytes)[i], (*bytes)[i + 1]);
    }
  }
}

// An edit as a new one, every field as Edit and BytePatch declare it, the
// room of its texts kept for the next.
void Reset(Edit* edit) {
  byte_patch::BytePatch& bytes = edit->bytes;
  bytes.offset = 0;
  bytes.removed = 0;
  bytes.inserted.clear();
  bytes.no_cut_begin = 0;
  bytes.no_cut_end = 0;
  bytes.pad_at = 0;
  bytes.pad.clear();
  edit->in_middle = false;
  Reset(&edit->narrow);
  Reset(&edit->wide);
}

// The units of bytes, with room for `room` bytes more; an odd last byte is
// a unit of its own, as the platform reads it.
template <typename Unit>
std::basic_string<Unit> Units(std::string_view bytes, bool big_endian,
                              size_t room = 0) {
  if constexpr (sizeof(Unit) == 1) {
    (void)big_endian, (void)room;
    return std::basic_string<Unit>(bytes);
  }
  std::basic_string<Unit> units;
  units.reserve((bytes.size() + room) / sizeof(Unit) + 1);
  for (size_t i = 0; i < bytes.size(); i += sizeof(Unit)) {
    unsigned unit = static_cast<unsigned char>(bytes[i]);
    if (sizeof(Unit) == 2 && i + 1 < bytes.size()) {
      const unsigned next = static_cast<unsigned char>(bytes[i + 1]);
      unit = big_endian ? unit << 8 | next : next << 8 | unit;
    }
    units.push_back(static_cast<Unit>(unit));
  }
  return units;
}

// The document's own edit in an Edit, in its units.
TextEdit<char>& Planned(Edit& edit, char) { return edit.narrow; }
TextEdit<char16_t>& Planned(Edit& edit, char16_t) { return edit.wide; }
const TextEdit<char>& Planned(const Edit& edit, char) { return edit.narrow; }
const TextEdit<char16_t>& Planned(const Edit& edit, char16_t) {
  return edit.wide;
}

template <typename Unit>
Image::Plan PrepareIn(const Document<Unit>& document, Layout layout,
                      std::basic_string_view<Unit> section,
                      std::basic_string_view<Unit> key,
                      std::basic_string_view<Unit> value, Edit* edit) {
  TextEdit<Unit>& text_edit = Planned(*edit, Unit());
  if (!document.Plan(section, key, value, &text_edit)) {
    return Image::Plan::kHolds;
  }
  if constexpr (sizeof(Unit) == 1) {
    // A key at the top that begins like a byte-order mark would make an
    // ANSI file read as UTF-8 or UTF-16.
    const bool at_top =
        text_edit.at_top ||
        (text_edit.kind == TextEdit<Unit>::Kind::kText && text_edit.at == 0);
    if (layout.ansi && at_top && StartsWithMark(text_edit.inserted)) {
      return Image::Plan::kRefused;
    }
  }
  constexpr size_t kUnit = sizeof(Unit);
  edit->in_middle = text_edit.kind != TextEdit<Unit>::Kind::kText;
  byte_patch::BytePatch& bytes = edit->bytes;
  bytes.offset = layout.mark + text_edit.at * kUnit;
  bytes.removed = text_edit.removed * kUnit;
  AssignBytes<Unit>(text_edit.inserted, layout.big_endian, &bytes.inserted);
  bytes.no_cut_begin = (text_edit.header_end != 0 ? text_edit.header_end
                                                  : text_edit.value_begin) *
                       kUnit;
  bytes.no_cut_end = text_edit.value_end * kUnit;
  bytes.pad_at = text_edit.blanks_at * kUnit;
  const Unit blank = Unit(' ');
  AssignBytes<Unit>(std::basic_string_view<Unit>(&blank, 1), layout.big_endian,
                    &bytes.pad);
  return Image::Plan::kChange;
}

// The planned edit, with `blanks` pads gone in at its blanks_at. Whatever
// needs memory is had before the document changes.
template <typename Unit>
void ApplyIn(Document<Unit>& document, const Edit& edit, size_t blanks) {
  const TextEdit<Unit>& planned = Planned(edit, Unit());
  if (blanks == 0) {
    document.Reserve(planned);
    document.Apply(planned);
    return;
  }
  TextEdit<Unit> padded = planned;
  padded.inserted.insert(padded.blanks_at, blanks, Unit(' '));
  // What lies after the blanks moves with it.
  for (size_t* place :
       {&padded.value_begin, &padded.value_end, &padded.header_end}) {
    if (*place != 0 && *place >= padded.blanks_at) *place += blanks;
  }
  document.Reserve(padded);
  document.Apply(padded);
}

// ANSI text in the file's encoding, and back: UTF-8 in bytes, UTF-16 in
// char16_t.
bool Encode(const CodePage& code_page, std::string_view ansi,
            std::string* utf8) {
  return text_encoding::AnsiToUtf8(code_page, ansi, utf8);
}
bool Encode(const CodePage& code_page, std::string_view ansi,
            std::u16string* utf16) {
  return text_encoding::AnsiToUtf16(code_page, ansi, utf16);
}
bool Decode(const CodePage& code_page, std::string_view utf8,
            std::string* ansi) {
  return text_encoding::Utf8ToAnsi(code_page, utf8, ansi);
}
bool Decode(const CodePage& code_page, std::u16string_view utf16,
            std::string* ansi) {
  return text_encoding::Utf16ToAnsi(code_page, utf16, ansi);
}

// The section and key a caller names, as the platform takes them
// (GivenName); each view lies in the caller's text or in the storage beside
// it.
struct Names {
  Names(const CodePage& code_page, std::string_view section_text,
        std::string_view key_text)
      : section(GivenName(code_page, section_text, &storage[0])),
        key(GivenName(code_page, key_text, &storage[1])) {}
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;

  std::string storage[2];
  std::string_view section, key;
};

// act(section, key, value) in the units of a document of UTF-8 or UTF-16;
// `refused` where any of them has no such form.
template <typename Unit, typename Result, typename Act>
Result InUnits(const CodePage& code_page, const Names& names,
               std::string_view value, Result refused, Act act) {
  std::basic_string<Unit> s, k, v;
  if (!Encode(code_page, names.section, &s) ||
      !Encode(code_page, names.key, &k) || !Encode(code_page, value, &v)) {
    return refused;
  }
  return act(std::basic_string_view<Unit>(s), std::basic_string_view<Unit>(k),
             std::basic_string_view<Unit>(v));
}

}  // namespace

std::string_view DefaultText(const CodePage& code_page, std::string_view text,
                             bool unquoted, std::string* storage) {
  text = Given(code_page, text, storage);
  while (text.size() > 1 && text.back() == ' ') text.remove_suffix(1);
  return unquoted ? Unquoted(code_page, text) : text;
}

Image::Image(const CodePage& code_page, std::string bytes)
    : code_page_(&code_page) {
  const bool little = StartsWith(bytes, "\xFF\xFE", 2);
  if (little || StartsWith(bytes, "\xFE\xFF", 2)) {
    encoding_ = Encoding::kUtf16;
    big_endian_ = !little;
    mark_ = bytes.substr(0, 2);
    std::u16string text =
        Units<char16_t>(std::string_view(bytes).substr(2), big_endian_,
                        bytes.capacity() - bytes.size());
    std::string().swap(bytes);
    wide_.reset(new Document<char16_t>(CodePage::Of(1252), std::move(text)));
    return;
  }
  const CodePage* split_by = code_page_;
  if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
    encoding_ = Encoding::kUtf8;
    mark_ = bytes.substr(0, 3);
    bytes.erase(0, 3);
    split_by = &CodePage::Of(1252);  // no pairs in UTF-8
  }
  narrow_.reset(new Document<char>(*split_by, std::move(bytes)));
}

Image::~Image() = default;

std::string Image::Bytes() const {
  std::string bytes;
  bytes.reserve(ByteSize());
  Stream(
      [](void* into, const char* piece, size_t length) {
        static_cast<std::string*>(into)->append(piece, length);
        return true;
      },
      &bytes);
  return bytes;
}

byte_patch::Content Image::Content() const {
  byte_patch::Content content;
  content.size = ByteSize();
  content.source = this;
  content.each = [](const void* source, byte_patch::Content::Take take,
                    void* into) {
    return static_cast<const Image*>(source)->Stream(take, into);
  };
  return content;
}

bool Image::Stream(byte_patch::Content::Take take, void* into) const {
  if (!mark_.empty() && !take(into, mark_.data(), mark_.size())) return false;
  bool taken = true;
  if (narrow_) {
    narrow_->EachPiece([&](const char* units, size_t count) {
      taken = taken && take(into, units, count);
    });
    return taken;
  }
  // UTF-16 in the file's byte order, a chunk at a time.
  char chunk[4096];
  size_t used = 0;
  wide_->EachPiece([&](const char16_t* units, size_t count) {
    for (size_t i = 0; i < count && taken; ++i) {
      const unsigned unit = units[i];
      chunk[used++] = static_cast<char>(big_endian_ ? unit >> 8 : unit);
      chunk[used++] = static_cast<char>(big_endian_ ? unit : unit >> 8);
      if (used == sizeof chunk) {
        taken = take(into, chunk, used);
        used = 0;
      }
    }
  });
  return taken && (used == 0 || take(into, chunk, used));
}

bool Image::Read(std::string_view section_text, std::string_view key_text,
                 std::string* storage, std::string_view* value) const {
  const Names names(*code_page_, section_text, key_text);
  const auto find = [&](const auto& document) {
    using View = typename std::decay_t<decltype(document)>::View;
    return InUnits<typename View::value_type>(
        *code_page_, names, {}, false, [&](View section, View key, View) {
          View found;
          return document.Find(section, key, &found) &&
                 Decode(*code_page_, found, storage);
        });
  };
  switch (encoding_) {
    case Encoding::kAnsi:
      if (!narrow_->Find(names.section, names.key, value)) return false;
      // A pair that names no character reads as the stand-in.
      *value = text_encoding::ThroughUtf16(
          *code_page_, *value, text_encoding::Origin::kFile, storage);
      return true;
    case Encoding::kUtf8:
      if (!find(*narrow_)) return false;
      break;
    case Encoding::kUtf16:
      if (!find(*wide_)) return false;
      break;
  }
  *value = *storage;
  return true;
}

bool Image::Holds(std::string_view section_text, std::string_view key_text,
                  std::string_view value_text) const {
  const Names names(*code_page_, section_text, key_text);
  std::string value_storage;
  const std::string_view value_given =
      Given(*code_page_, value_text, &value_storage);
  const auto holds = [&](const auto& document) {
    using View = typename std::decay_t<decltype(document)>::View;
    return InUnits<typename View::value_type>(
        *code_page_, names, value_given, false,
        [&](View section, View key, View value) {
          return document.Holds(section, key, value);
        });
  };
  switch (encoding_) {
    case Encoding::kAnsi:
      return narrow_->Holds(names.section, names.key, value_given);
    case Encoding::kUtf8:
      return holds(*narrow_);
    case Encoding::kUtf16:
      return holds(*wide_);
  }
  return false;
}

Image::Plan Image::Prepare(std::string_view section_text,
                           std::string_view key_text,
                           std::string_view value_text, Edit* edit) {
  // A plan at the end of a double-byte text needs its last character as it
  // reads.
  if (narrow_ && narrow_->PlanNeedsFold()) narrow_->Fold();
  const Names names(*code_page_, section_text, key_text);
  std::string value_storage;
  const std::string_view value_given =
      Given(*code_page_, value_text, &value_storage);
  Reset(edit);
  const auto prepare = [&](const auto& document, Layout layout) {
    using View = typename std::decay_t<decltype(document)>::View;
    return InUnits<typename View::value_type>(
        *code_page_, names, value_given, Plan::kRefused,
        [&](View section, View key, View value) {
          return PrepareIn(document, layout, section, key, value, edit);
        });
  };
  Plan plan = Plan::kRefused;
  switch (encoding_) {
    case Encoding::kAnsi:
      plan = PrepareIn(*narrow_, Layout{0, false, true}, names.section,
                       names.key, value_given, edit);
      break;
    case Encoding::kUtf8:
      plan = prepare(*narrow_, Layout{mark_.size(), false, false});
      break;
    case Encoding::kUtf16:
      plan = prepare(*wide_, Layout{mark_.size(), big_endian_, false});
      break;
  }
  // Asked only of a change: a key found holding the value already reads it
  // back (no name or value in a file holds a line break, no name an "=",
  // and a line that would read as a header holds no key).
  if (plan == Plan::kChange &&
      !ReadsBack(*code_page_, names.section, names.key, value_given)) {
    Reset(edit);
    return Plan::kRefused;
  }
  return plan;
}

void Image::Apply(const Edit& edit, size_t blanks) {
  if (wide_) {
    ApplyIn(*wide_, edit, blanks);
  } else {
    ApplyIn(*narrow_, edit, blanks);
  }
}

bool Image::Folded() const {
  return wide_ ? wide_->Folded() : narrow_->Folded();
}

void Image::Fold() {
  if (wide_) {
    wide_->Fold();
  } else {
    narrow_->Fold();
  }
}

size_t Image::ByteSize() const {
  return mark_.size() + (wide_ ? wide_->size() * 2 : narrow_->size());
}

std::string Image::LastBytes(size_t count) const {
  if (!wide_) {
    const std::string& text = narrow_->text();
    if (count <= text.size()) return text.substr(text.size() - count);
    return (mark_ + text).substr(0, count);
  }
  const std::u16string& text = wide_->text();
  const size_t units = std::min(text.size(), count / 2 + 1);
  std::string last;
  AssignBytes<char16_t>(std::u16string_view(text).substr(text.size() - units),
                        big_endian_, &last);
  const std::string bytes = mark_ + last;
  return bytes.substr(bytes.size() - std::min(count, bytes.size()));
}

size_t Image::CompleteLines(std::string_view bytes) const {
  const size_t unit = wide_ ? 2 : 1;
  for (size_t end = bytes.size() / unit * unit; end >= unit; end -= unit) {
    const std::u16string last =
        wide_ ? Units<char16_t>(bytes.substr(end - unit, unit), big_endian_)
              : std::u16string(1, static_cast<unsigned char>(bytes[end - 1]));
    // A CR at the end may yet be followed by its LF.
    if (last[0] == u'\n' || (last[0] == u'\r' && end < bytes.size())) {
      return end;
    }
  }
  return 0;
}

bool Image::TakeAppended(std::string_view bytes) {
  if (!Folded()) return false;
  if (wide_) {
    if (!wide_->EndsWithLineEnd() || bytes.size() % 2 != 0) return false;
    TextEdit<char16_t> edit;
    edit.position = wide_->text().size();
    edit.inserted = Units<char16_t>(bytes, big_endian_);
    wide_->Reserve(edit);
    wide_->Apply(edit);
    return true;
  }
  if (!narrow_->EndsWithLineEnd()) return false;
  TextEdit<char> edit;
  edit.position = narrow_->text().size();
  edit.inserted.assign(bytes.data(), bytes.size());
  narrow_->Reserve(edit);
  narrow_->Apply(edit);
  return true;
}

}  // namespace profile_format
