// The text of a settings file alone, without a disk: every rule of
// tests/support/profile_cases.h, what a cut append can leave, and changes
// in the middle of a file kept beside its text.
#include "platform/settings_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/ansi_code_page.h"
#include "support/profile_cases.h"
#include "support/reference_profile.h"

namespace {

using settings_text::Change;
using settings_text::Text;
using text_encoding::CodePage;

using Image = Text;  // the file as the engine holds it

std::string Read(const Text& text, const char* section, const char* key) {
  std::string storage;
  std::string_view value;
  if (!text.Read(section, key, &value, &storage)) return "<none>";
  return std::string(value);
}

std::string Shown(const char* value) {
  return value == profile_cases::kNoValue ? "<none>" : value;
}

// Prepares and applies one write as the engine does; the text is then the
// file as the write leaves it.
Text::Plan Write(Text& text, const profile_cases::Write& w) {
  SCOPED_TRACE(std::string("[") + w.section + "] " +
               profile_cases::Shown(w.key) + "=" +
               profile_cases::Shown(w.value));
  Change change;
  const Text::Plan plan = text.Prepare(w.section, w.key, w.value, &change);
  if (plan == Text::Plan::kChange) text.Apply(change, 0);
  return plan;
}

TEST(SettingsText, ReadsEveryRule) {
  for (const auto& c : profile_cases::ReadCases()) {
    const Image image(CodePage::Of(c.code_page), c.file);
    EXPECT_EQ(Read(image, c.section, c.key), Shown(c.value)) << c.rule;
  }
}

TEST(SettingsText, WritesEveryRule) {
  for (const auto& c : profile_cases::WriteCases()) {
    SCOPED_TRACE(c.rule);
    const bool new_file = c.before == profile_cases::kNoFile;
    Image image(CodePage::Of(c.code_page), new_file ? "" : c.before);
    for (const auto& w : c.writes) {
      const Text::Plan plan = Write(image, w);
      EXPECT_EQ(plan != Text::Plan::kRefused, w.taken)
          << "[" << w.section << "] " << profile_cases::Shown(w.key) << "="
          << profile_cases::Shown(w.value);
    }
    EXPECT_EQ(image.Bytes(), c.after == profile_cases::kNoFile ? "" : c.after);
    // The document as the edits left it reads as the file read afresh.
    const Image again(CodePage::Of(c.code_page), image.Bytes());
    for (const auto& w : c.writes) {
      if (w.key == nullptr) continue;
      EXPECT_EQ(Read(image, w.section, w.key), Read(again, w.section, w.key));
    }
  }
}

// An append that a kill cuts short leaves a prefix of its text. Every prefix
// outside the edit's unsafe range reads the key as before or as written,
// and the range is where the torn ones are; blanks at blanks_at change
// nothing that reads back.
TEST(SettingsText, ACutAppendReadsOldOrNewOutsideItsUnsafeRange) {
  const struct {
    const char* rule;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
  } kCases[] = {
      {"a new section", "[a]\r\nx=1\r\n", "em_usercmd1", "Cmd",
       "C:\\Tools\\tool.exe"},
      {"a new section after a last line without a line end", "[a]\r\nx=1",
       "em_usercmd1", "Cmd", "tool.exe"},
      {"a new key in the last section", "[a]\r\nx=1\r\n", "a", "Param", "%P%N"},
      {"a new key after a last line without a line end", "[a]\r\nx=1", "a",
       "Param", "%P%N"},
      {"a value for a key without = on the last line", "[a]\r\nk", "a", "k",
       "value"},
      {"an empty value on the last line filled in", "[a]\r\nk=", "a", "k",
       "value"},
      {"a new section in UTF-16", profile_cases::Utf16(u"[a]\r\n"), "b", "k",
       "value"},
      {"an empty value", "[a]\r\n", "b", "k", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    const CodePage& code_page = CodePage::Of(1252);
    Image image(code_page, c.before);
    Change edit;
    ASSERT_EQ(image.Prepare(c.section, c.key, c.value, &edit),
              Text::Plan::kChange);
    ASSERT_TRUE(edit.form == Change::Form::kAppend) << "not an append";
    ASSERT_EQ(edit.offset, c.before.size());
    const std::string old_value = Read(image, c.section, c.key);
    for (size_t blanks = 0; blanks < 3; ++blanks) {
      std::string inserted = edit.bytes;
      std::string run;
      for (size_t i = 0; i < blanks; ++i) run += edit.pad;
      inserted.insert(edit.pad_at, run);
      const size_t value_begin = edit.no_cut_begin + run.size();
      const size_t value_end = edit.no_cut_end + run.size();
      int torn = 0;  // cuts inside the range that read neither
      for (size_t cut = 0; cut <= inserted.size(); cut += edit.pad.size()) {
        const Image cut_file(code_page, c.before + inserted.substr(0, cut));
        const std::string read = Read(cut_file, c.section, c.key);
        const bool whole = read == old_value || read == c.value;
        if (cut < value_begin || cut >= value_end) {
          EXPECT_TRUE(whole) << blanks << " blanks, cut at " << cut
                             << " reads \"" << read << "\"";
        } else {
          torn += !whole;
        }
      }
      EXPECT_EQ(torn > 0, c.value[0] != '\0') << "an unsafe range of nothing";
      EXPECT_EQ(Read(Image(code_page, c.before + inserted), c.section, c.key),
                c.value);
      // The held document, told of the blanks, reads as the file does.
      Image held(code_page, c.before);
      Change same;
      ASSERT_EQ(held.Prepare(c.section, c.key, c.value, &same),
                Text::Plan::kChange);
      held.Apply(same, blanks);
      EXPECT_EQ(held.Bytes(), c.before + inserted);
      EXPECT_EQ(Read(held, c.section, c.key), c.value) << blanks << " blanks";
    }
  }
}

// Sections of a few keys are searched key by key and larger ones through an
// index: the same reads either way, whether the keys were there when the
// file was read or came one by one.
// A line splits at its first "=" and ends at its first CR or LF, whatever
// their places in it: every length of line up to 40, the "=" at each place
// or nowhere, a later "=" in the value, each line end, and the line last in
// the file without one.
TEST(SettingsText, LinesOfEveryLengthSplitAtTheirFirstEqualsSign) {
  for (const char* end : {"\r\n", "\n", "\r"}) {
    for (size_t length = 2; length <= 40; ++length) {
      for (size_t equals = 1; equals < length; ++equals) {
        const std::string name(equals, 'k');
        std::string value(length - equals - 1, 'v');
        if (value.size() > 2) value[value.size() / 2] = '=';
        const std::string line = name + "=" + value;
        SCOPED_TRACE(line + " ended by " + std::to_string(std::strlen(end)));
        const Image followed(CodePage::Of(1252),
                             "[s]" + std::string(end) + line + end + "z=1");
        EXPECT_EQ(Read(followed, "s", name.c_str()), value);
        EXPECT_EQ(Read(followed, "s", "z"), "1");
        const Image last(CodePage::Of(1252), "[s]" + std::string(end) + line);
        EXPECT_EQ(Read(last, "s", name.c_str()), value);
      }
      // A key without "=" holds no value; the "=" of the next line is not
      // its own.
      const std::string alone(length, 'k');
      Image before_next(CodePage::Of(1252),
                        "[s]" + std::string(end) + alone + end + "z=1");
      EXPECT_EQ(Read(before_next, "s", alone.c_str()), "<none>") << alone;
      EXPECT_EQ(Read(before_next, "s", "z"), "1") << alone;
      // Written, it gains its "=" where its line ends.
      Write(before_next, {"s", alone.c_str(), "w", true});
      EXPECT_EQ(before_next.Bytes(),
                "[s]" + std::string(end) + alone + "=w" + end + "z=1");
    }
  }
}

TEST(SettingsText, ASectionOfManyKeysReadsAsOneOfFew) {
  std::string file = "[s]\r\n";
  for (int i = 1; i <= 20; ++i) {
    file += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    if (i == 12) file += "K3=hidden\r\nk99\r\nk99=hidden\r\n";
  }
  file += "[t]\r\nk1=t\r\n";
  Image grown(CodePage::Of(1252), "");
  for (int i = 1; i <= 20; ++i) {
    Change edit;
    const std::string key = "k" + std::to_string(i);
    ASSERT_EQ(grown.Prepare("s", key.c_str(), std::to_string(i).c_str(), &edit),
              Text::Plan::kChange);
    grown.Apply(edit, 0);
  }
  const Image read(CodePage::Of(1252), file);
  for (const Image* image : {&read, static_cast<const Image*>(&grown)}) {
    for (int i = 1; i <= 20; ++i) {
      const std::string key = "K" + std::to_string(i);
      EXPECT_EQ(Read(*image, "s", key.c_str()), std::to_string(i)) << key;
    }
    EXPECT_EQ(Read(*image, "s", "k21"), "<none>");
  }
  EXPECT_EQ(Read(read, "s", "k99"), "<none>");
  EXPECT_EQ(Read(read, "t", "k1"), "t");
}

// A key deleted while the text keeps the change beside it is gone to every
// look-up, also to one that begins at the key line before it.
TEST(SettingsText, AKeyDeletedBesideTheTextIsFoundByNone) {
  Image image(CodePage::Of(1252),
              "[s]\r\nk1=1\r\nk2=2\r\nk3=3\r\n[t]\r\nk1=t\r\n");
  ASSERT_EQ(Write(image, {"s", "k2", nullptr, true}), Text::Plan::kChange);
  ASSERT_FALSE(image.Folded());
  EXPECT_EQ(Read(image, "s", "k1"), "1");
  EXPECT_EQ(Read(image, "s", "k2"), "<none>");
  EXPECT_EQ(Read(image, "s", "k1"), "1");
  EXPECT_FALSE(image.Has("s", "k2"));
  EXPECT_EQ(Read(image, "s", "k1"), "1");
  ASSERT_EQ(Write(image, {"s", "k2", "x", true}), Text::Plan::kChange);
  EXPECT_EQ(image.Bytes(), "[s]\r\nk1=1\r\nk3=3\r\nk2=x\r\n[t]\r\nk1=t\r\n");
}

// Names are the same whatever the case of their ASCII letters: every byte
// counts wherever it stands, found next to the key asked for before and
// through the index.
TEST(SettingsText, NamesDifferByEveryByteButTheCaseOfASCIILetters) {
  struct Name {
    int byte;
    std::string name;
  };
  std::vector<Name> names;
  std::string file = "[s]\r\n";
  for (int b = 0x40; b <= 0xFF; ++b) {
    const std::string name = std::string(b % 11 + 1, 'n') +
                             static_cast<char>(b) + std::string(b % 7, 'N');
    names.push_back({b, name});
    file += name + "=" + std::to_string(b) + "\r\n";
  }
  const Image image(CodePage::Of(1252), file);
  for (const size_t stride : {1, 101}) {  // the neighbours, then the index
    for (size_t i = 0; i < names.size(); ++i) {
      const Name& n = names[i * stride % names.size()];
      std::string other_case = n.name;
      for (char& c : other_case) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c ^= 0x20;
      }
      EXPECT_EQ(Read(image, "s", other_case.c_str()), std::to_string(n.byte))
          << n.name;
      std::string other_byte = n.name;
      other_byte[n.byte % 11 + 1] ^= 0x20;
      const bool letter = (n.byte | 0x20) >= 'a' && (n.byte | 0x20) <= 'z';
      EXPECT_EQ(
          Read(image, "s", other_byte.c_str()),
          letter ? std::to_string(n.byte) : Shown(profile_cases::kNoValue))
          << n.name << " as " << other_byte;
    }
  }
}

// In a section of many keys a key is filed in the index some lines after it
// is read, and hidden there when a key of its name came before: the first
// of each name counts however far apart the two stand, and every key reads
// the same whichever order they are asked for in.
TEST(SettingsText, TheFirstOfDuplicateKeysCountsInALargeSection) {
  const struct {
    const char* rule;
    UINT code_page;
    std::vector<std::string> lines;  // after "[big]", the first keys k0..k9
    std::vector<std::pair<std::string, std::string>> reads;
  } kCases[] = {
      {"a key filed before the index, again after it",
       1252,
       {"k2=dup"},
       {{"k2", "2"}}},
      {"the next line",
       1252,
       {"k10=10", "K10=dup", "k11=11"},
       {{"k10", "10"}, {"k11", "11"}}},
      {"a key without = hides a later one",
       1252,
       {"k12", "k12=hidden", "k13=13"},
       {{"k12", "<none>"}, {"k13", "13"}}},
      {"farther apart than the keys that wait to be filed",
       1252,
       {"k10=10", "m0=0",   "m1=1",   "m2=2",    "m3=3",   "m4=4",
        "m5=5",   "m6=6",   "m7=7",   "m8=8",    "m9=9",   "m10=10",
        "m11=11", "m12=12", "m13=13", "m14=14",  "m15=15", "m16=16",
        "m17=17", "m18=18", "M3=dup", "K10=dup", "m19=19"},
       {{"k10", "10"}, {"m3", "3"}, {"m18", "18"}, {"m19", "19"}}},
      {"more keys after a duplicate than wait to be filed",
       1252,
       {"k10=10", "K10=dup", "m0=0",   "m1=1",   "m2=2",   "m3=3",
        "m4=4",   "m5=5",    "m6=6",   "m7=7",   "m8=8",   "m9=9",
        "m10=10", "m11=11",  "m12=12", "m13=13", "m14=14", "m15=15",
        "m16=16", "m17=17",  "m18=18", "m19=19"},
       {{"k10", "10"}, {"m0", "0"}, {"m15", "15"}, {"m19", "19"}}},
      {"several in a row, each hiding the next",
       1252,
       {"k10=10", "k10=a", "k10=b", "k10=c", "k11=11"},
       {{"k10", "10"}, {"k11", "11"}}},
      {"blanks before a key",
       1252,
       {"  k10 = 10", "k10=dup", "\tk11=11"},
       {{"k10", "10"}, {"K11", "11"}}},
      {"double-byte names",
       932,
       {"\x82\xA0x=first", "k10=10", "\x82\xA0X=second", "\x83\x5D=3",
        "\x83\x5D=dup"},
       {{"\x82\xA0x", "first"}, {"\x83\x5D", "3"}, {"k10", "10"}}},
  };
  std::mt19937 random(7);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    std::string file = "[big]\r\n";
    for (int i = 0; i < 10; ++i) {
      file += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    }
    for (const std::string& line : c.lines) file += line + "\r\n";
    file += "[after]\r\nk0=after\r\n";
    const Image image(CodePage::Of(c.code_page), file);
    auto reads = c.reads;
    for (int i = 0; i < 10; ++i) {
      if (i != 2) reads.push_back({"k" + std::to_string(i), std::to_string(i)});
    }
    reads.push_back({"absent", "<none>"});
    for (int order = 0; order < 4; ++order) {
      if (order == 1) std::reverse(reads.begin(), reads.end());
      if (order > 1) std::shuffle(reads.begin(), reads.end(), random);
      for (const auto& [key, value] : reads) {
        EXPECT_EQ(Read(image, "big", key.c_str()), value) << key;
      }
      EXPECT_EQ(Read(image, "after", "k0"), "after");
    }
    // A write of a duplicate's name changes the first of them.
    Image written(CodePage::Of(c.code_page), file);
    const std::string& key = c.reads.front().first;
    Change edit;
    ASSERT_EQ(written.Prepare("big", key.c_str(), "new", &edit),
              Text::Plan::kChange);
    written.Apply(edit, 0);
    EXPECT_EQ(Read(written, "big", key.c_str()), "new");
    EXPECT_EQ(Read(Image(CodePage::Of(c.code_page), written.Bytes()), "big",
                   key.c_str()),
              "new");
  }
}

