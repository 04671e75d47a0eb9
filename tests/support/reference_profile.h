// A deliberately plain reader of settings-file bytes, written from the read
// rules alone, to check the engine and the platform against: no cache, no
// cleverness. Like the platform, it turns the whole file into UTF-16 first
// and works on that:
//
//  - FF FE at the start: UTF-16 (FE FF: high byte first; an odd last byte
//    is a character); EF BB BF: UTF-8 (a sequence that is no UTF-8 is one
//    U+FFFD); else text in the ANSI code page;
//  - a name or value ends at a zero character (after its blanks are
//    dropped);
//  - lines end at CR LF, LF or a lone CR; the last needs no line end;
//  - blanks (space, tab, VT, FF, 0x1A) around names and values do not count,
//    nor do CR and LF around the names asked for;
//  - a line whose first non-blank character is "[" and which holds a "]"
//    opens the section named up to the last "]"; every other line that is
//    not blank is a key line, split at its first "=", a key without value
//    when it has none; there are no comments;
//  - lines before the first header are in the section "";
//  - names match without regard to ASCII letter case;
//  - of duplicate sections the first counts, of duplicate keys the first;
//  - one matching pair of enclosing double or single quotes is dropped;
//  - values come out in the ANSI code page.
// The conversions between the ANSI code page (GetACP's) and UTF-16 are the
// build's own: the platform's on Windows, our layer's elsewhere (held
// against the platform's in tests/platform/text_encoding_test.cc).
#ifndef QUILLMOOR_TESTS_SUPPORT_REFERENCE_PROFILE_H_
#define QUILLMOOR_TESTS_SUPPORT_REFERENCE_PROFILE_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/text_encoding.h"
#endif

