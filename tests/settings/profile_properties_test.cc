// Random settings files and random reads and writes, run through whichever
// settings-file functions the build has (ours, or the platform's under Wine):
//
//  - RandomFilesReadAndWriteAsThePlainReaderSays: every read agrees with the
//    plain reader of support/reference_profile.h, and a write changes the
//    value written and no other. Both builds see the same files and
//    operations. Ours writes what it saw and did to a transcript, one for
//    each code page (QUILLMOOR_PROPERTY_TRANSCRIPT-<page>.txt, set by the
//    build).
//  - OurFilesReadAlikeThroughThePlatform (Windows): the same operations, run
//    on the files that our engine wrote, through the platform: every read
//    gives what ours gave, and every file ours wrote reads, to the platform,
//    as the file before it with the one value changed.
//
// Where we differ from the platform on purpose (profile-posix.cc says where),
// the difference is counted, not failed.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "settings/profile_section.h"
#include "support/reference_profile.h"
#include "support/scratch.h"

namespace {

constexpr int kFiles = 2000;
constexpr int kOperations = 8;

// The same numbers on every build (std::mt19937 is fully specified; the
// standard's distributions are not).
class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  size_t Below(size_t n) { return static_cast<size_t>(engine_() % n); }
  bool OneIn(size_t n) { return Below(n) == 0; }
  template <size_t N>
  const char* Pick(const char* const (&choices)[N]) {
    return choices[Below(N)];
  }
  const char* Pick(const std::vector<const char*>& choices) {
    return choices[Below(choices.size())];
  }

 private:
  std::mt19937 engine_;
};

// Text of the code page the test runs under (the process's, from its
// locale): names and values in its own letters; under a double-byte page,
// second bytes that are "]", "\\", "=" or letters, pairs that name no
// character (under 936 the name "a" and such a pair is the name "a?"), and
// lead bytes that take the line end, "]" or "=" after them.
struct PageText {
  UINT code_page;
  std::vector<const char*> names;
  std::vector<const char*> values;
};

const PageText kPageTexts[] = {
    {1251,
     {"\xCF\xF0\xE8\xE2\xE5\xF2", "\xEF\xF0\xE8\xE2\xE5\xF2", "\xB8"},
     {"\xC6\xE8\xE2\xEE \x98", "\xC0\xE1\xE2\xFF"}},
    {1253,
     {"\xE1\xE2\xE3", "\xC1\xC2\xC3", "\xAA"},
     {"\xE1\xAA\xFF \xD2", "\xC1\x80"}},
    {932,
     {"\x83\x5D", "\x95\x5C", "\x83\x41", "\x83\x61", "\x81\x7F", "\x81\x45",
      "\xB1", "\xED\x40", "\xFA\x5C"},
     {"\x82\xA0\x82\xA2", "x\x83", "\x83=", "\x83]", "\xA0\xFD",
      "\x81\x7F\x81\x45"}},
    {936,
     {"\xC4\xE3\xBA\xC3", "\xB5\x5C", "a\x81\x7F", "a?", "\xAA\xA1"},
     {"\x80 \xFF", "x\x94", "\xC4\xE3=\xBA\xC3", "\x94]"}},
};

std::vector<const char*> WithPageText(std::vector<const char*> pool,
                                      bool names) {
  for (const PageText& text : kPageTexts) {
    if (text.code_page != GetACP()) continue;
    const auto& more = names ? text.names : text.values;
    pool.insert(pool.end(), more.begin(), more.end());
  }
  return pool;
}

const std::vector<const char*> kSections =
    WithPageText({"User", "user", "em_usercmd1", "Other", "a b", "a]b", "a]",
                  "", "Caf\xE9", "em_usercmd12"},
                 true);
const std::vector<const char*> kKeys = WithPageText(
    {"Menu1", "menu1", "Cmd1", "Path", "x", "Param12", "k]", "", "\xE9t\xE9"},
    true);
const std::vector<const char*> kValues = WithPageText(
    {"", "v", "\"q\"", "'s'", " spaced ", "a=b", ";c", "\"a\" \"b\"", "\"",
     "\"abc\"", "'x y'", "a]b", "[x]", "Caf\xE9", "\x80 \xFF",
     "C:\\Program Files\\t.exe", "%P%N -x"},
    false);
// Text that a UTF-8 file may hold in a value besides the code page's own:
// characters it lacks, one it holds only as a nearest letter, and bytes
// that are no UTF-8.
const char* const kUtf8Extras[] = {"\xE4\xB8\x80",     "\xC4\x80",
                                   "\xF0\x9F\x98\x80", "\xFF",
                                   "\xE4\xB8",         "\xC3\xA9"};
