// A settings file as the platform reads it, and the edit that sets one value
// in it. Pure: the file's bytes in, values and edits out; no file is
// touched, nothing is held between calls, no clock.
//
// Reading (each rule measured against the platform's own functions):
//  - A file that starts with FF FE is UTF-16 (low byte first; FE FF, high
//    byte first), one with EF BB BF is UTF-8; any other is ANSI text. Names
//    are matched, and values read, in the file's encoding; names and values
//    come and go in the ANSI code page. An odd last byte of a UTF-16 file is
//    a character of its own (U+0000 to U+00FF).
//  - Lines end at CR LF, LF or a lone CR; the last line needs no line end.
//  - Blanks are space, tab, VT, FF and 0x1A; blanks around section names,
//    keys and values do not count. Around the names a caller gives, neither
//    do CR and LF ("s\r" names the section "s"). A name or value ends at a
//    zero byte in it.
//  - A line whose first non-blank character is "[" and which holds a "]"
//    after it is a header. Its section is named by the text up to the last
//    "]" of the line; text after that "]" does not count. "[a]]" opens "a]".
//  - Every other line that is not blank is a key line: its key is the text
//    before the first "=", its value the text after it. A line without "="
//    is a key without a value: it reads as missing, and it hides later lines
//    of its name. There are no comments: ";x=1" is the key ";x".
//  - Key lines before the first header belong to the section named "".
//  - Of duplicate sections the first counts (so "[]" opens nothing that is
//    read), and of duplicate keys in it the first.
//  - A value enclosed in one matching pair of double or single quotes reads
//    without them.
//  - Names match without regard to ASCII letter case, and only that.
//  - In a double-byte code page ANSI text is taken as characters first (see
//    text_encoding.h): a trail byte is never a "]", "=", blank or letter.
//    Names match, and values read, as the platform's UTF-16 holds them: a
//    pair that names no character is the page's stand-in (U+30FB under
//    932), and matches any other such pair; so is a lead byte that ends the
//    file. A lead byte that ends a text a caller gives alone is dropped.
//
// Writing keeps every byte it has no reason to change: a new value replaces
// the old one on its line; a key without "=" gets "=value" at its line's end;
// a missing key goes after the last key line of its section (after the
// header when it has none; at the top for the section ""); a missing section
// goes at the end. New lines take the line end of the line they follow, or
// the file's first line end (CR LF in a file without one); a file that does
// not end with a line end still does not afterwards. Written text is
// converted to the file's encoding, so a UTF-8 file stays UTF-8; in ANSI it
// is written as the platform takes it (a pair that names no character as
// the stand-in).
//
// The rule of refused writes, stated here alone: a write is refused when it
// would not read back as itself, that is a line break in a name or value,
// "=" in the key, a key line that would read as a header ("[x" and a "]"
// after it), a key at the top of a file that begins like a byte-order mark;
// and when the conversion to the file's encoding cannot be set up. (A
// write into a UTF-16 file of an odd length makes its odd byte the whole unit
// it reads as.)
#ifndef QUILLMOOR_PLATFORM_PROFILE_FORMAT_H_
#define QUILLMOOR_PLATFORM_PROFILE_FORMAT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_patch.h"
#include "platform/profile_document.h"
#include "platform/text_encoding.h"

namespace profile_format {

enum class Encoding { kAnsi, kUtf8, kUtf16 };

// The bytes that set one value: the written value is the range a cut must
// not fall into, right after its "=" (a prefix that ends there holds the key
// with part of its value); the pad is a blank, and Apply is told how many
// went in.
struct Edit {
  byte_patch::BytePatch bytes;
  // An edit in the middle of the file (a value of another length, a key
  // added to a section that is not the last), which the image keeps beside
  // its text until Fold: `bytes` then gives where the file first changes
  // (offset) and by how much it grows (inserted less removed), not the
  // bytes in their place.
  bool in_middle = false;
  // The document's own edit, in its units (bytes for ANSI and UTF-8 text,
  // char16_t for UTF-16), with its note of the line it sets: Apply takes it
  // as planned, decoding no bytes.
  TextEdit<char> narrow;
  TextEdit<char16_t> wide;
};

// The default text as the platform reads it: taken as a name or value is
// (see above), trailing spaces dropped (all but a first one), then, where
// `unquoted`, one pair of enclosing quotes. *storage holds it where it
// changed.
std::string_view DefaultText(const text_encoding::CodePage& code_page,
                             std::string_view text, bool unquoted,
                             std::string* storage);

class Image {
 public:
  // `code_page` is the ANSI code page of the names and values to come.
  Image(const text_encoding::CodePage& code_page, std::string bytes);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Every byte of the file, every edit taken.
  std::string Bytes() const;
  // The same, piece by piece, allocating nothing.
  byte_patch::Content Content() const;
  // How many bytes the file has.
  size_t ByteSize() const;
  // The last `count` bytes (fewer in a shorter file) of a folded image.
  std::string LastBytes(size_t count) const;

  // The value of key in section, in the ANSI code page: *value views the
  // file's own text or *storage. False when the file holds none.
  bool Read(std::string_view section, std::string_view key,
            std::string* storage, std::string_view* value) const;

  // Whether the file holds exactly key=value in section already, as
  // Prepare's kHolds; cheaper, for it plans no edit.
  bool Holds(std::string_view section, std::string_view key,
             std::string_view value) const;

  enum class Plan { kChange, kHolds, kRefused };
  // The edit that sets key=value in section; kHolds when the file holds
  // exactly that already, kRefused (see above) when it may not be written.
  // *edit is made anew, its texts' room kept: one Edit serves many writes.
  // May Fold first (and throw std::bad_alloc there, the image as it was).
  Plan Prepare(std::string_view section, std::string_view key,
               std::string_view value, Edit* edit);

  // Takes an edit that Prepare made of this image, with `blanks` pads gone
  // in at its pad_at: the image then reads as the file will. An edit in
  // the middle takes time independent of the file's size. May throw
  // std::bad_alloc, with the image as it was.
  void Apply(const Edit& edit, size_t blanks);

  // Whether no edit in the middle is kept beside the text since the last
  // Fold, which writes them into it (once for any number of them; may
  // throw std::bad_alloc, with the image as it was).
  bool Folded() const;
  void Fold();

  // Takes bytes that another program appended to the file, into a folded
  // image. False, with the image as it was, when they could join its last
  // line (or split a UTF-16 unit): the file must then be read afresh.
  bool TakeAppended(std::string_view bytes);
  // How many of bytes, appended to the file, make complete lines.
  size_t CompleteLines(std::string_view bytes) const;

 private:
  bool Stream(byte_patch::Content::Take take, void* into) const;

  const text_encoding::CodePage* code_page_;
  Encoding encoding_ = Encoding::kAnsi;
  std::string mark_;                          // the byte-order mark
  bool big_endian_ = false;                   // UTF-16, high byte first
  std::unique_ptr<Document<char>> narrow_;    // ANSI and UTF-8
  std::unique_ptr<Document<char16_t>> wide_;  // UTF-16
};

}  // namespace profile_format

#endif  // QUILLMOOR_PLATFORM_PROFILE_FORMAT_H_