namespace reference {

using Text = std::u16string;

// ---- the ANSI code page and UTF-8
// ---------------------------------------------

// ANSI text in UTF-16: text a caller gives (a name, a value), whose lead
// byte ending it alone is dropped; or, from_file, a file's text, where that
// lead byte is a character.
inline Text FromAnsi(const std::string& ansi, bool from_file = false) {
#ifdef _WIN32
  std::string text = ansi;
  if (!from_file) {
    size_t i = 0;
    while (i < text.size()) {
      const bool lead = IsDBCSLeadByte(static_cast<BYTE>(text[i]));
      if (lead && i + 1 == text.size()) text.pop_back();
      i += lead && i + 1 < text.size() && text[i + 1] != '\0' ? 2 : 1;
    }
  }
  if (text.empty()) return Text();
  Text out(text.size(), u'\0');
  const int n = MultiByteToWideChar(
      CP_ACP, 0, text.data(), static_cast<int>(text.size()),
      reinterpret_cast<wchar_t*>(&out[0]), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
#else
  Text out;
  text_encoding::AnsiToUtf16(text_encoding::CodePage::Of(GetACP()), ansi, &out,
                             from_file ? text_encoding::Origin::kFile
                                       : text_encoding::Origin::kCaller);
  return out;
#endif
}

inline std::string ToAnsi(const Text& text) {
#ifdef _WIN32
  if (text.empty()) return std::string();
  std::string out(text.size() * 2, '\0');
  const int n = WideCharToMultiByte(
      CP_ACP, 0, reinterpret_cast<const wchar_t*>(text.data()),
      static_cast<int>(text.size()), &out[0], static_cast<int>(out.size()),
      nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
#else
  std::string out;
  text_encoding::Utf16ToAnsi(text_encoding::CodePage::Of(GetACP()), text, &out);
  return out;
#endif
}

// The second byte's range for each lead byte; a sequence cut short or out
// of that range is one U+FFFD, as the platform reads it.
inline Text FromUtf8(const std::string& bytes) {
  Text out;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i++]);
    if (lead < 0x80) {
      out += lead;
      continue;
    }
    int more = 0;
    unsigned low = 0x80, high = 0xBF;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) more = 1, code = lead & 0x1F;
    if (lead >= 0xE0 && lead <= 0xEF) more = 2, code = lead & 0x0F;
    if (lead >= 0xF0 && lead <= 0xF4) more = 3, code = lead & 0x07;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    bool whole = more > 0;
    for (int k = 0; k < more; ++k) {
      const unsigned char next =
          i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
      if ((next & 0xC0) != 0x80) {
        whole = false;
        break;
      }
      ++i;
      if (k == 0 && (next < low || next > high)) {
        whole = false;
        break;
      }
      code = code << 6 | (next & 0x3F);
    }
    if (!whole) {
      out += char16_t(0xFFFD);
    } else if (code >= 0x10000) {
      out += char16_t(0xD800 + ((code - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += char16_t(code);
    }
  }
  return out;
}

inline bool IsUtf16(const std::string& file) {
  return file.compare(0, 2, "\xFF\xFE") == 0;
}

// The whole file as UTF-16, its mark dropped; an odd last byte of a UTF-16
// file is a character of its own.
inline Text Decode(const std::string& file) {
  const bool big_endian = file.compare(0, 2, "\xFE\xFF") == 0;
  if (IsUtf16(file) || big_endian) {
    Text out;
    for (size_t i = 2; i < file.size(); i += 2) {
      const unsigned first = static_cast<unsigned char>(file[i]);
      const unsigned second =
          i + 1 < file.size() ? static_cast<unsigned char>(file[i + 1]) : 0;
      out += char16_t(i + 1 == file.size() ? first
                      : big_endian         ? first << 8 | second
                                           : second << 8 | first);
    }
    return out;
  }
  if (file.compare(0, 3, "\xEF\xBB\xBF") == 0) return FromUtf8(file.substr(3));
  return FromAnsi(file, /*from_file=*/true);
}

// ---- lines
// ----------------------------------------------------------------------

inline bool IsBlank(char16_t c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == 0x1A;
}

inline Text Trim(const Text& s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

inline Text Folded(Text name) {
  for (char16_t& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
  }
  return name;
}

// A name or value ends at a zero character, after its blanks are dropped.
inline Text Cut(const Text& s) { return s.substr(0, s.find(char16_t(0))); }

// A name a caller gives, as the platform takes it: without blanks, CR and LF
// around it.
inline Text GivenName(const std::string& ansi) {
  const Text name = FromAnsi(ansi);
  const auto skipped = [](char16_t c) {
    return IsBlank(c) || c == '\r' || c == '\n';
  };
  size_t begin = 0, end = name.size();
  while (begin < end && skipped(name[begin])) ++begin;
  while (end > begin && skipped(name[end - 1])) --end;
  return name.substr(begin, end - begin);
}

// A name asked for, as the reader files it.
inline Text Name(const std::string& ansi) { return Folded(GivenName(ansi)); }

inline Text Unquote(const Text& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

inline std::vector<Text> Lines(const Text& text) {
  std::vector<Text> lines;
  Text line;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

struct Line {
  enum Kind { kHeader, kKey, kBlank } kind;
  Text name;       // the section's or the key's, blanks dropped
  bool has_value;  // a key line holding "="
  Text value;      // blanks dropped, quotes not yet
};

inline Line Classify(const Text& raw) {
  const Text t = Trim(raw);
  if (t.empty()) return {Line::kBlank, Text(), false, Text()};
  const size_t close = t.rfind(u']');
  if (t[0] == '[' && close != Text::npos && close > 0) {
    return {Line::kHeader, Cut(Trim(t.substr(1, close - 1))), false, Text()};
  }
  const size_t eq = t.find(u'=');
  if (eq == Text::npos) return {Line::kKey, Cut(t), false, Text()};
  return {Line::kKey, Cut(Trim(t.substr(0, eq))), true,
          Cut(Trim(t.substr(eq + 1)))};
}

// Every key line of the first section of each name, in the order of the
// file, by folded section name.
struct Section {
  std::vector<Line> keys;
};

inline std::map<Text, Section> Sections(const std::string& file) {
  std::map<Text, Section> sections;
  sections[Text()];
  Section* current = &sections[Text()];
  std::set<Text> seen = {Text()};
  for (const Text& raw : Lines(Decode(file))) {
    const Line line = Classify(raw);
    if (line.kind == Line::kHeader) {
      const Text name = Folded(line.name);
      current = seen.insert(name).second ? &sections[name] : nullptr;
    } else if (line.kind == Line::kKey && current != nullptr) {
      current->keys.push_back(line);
    }
  }
  return sections;
}

// True and the value, in the ANSI code page, when the file holds the section,
// the section the key, and the key a value.
inline bool Read(const std::string& file, const std::string& section,
                 const std::string& key, std::string* value) {
  const auto sections = Sections(file);
  const auto found = sections.find(Name(section));
  if (found == sections.end()) return false;
  const Text wanted = Name(key);
  for (const Line& line : found->second.keys) {
    if (Folded(line.name) != wanted) continue;
    if (!line.has_value) return false;
    *value = ToAnsi(Unquote(line.value));
    return true;
  }
  return false;
}

// Whether the value read back is in quotes in the file (which the
// platform reads one byte short at one capacity).
inline bool Quoted(const std::string& file, const std::string& section,
                   const std::string& key) {
  const auto sections = Sections(file);
  const auto found = sections.find(Name(section));
  if (found == sections.end()) return false;
  const Text wanted = Name(key);
  for (const Line& line : found->second.keys) {
    if (Folded(line.name) == wanted) {
      return line.has_value && Unquote(line.value) != line.value;
    }
  }
  return false;
}

// Every value the file holds, in the ANSI code page, by its section's and key's
// folded names.
using Values = std::map<std::pair<Text, Text>, std::string>;
inline Values All(const std::string& file) {
  Values values;
  for (const auto& section : Sections(file)) {
    std::set<Text> seen;
    for (const Line& line : section.second.keys) {
      const Text key = Folded(line.name);
      if (!seen.insert(key).second || !line.has_value) continue;
      values[{section.first, key}] = ToAnsi(Unquote(line.value));
    }
  }
  return values;
}

// Every section and key name the file mentions, in the ANSI code page.
inline void Names(const std::string& file, std::vector<std::string>* sections,
                  std::vector<std::string>* keys) {
  for (const Text& raw : Lines(Decode(file))) {
    const Line line = Classify(raw);
    if (line.kind == Line::kHeader) sections->push_back(ToAnsi(line.name));
    if (line.kind == Line::kKey) keys->push_back(ToAnsi(line.name));
  }
}

}  // namespace reference

#endif  // QUILLMOOR_TESTS_SUPPORT_REFERENCE_PROFILE_H_