const char* const kLineEnds[] = {"\r\n", "\n", "\r\n", "\r"};
const char* const kBlanks[] = {"", "", " ", "\t", "  ", "\v"};

std::string Utf8(const std::string& ansi) {
  std::string out;
  for (char16_t unit : reference::FromAnsi(ansi)) {
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | unit >> 6);
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | unit >> 12);
      out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

// The text in UTF-16, after its mark; high byte first or low byte first.
std::string Utf16(const std::string& ansi, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : reference::FromAnsi(ansi)) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  }
  return out;
}

// A zero byte now and then in a name or a value: the platform ends either
// there.
std::string WithZero(Random& random, const std::string& text) {
  if (text.empty() || !random.OneIn(12)) return text;
  const size_t at = random.Below(text.size() + 1);
  return text.substr(0, at) + std::string(1, '\0') + text.substr(at);
}

std::string RandomFile(Random& random) {
  // ANSI, UTF-8 with its mark, or UTF-16 either way round.
  const size_t encoding = random.Below(8);
  const bool utf8 = encoding == 0 || encoding == 1;
  const bool utf16 = encoding == 2;
  const auto text = [&](const char* ansi) {
    return WithZero(random, utf8 ? Utf8(ansi) : std::string(ansi));
  };
  const bool mixed_line_ends = random.OneIn(4);
  const char* line_end = random.Pick(kLineEnds);
  std::string file = utf8 ? "\xEF\xBB\xBF" : "";
  const size_t lines = random.Below(14);
  for (size_t i = 0; i < lines; ++i) {
    const std::string blank = random.Pick(kBlanks);
    const std::string key = text(random.Pick(kKeys));
    switch (random.Below(10)) {
      case 0:
      case 1: {
        const std::string name = text(random.Pick(kSections));
        static const char* const kTails[] = {"]",     "]",     "]", "]]",
                                             "] ;x]", "]junk", " ]"};
        file += blank + "[" + random.Pick(kBlanks) + name + random.Pick(kTails);
        break;
      }
      case 2:
        file += random.OneIn(2) ? "[]" : (random.OneIn(2) ? "[ ]" : "[open");
        break;
      case 3:
        file += blank + key;  // a key without "="
        break;
      case 4:
        file += random.OneIn(2) ? "" : (random.OneIn(2) ? ";comment" : "  ");
        break;
      default: {
        std::string value = text(random.Pick(kValues));
        if (utf8 && random.OneIn(3)) value += random.Pick(kUtf8Extras);
        file += blank + key + random.Pick(kBlanks) + "=" +
                random.Pick(kBlanks) + value;
        break;
      }
    }
    if (mixed_line_ends) line_end = random.Pick(kLineEnds);
    if (i + 1 < lines || !random.OneIn(3)) file += line_end;
  }
  // (No odd last byte: the platform reads it with whatever its memory
  // holds for the other half.)
  if (utf16) file = Utf16(file, random.OneIn(2));
  return file;
}

// Capacities at every edge of the value the file holds, and some others.
uint32_t RandomCapacity(Random& random, const std::string& value) {
  switch (random.Below(5)) {
    case 0:
      return 1 + static_cast<uint32_t>(random.Below(4));
    case 1:
      return static_cast<uint32_t>(value.empty() ? 1 : value.size());
    case 2:
      return static_cast<uint32_t>(value.size() + 1);
    case 3:
      return static_cast<uint32_t>(value.size() + 2);
    default:
      return 512;
  }
}

const char kDefault[] = "<none>";

std::string Read(const std::string& path, const char* section, const char* key,
                 uint32_t capacity) {
  std::vector<char> out(capacity == 0 ? 1 : capacity, '#');
  const ProfileSection profile(path.c_str(), section);
  profile.ReadString(key, kDefault, out.data(), capacity);
  return std::string(out.data());
}

// A value written through ProfileSection, as it reads back.
std::string AsRead(const std::string& value) {
  return reference::ToAnsi(reference::FromAnsi(value));
}

#ifdef _WIN32
constexpr bool kPlatform = true;
#else
constexpr bool kPlatform = false;
#endif

// The first capacity - 1 bytes of a value read, without a double-byte
// character that does not fit whole: ours leaves it out, the platform leaves
// its first byte of the buffer unwritten (Read's "#").
std::string Cut(const std::string& value, uint32_t capacity) {
  if (capacity == 0) return std::string();
  const size_t room = capacity - 1;
  if (value.size() <= room) return value;
  size_t end = 0;
  for (;;) {
    const size_t length =
        IsDBCSLeadByte(static_cast<BYTE>(value[end])) && end + 1 < value.size()
            ? 2
            : 1;
    if (end + length > room) break;
    end += length;
  }
  return value.substr(0, end) + (kPlatform && end < room ? "#" : "");
}