// Writes made one after another on a text, and the bytes they leave.
struct WriteSequence {
  const char* rule;
  std::string before;
  std::vector<profile_cases::Write> writes;
  std::string after;
};

// In a double-byte page, a text that ends in a lead byte alone gives way to
// what is appended after it (its last character becomes the stand-in). The
// character that gives way is the one that reads at the end, with the
// edits kept beside the text in it: a value of another length earlier in
// the file, or on the last line itself.
TEST(SettingsText, TheEndGivesWayAsTheFileReads) {
  const WriteSequence kCases[] = {
      {"a value changed earlier, then a new section",
       "[a]\r\nk=1\r\nm=\x81",
       {{"a", "k", "longer"}, {"new", "x", "1"}},
       "[a]\r\nk=longer\r\nm=\x81\x45\r\n[new]\r\nx=1"},
      {"the last line's value changed, then a key after it",
       "[a]\r\nk=\x81",
       {{"a", "k", "abc"}, {"a", "j", "1"}},
       "[a]\r\nk=abc\r\nj=1"},
      {"the lead byte alone, nothing kept beside",
       "[a]\r\nk=\x81",
       {{"a", "j", "1"}},
       "[a]\r\nk=\x81\x45\r\nj=1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    Image image(CodePage::Of(932), c.before);
    for (const auto& w : c.writes) {
      ASSERT_EQ(Write(image, w), Text::Plan::kChange);
    }
    EXPECT_EQ(image.Bytes(), c.after);
  }
}

// In a double-byte page a lead byte takes the CR after it. The last line,
// without a line end, deleted takes the line end before it along, and only
// that: not a CR that is the second byte of the character before it.
TEST(SettingsText, ALastLineDeletedLeavesAPairBeforeItsLineEndWhole) {
  const struct {
    UINT code_page;
    WriteSequence sequence;
  } kCases[] = {
      {932,
       {"LF after a lead byte and CR",
        "[s]\r\na=\x83\r\nk=1",
        {{"s", "k", nullptr}},
        "[s]\r\na=\x83\r"}},
      {936,
       {"CR LF after a lead byte and CR",
        "[s]\r\na=\x83\r\r\nk=1",
        {{"s", "k", nullptr}},
        "[s]\r\na=\x83\r"}},
      {936,
       {"the key before it changed beside the text",
        "[s]\r\nb=2\r\na=\x83\r\nk=1",
        {{"s", "b", "longer"}, {"s", "k", nullptr}},
        "[s]\r\nb=longer\r\na=\x83\r"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sequence.rule);
    Image image(CodePage::Of(c.code_page), c.sequence.before);
    for (const auto& w : c.sequence.writes) {
      ASSERT_EQ(Write(image, w), Text::Plan::kChange);
    }
    EXPECT_EQ(image.Bytes(), c.sequence.after);
  }
}

// Blanks at the ends of a value never read back, and the blanks around the
// old value on its line stay: a value written again and again, with blanks
// of its own, leaves the line as one write does, instead of growing by its
// blanks each time. On a line of the text, beside it, and on the last line.
TEST(SettingsText, BlanksAroundAValueDoNotPileUpOnItsLine) {
  const WriteSequence kCases[] = {
      {"the same value again",
       "[a]\r\nx = 1 \r\ny=2\r\n",
       {{"a", "x", " p "}, {"a", "x", " p "}, {"a", "x", "\tp\t"}},
       "[a]\r\nx = p \r\ny=2\r\n"},
      {"two values by turns, kept beside the text",
       "[a]\r\nx=1\r\ny=2\r\n",
       {{"a", "x", " long "}, {"a", "x", " q "}, {"a", "x", " long "}},
       "[a]\r\nx=long\r\ny=2\r\n"},
      {"on the last line, without a line end",
       "[a]\r\nx=1",
       {{"a", "x", " \"q\" "}, {"a", "x", " \"q\" "}},
       "[a]\r\nx=\"q\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    Image image(CodePage::Of(1252), c.before);
    for (const auto& w : c.writes) Write(image, w);
    EXPECT_EQ(image.Bytes(), c.after);
    EXPECT_EQ(Read(Image(CodePage::Of(1252), image.Bytes()), "a", "x"),
              Read(image, "a", "x"));
  }
}

// A key that begins like a byte-order mark is refused only where its line
// would begin the file: not after a line added at the top and kept beside
// the text, which the file read afresh holds as its first line.
TEST(SettingsText, AKeyLikeAByteOrderMarkIsRefusedOnlyAtTheTopOfTheFile) {
  const WriteSequence kCases[] = {
      {"after a key added at the top",
       "[s]\r\nx=1\r\n",
       {{"", "k", "1", true}, {"", "\xFF\xFEm", "v", true}},
       "k=1\r\n\xFF\xFEm=v\r\n[s]\r\nx=1\r\n"},
      {"after a key added at the top once the section's keys went",
       "\r\nk=1\r\n[s]\r\n",
       {{"", "k", nullptr, true},
        {"", "n", "1", true},
        {"", "\xEF\xBB\xBFm", "v", true}},
       "n=1\r\n\xEF\xBB\xBFm=v\r\n\r\n[s]\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    Image image(CodePage::Of(1252), c.before);
    for (const auto& w : c.writes) {
      Image afresh(CodePage::Of(1252), image.Bytes());
      Change change;
      const Text::Plan plan =
          afresh.Prepare(w.section, w.key, w.value, &change);
      EXPECT_EQ(Write(image, w) != Text::Plan::kRefused, w.taken);
      EXPECT_EQ(plan != Text::Plan::kRefused, w.taken) << "read afresh";
    }
    EXPECT_FALSE(image.Folded());
    EXPECT_EQ(image.Bytes(), c.after);
  }
}

TEST(SettingsText, ManyAppendsReadAsTheFileReadAfresh) {
  // Many sections written one after another, each read back at once: the
  // document takes each append without reading the text again.
  Image image(CodePage::Of(1252), "");
  for (int i = 1; i <= 2000; ++i) {
    const std::string section = "em_usercmd" + std::to_string(i);
    for (const char* key : {"Menu", "Cmd", "Param"}) {
      Change edit;
      const std::string value = std::string(key) + std::to_string(i);
      ASSERT_EQ(image.Prepare(section.c_str(), key, value.c_str(), &edit),
                Text::Plan::kChange);
      image.Apply(edit, i % 3);  // blanks now and then, as a padded append
      ASSERT_EQ(Read(image, section.c_str(), key), value);
    }
  }
  const Image again(CodePage::Of(1252), image.Bytes());
  EXPECT_EQ(Read(again, "em_usercmd1", "Menu"), "Menu1");
  EXPECT_EQ(Read(again, "EM_USERCMD2000", "param"), "Param2000");
}

// Edits in the middle of a file are kept beside the text until a fold, and
// lines appended at its end are filed as planned, not read again. A
// document that keeps them must read, plan, and give the bytes, exactly as
// one that folds after every edit (the text built anew and read again) and
// as the file read afresh: random files and writes, in each encoding and in
// a double-byte page, with sections of few keys and of many.
TEST(SettingsText, EditsKeptBesideTheTextReadAsTheTextBuiltAnew) {
  const std::vector<std::string> kLines = {
      "[s1]",     "[S2]", " [s3] x", "[]",         "[s1]",       "k1=v",
      "K2 = v2 ", "k3",   ";c=1",    "",           "  ",         "k4=\"q\"",
      "k1=dup",   "k5=",  "[s4]",    "\x83\x5D=x", "[\x83\x5D]", "k6=\x81"};
  const std::vector<std::string> kSections = {"s1", "S2",  "s3",      "",
                                              "s4", "new", "\x83\x5D"};
  std::vector<std::string> keys = {"k1", "K2", "k3",       "k4",
                                   "k5", "k6", "\x83\x5D", "new"};
  for (int i = 0; i < 12; ++i) keys.push_back("m" + std::to_string(i));
  const std::vector<std::string> kValues = {
      "",           "x",        "a longer value than before",
      "\"quoted\"", " padded ", "v",
      "v2",         "\x88\xEA", "dup"};
  const char* const kLineEnds[] = {"\r\n", "\n", "\r"};
  const struct {
    const char* name;
    UINT code_page;
    std::string mark;
  } kForms[] = {{"ANSI", 1252, ""},
                {"ANSI, double-byte", 932, ""},
                {"UTF-8", 1252, "\xEF\xBB\xBF"},
                {"UTF-16", 932, "\xFF\xFE"},
                {"UTF-16, high byte first", 1252, "\xFE\xFF"}};
  std::mt19937 random(14);
  for (const auto& form : kForms) {
    SCOPED_TRACE(form.name);
    const CodePage& code_page = CodePage::Of(form.code_page);
    for (int file = 0; file < 60; ++file) {
      std::string text;
      const int lines = static_cast<int>(random() % 30);
      for (int i = 0; i < lines; ++i) {
        // Now and then a section of many keys, which is indexed.
        if (random() % 10 == 0) {
          text += "[big]\r\n";
          for (int k = 0; k < 12; ++k) {
            text += "m" + std::to_string(k) + "=" + std::to_string(k) + "\r\n";
          }
        }
        text += kLines[random() % kLines.size()];
        if (i + 1 < lines || random() % 2) {
          text += kLineEnds[random() % 3];
        }
      }
      std::string bytes = form.mark;
      if (form.mark.size() == 2) {
        for (char c : text) {
          const std::string unit = {c, '\0'};
          bytes += form.mark[0] == '\xFF' ? unit : std::string{'\0', c};
        }
      } else {
        bytes += text;
      }
      Image kept(code_page, bytes);
      Image rebuilt(code_page, bytes);
      std::vector<std::string> sections = kSections;
      sections.push_back("big");
      for (int w = 0; w < 40; ++w) {
        const std::string& section = sections[random() % sections.size()];
        const std::string& key = keys[random() % keys.size()];
        const std::string& value = kValues[random() % kValues.size()];
        // Now and then a key deleted, or a whole section.
        const int form_of_write = static_cast<int>(random() % 12);
        SCOPED_TRACE("file " + std::to_string(file) + ", write " +
                     std::to_string(w) + ": [" + section + "] " +
                     (form_of_write == 0   ? "deleted"
                      : form_of_write <= 2 ? key + " deleted"
                                           : key + "=" + value));
        // The same write on the file read afresh, too.
        Image afresh(code_page, kept.Bytes());
        Change kept_edit, rebuilt_edit, afresh_edit;
        const char* s = section.c_str();
        const char* k = form_of_write == 0 ? nullptr : key.c_str();
        const char* v = form_of_write <= 2 ? nullptr : value.c_str();
        const Text::Plan plan = kept.Prepare(s, k, v, &kept_edit);
        ASSERT_EQ(plan, rebuilt.Prepare(s, k, v, &rebuilt_edit));
        ASSERT_EQ(plan, afresh.Prepare(s, k, v, &afresh_edit));
        if (plan != Text::Plan::kChange) continue;
        // Now and then blanks before an append at the end, as the engine
        // pads one.
        const auto at_end = [](const Change& edit) {
          return edit.plan.kind == Change::Plan::Kind::kAppend;
        };
        const size_t blanks = at_end(kept_edit) && at_end(rebuilt_edit) &&
                                      at_end(afresh_edit) && random() % 4 == 0
                                  ? 1 + random() % 2
                                  : 0;
        kept.Apply(kept_edit, blanks);
        rebuilt.Apply(rebuilt_edit, blanks);
        afresh.Apply(afresh_edit, blanks);
        rebuilt.Fold();
        ASSERT_TRUE(rebuilt.Folded());
        ASSERT_EQ(kept.Bytes(), rebuilt.Bytes());
        ASSERT_EQ(kept.ByteSize(), rebuilt.ByteSize());
        ASSERT_EQ(kept.Bytes(), afresh.Bytes());
        const Image read_afresh(code_page, kept.Bytes());
        for (const std::string& s : sections) {
          for (const std::string& k : keys) {
            ASSERT_EQ(Read(kept, s.c_str(), k.c_str()),
                      Read(rebuilt, s.c_str(), k.c_str()))
                << "[" << s << "] " << k;
            ASSERT_EQ(Read(kept, s.c_str(), k.c_str()),
                      Read(read_afresh, s.c_str(), k.c_str()))
                << "[" << s << "] " << k;
          }
        }
        if (random() % 8 == 0) kept.Fold();  // folded now and then
      }
      kept.Fold();
      EXPECT_TRUE(kept.Folded());
      EXPECT_EQ(kept.Bytes(), rebuilt.Bytes());
    }
  }
}

// Random files of awkward lines (zero bytes, tabs, "]" and "=" in names,
// pairs whose second byte is "[", "]" or "\", lead bytes before a line end,
// mixed line ends) in each encoding, under a single-byte and two double-byte
// pages, held against the plain reader of tests/support: every read agrees
// with it; a write makes the written key read as the value and every other
// value read as before; a refused write changes nothing; and an append or
// a value of the same length, as the engine writes it, makes the bytes the
// text gives. In a single-byte page a write of a value also takes no line
// end away, and leaves a file without a last line end without one.
TEST(SettingsText, RandomFilesAndWritesReadAsThePlainReaderReadsThem) {
  using std::string_literals::operator""s;
  const std::vector<std::string> kLines = {
      "[s1]",     " [S1] x",   "[s2]]",
      "[ s2 ]",   "[]",        "[s3]",
      "[x",       "[x=]y",     "[\x83]]",
      "[\x83\\]", "[s1]junk]", "[s2] ;c",
      "k=v",      " K = v ",   "k",
      "k\0x=y"s,  "k=v\0w"s,   "\tk\t=\t\"q\"\t",
      "k='q'",    "k=\"q'",    ";c=1",
      "=e",       "k==v",      "\x1Ak=v",
      "\x83[=a",  "\x83]",     "\x83[",
      "k=\x83\\", "\x81=",     "j=\x83",
      "\x83",     "k2=2",      "",
      " ",        "\t"};
  const std::vector<std::string> kSections = {
      "s1", "S2", "s2]", "s2", "", "x", "\x83[", "\x83]", "new", "\x83\\"};
  const std::vector<std::string> kKeys = {"k",     "K",    "",      "[x", ";c",
                                          "\x83[", "k ",   "\x83]", "k2", "j",
                                          "new",   "\x83", "m1",    "M2", "m9"};
  const std::vector<std::string> kValues = {
      "", "v", "\"q\"", " p ", "'a'", "\x83\\", "long value", "a]", "\x83\r"};
  const char* const kLineEnds[] = {"\r\n", "\n", "\r"};
  const auto read = [](const std::string& file, const std::string& section,
                       const std::string& key) {
    std::string value;
    return reference::Read(file, section, key, &value) ? value : "<none>";
  };
  std::mt19937 random(3);
  for (const UINT number : {1252u, 932u, 936u}) {
    SCOPED_TRACE(number);
    SetAnsiCodePageForTesting(number);  // the plain reader's page
    const CodePage& code_page = CodePage::Of(number);
    for (const std::string mark :
         {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
      for (int file = 0; file < 40; ++file) {
        std::string text;
        const int lines = static_cast<int>(random() % 12);
        for (int i = 0; i < lines; ++i) {
          if (random() % 8 == 0) {  // a section of many keys, indexed
            text += "[s1]\r\n";
            for (int m = 0; m < 14; ++m) {
              text += (random() % 2 ? "m" : "M") +
                      std::to_string(random() % 10) + "=" + std::to_string(m) +
                      kLineEnds[random() % 3];
            }
          }
          text += kLines[random() % kLines.size()];
          if (i + 1 < lines || random() % 2) text += kLineEnds[random() % 3];
        }
        std::string bytes = mark;
        if (mark.size() == 2) {
          for (const char c : text) {
            bytes +=
                mark[0] == '\xFF' ? std::string{c, '\0'} : std::string{'\0', c};
          }
        } else {
          bytes += text;
        }
        SCOPED_TRACE(::testing::PrintToString(bytes));
        Image image(code_page, bytes);
        for (const std::string& s : kSections) {
          for (const std::string& k : kKeys) {
            ASSERT_EQ(Read(image, s.c_str(), k.c_str()), read(bytes, s, k))
                << "[" << s << "] " << k;
          }
        }
        for (int w = 0; w < 10; ++w) {
          const std::string before = image.Bytes();
          const std::string& s = kSections[random() % kSections.size()];
          const std::string& k = kKeys[random() % kKeys.size()];
          const std::string& v = kValues[random() % kValues.size()];
          const bool deletes = random() % 6 == 0;
          SCOPED_TRACE("[" + s + "] " + k + (deletes ? " deleted" : "=" + v));
          Change change;
          const Text::Plan plan = image.Prepare(
              s.c_str(), k.c_str(), deletes ? nullptr : v.c_str(), &change);
          if (plan == Text::Plan::kChange) image.Apply(change, 0);
          const std::string after = image.Bytes();
          if (plan == Text::Plan::kRefused) {
            ASSERT_EQ(after, before);
            continue;
          }
          ASSERT_EQ(image.ByteSize(), after.size());
          if (change.form != Change::Form::kWhole) {
            std::string made = before;
            if (change.form == Change::Form::kAppend) {
              ASSERT_EQ(change.offset, before.size());
              made += change.bytes;
            } else {
              made.replace(change.offset, change.bytes.size(), change.bytes);
            }
            ASSERT_EQ(made, after);
          }
          if (!deletes) {
            ASSERT_EQ(read(after, s, k),
                      reference::ToAnsi(reference::Unquote(reference::Cut(
                          reference::Trim(reference::FromAnsi(v))))));
          }
          reference::Values old_values = reference::All(before);
          reference::Values new_values = reference::All(after);
          old_values.erase({reference::Name(s), reference::Name(k)});
          new_values.erase({reference::Name(s), reference::Name(k)});
          ASSERT_EQ(new_values, old_values);
          if (number == 1252 && mark.size() != 2 && !deletes &&
              before.size() > mark.size()) {
            size_t same = 0;  // bytes alike at the start, then at the end
            while (same < before.size() && same < after.size() &&
                   before[same] == after[same]) {
              ++same;
            }
            size_t tail = 0;
            while (tail < before.size() - same && tail < after.size() - same &&
                   before[before.size() - 1 - tail] ==
                       after[after.size() - 1 - tail]) {
              ++tail;
            }
            const std::string gone =
                before.substr(same, before.size() - same - tail);
            EXPECT_EQ(gone.find_first_of("\r\n"), std::string::npos);
            const auto open = [](const std::string& b) {
              return b.back() != '\r' && b.back() != '\n';
            };
            EXPECT_EQ(open(after), open(before));
          }
          if (random() % 3 == 0) image.Fold();
        }
      }
    }
  }
  SetAnsiCodePageForTesting(0);
}

}  // namespace