// What a read should give, by the plain reader; `quoted_short` is the
// platform's one byte short for a quoted value at length + 1.
std::string Expected(const std::string& bytes, const char* section,
                     const char* key, uint32_t capacity, bool quoted_short) {
  std::string value;
  if (!reference::Read(bytes, section, key, &value)) {
    return Cut(kDefault, capacity);
  }
  if (quoted_short && capacity == value.size() + 1 && !value.empty() &&
      reference::Quoted(bytes, section, key)) {
    return Cut(value, capacity - 1);
  }
  return Cut(value, capacity);
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "x";  // never empty, so fields split on blanks
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 1; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

struct Operation {
  bool write;
  const char* section;
  const char* key;
  const char* value;  // writes
  uint32_t capacity;  // reads
};

// The operations of file n: the same on every build.
std::vector<Operation> Operations(Random& random, const std::string& file) {
  std::vector<Operation> operations;
  for (int i = 0; i < kOperations; ++i) {
    Operation op;
    op.section = random.Pick(kSections);
    op.key = random.Pick(kKeys);
    op.write = random.Below(5) >= 3;
    op.value = random.Pick(kValues);
    std::string current;
    reference::Read(file, op.section, op.key, &current);
    op.capacity = RandomCapacity(random, current);
    operations.push_back(op);
  }
  return operations;
}

// Files whose other values the platform's rewrite changes: a header "[]"
// it drops, so that the keys after it join the section before; a zero byte
// in a name or value, which it drops with what follows.
bool PlatformRewriteChangesOthers(const std::string& bytes) {
  if (reference::Decode(bytes).find(char16_t(0)) != reference::Text::npos) {
    return true;
  }
  std::vector<std::string> sections, keys;
  reference::Names(bytes, &sections, &keys);
  for (const std::string& s : sections) {
    if (s.empty()) return true;
  }
  return false;
}

// The transcript of the runs under the process's code page.
std::string TranscriptOfThisCodePage(const char* prefix) {
  return std::string(prefix) + "-" + std::to_string(GetACP()) + ".txt";
}

TEST(SettingsFileProperties, RandomFilesReadAndWriteAsThePlainReaderSays) {
#ifdef QUILLMOOR_PROPERTY_TRANSCRIPT
  const std::string transcript_path =
      TranscriptOfThisCodePage(QUILLMOOR_PROPERTY_TRANSCRIPT);
  FILE* transcript = fopen(transcript_path.c_str(), "wb");
  ASSERT_NE(transcript, nullptr) << transcript_path;
#else
  FILE* transcript = nullptr;
#endif
  int reads = 0, writes = 0, others_moved = 0;
  for (int n = 0; n < kFiles; ++n) {
    Random random(static_cast<uint32_t>(n) * 2654435761u + 1);
    const std::string path = scratch::Path("property.ini");
    const std::string start = RandomFile(random);
    scratch::WriteBytes(path, start);
    if (transcript != nullptr)
      fprintf(transcript, "file %s\n", Hex(start).c_str());
    for (const Operation& op : Operations(random, start)) {
      const std::string before = scratch::ReadBytes(path);
      if (!op.write) {
        ++reads;
        const std::string got = Read(path, op.section, op.key, op.capacity);
        ASSERT_EQ(got,
                  Expected(before, op.section, op.key, op.capacity, kPlatform))
            << "file " << n << ": [" << op.section << "] " << op.key << " into "
            << op.capacity << " of\n"
            << before;
        if (transcript != nullptr) {
          fprintf(transcript, "read %s %s %u %s\n", Hex(op.section).c_str(),
                  Hex(op.key).c_str(), op.capacity, Hex(got).c_str());
        }
        continue;
      }
      ++writes;
      const ProfileSection profile(path.c_str(), op.section);
      ASSERT_TRUE(profile.WriteString(op.key, op.value)) << "file " << n;
      const std::string after = scratch::ReadBytes(path);
      // ProfileSection writes every value so that it reads back as itself,
      // as far as the code page holds it.
      const std::string written = AsRead(op.value);
      reference::Values expected = reference::All(before);
      expected[{reference::Name(op.section), reference::Name(op.key)}] =
          written;
      if (kPlatform && PlatformRewriteChangesOthers(before)) {
        ++others_moved;
      } else {
        ASSERT_EQ(reference::All(after), expected)
            << "file " << n << ": [" << op.section << "] " << op.key << "="
            << op.value << " turned\n"
            << before << "\ninto\n"
            << after;
      }
      ASSERT_EQ(Read(path, op.section, op.key, 512), written) << "file " << n;
      if (transcript != nullptr) {
        fprintf(transcript, "write %s %s %s %s\n", Hex(op.section).c_str(),
                Hex(op.key).c_str(), Hex(op.value).c_str(), Hex(after).c_str());
      }
    }
  }
  if (transcript != nullptr) fclose(transcript);
  printf("%d files, %d reads, %d writes, all agreeing", kFiles, reads, writes);
  if (kPlatform) {
    printf("; %d writes where the platform's rewrite changed other values",
           others_moved);
  }
  printf("\n");
  RecordProperty("reads", reads);
  RecordProperty("writes", writes);
}

#ifdef _WIN32
// The next line of the transcript, split at its blanks.
bool NextLine(FILE* transcript, std::vector<std::string>* fields) {
  fields->assign(1, std::string());
  int c;
  while ((c = fgetc(transcript)) != EOF && c != '\n') {
    if (c == ' ') {
      fields->emplace_back();
    } else {
      fields->back() += static_cast<char>(c);
    }
  }
  return !fields->front().empty();
}

// Our transcript, held against the platform: the environment's
// QUILLMOOR_PROPERTY_TRANSCRIPT names the files that the Linux build's runs
// of the test above wrote, less "-<page>.txt" (tools/windows-tests.sh sets
// it).
TEST(SettingsFileProperties, OurFilesReadAlikeThroughThePlatform) {
  const char* prefix = getenv("QUILLMOOR_PROPERTY_TRANSCRIPT");
  if (prefix == nullptr) {
    GTEST_SKIP() << "QUILLMOOR_PROPERTY_TRANSCRIPT names no transcript";
  }
  const std::string transcript_path = TranscriptOfThisCodePage(prefix);
  FILE* transcript = fopen(transcript_path.c_str(), "rb");
  ASSERT_NE(transcript, nullptr) << "no transcript at " << transcript_path;
  const std::string path = scratch::Path("ours.ini");
  int files = 0, reads = 0, writes = 0, names_read = 0, quoted_short = 0,
      cut_characters = 0;
  std::string bytes;
  std::vector<std::string> fields;
  while (NextLine(transcript, &fields)) {
    if (fields[0] == "file") {
      ++files;
      bytes = Unhex(fields[1]);
      scratch::WriteBytes(path, bytes);
      continue;
    }
    const std::string section = Unhex(fields[1]);
    const std::string key = Unhex(fields[2]);
    if (fields[0] == "read") {
      ++reads;
      const uint32_t capacity = static_cast<uint32_t>(std::stoul(fields[3]));
      const std::string ours = Unhex(fields[4]);
      const std::string platforms =
          Read(path, section.c_str(), key.c_str(), capacity);
      if (platforms != ours && reference::Quoted(bytes, section, key) &&
          platforms == Cut(ours, capacity - 1)) {
        ++quoted_short;  // the platform's byte short, not ours
        continue;
      }
      if (platforms == ours + "#" && ours.size() + 2 == capacity) {
        ++cut_characters;  // the byte the platform leaves unwritten
        continue;
      }
      ASSERT_EQ(platforms, ours)
          << "[" << section << "] " << key << " into " << capacity << " of\n"
          << bytes;
      continue;
    }
    ++writes;
    const std::string value = Unhex(fields[3]);
    const std::string after = Unhex(fields[4]);
    // Every value either file holds, by the plain reader, and the one
    // written: read by the platform from the file before and from ours
    // after, the same but for the value written.
    std::set<std::pair<std::string, std::string>> names = {{section, key}};
    for (const std::string& file : {bytes, after}) {
      for (const auto& held : reference::All(file)) {
        names.emplace(reference::ToAnsi(held.first.first),
                      reference::ToAnsi(held.first.second));
      }
    }
    std::vector<std::string> old_values;
    for (const auto& name : names) {
      old_values.push_back(
          Read(path, name.first.c_str(), name.second.c_str(), 512));
    }
    scratch::WriteBytes(path, after);
    size_t i = 0;
    for (const auto& name : names) {
      ++names_read;
      const std::string now =
          Read(path, name.first.c_str(), name.second.c_str(), 512);
      std::string expected = old_values[i++];
      if (reference::Name(name.first) == reference::Name(section) &&
          reference::Name(name.second) == reference::Name(key)) {
        expected = AsRead(value);
      }
      ASSERT_EQ(now, expected)
          << "[" << name.first << "] " << name.second << " after writing ["
          << section << "] " << key << "=" << value << ", which turned\n"
          << bytes << "\ninto\n"
          << after;
    }
    bytes = after;
  }
  fclose(transcript);
  EXPECT_GT(files, 0);
  printf(
      "%d files, %d reads (%d quoted values a byte short, as the platform "
      "reads them; %d with a byte unwritten where a capacity cuts a "
      "character), %d writes (%d names read after them), all agreeing\n",
      files, reads, quoted_short, cut_characters, writes, names_read);
}
#endif

}  // namespace
