// The whole conversion on random source and target bytes.
//
// Input: one byte of flags (bit 0: the target is missing; bit 1: the target
// is the source file itself; bits 2 and 3: the code page, 1252, 1251, 932
// or 936), two bytes of source length, the source, then the target.
//
// Held against the reference reader: the source is never changed; the
// target afterwards holds exactly what it held before plus, for each entry
// converted, the values written, every other line kept in its order; a
// target is never made when nothing is converted.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "ansi_code_page.h"
#include "conversion/convert_entries.h"
#include "fuzz_support.h"
#include "reference_profile.h"
#include "support/engine_seam.h"

namespace {

using reference::Text;
using reference::Values;

std::string Get(const Values& values, const std::string& section,
                const std::string& key, size_t capacity) {
  const auto found = values.find(
      std::make_pair(reference::Name(section), reference::Name(key)));
  if (found == values.end()) return "";
  return fuzz::CutTo(found->second, capacity);
}

struct Converted {
  std::string n;
  std::vector<std::pair<std::string, std::string>> writes;  // key, value
};

// The entries a conversion of this source writes, in order.
std::vector<Converted> ExpectedEntries(const Values& source) {
  std::vector<Converted> entries;
  for (uint32_t i = 1; i <= 65535; ++i) {
    const std::string n = std::to_string(i);
    const std::string menu = Get(source, "User", "Menu" + n, 260);
    if (menu.empty()) break;
    if (menu[0] == '-') continue;
    Converted e{n, {{"Menu", menu}}};
    const std::pair<const char*, size_t> optional[] = {
        {"Cmd", 2048}, {"Param", 2048}, {"Path", 260}, {"Iconic", 260}};
    for (const auto& key : optional) {
      // An empty value deletes the key.
      e.writes.emplace_back(key.first,
                            Get(source, "User", key.first + n, key.second));
    }
    entries.push_back(e);
  }
  return entries;
}

bool SubsequenceOf(const std::vector<Text>& part,
                   const std::vector<Text>& whole) {
  size_t at = 0;
  for (const Text& line : whole) {
    if (at < part.size() && part[at] == line) ++at;
  }
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::string source_bytes = in.Bytes(in.Word());
  const std::string target_bytes = in.Rest();
  const bool target_missing = (flags & 1) != 0;
  const bool same_file = (flags & 2) != 0;

  static const UINT kCodePages[] = {1252, 1251, 932, 936};
  SetAnsiCodePageForTesting(kCodePages[(flags >> 2) & 3]);
  const std::string source_path = fuzz::ScratchDir() + "/wincmd.ini";
  const std::string target_path =
      same_file ? source_path : fuzz::ScratchDir() + "/usercmd.ini";
  fuzz::WriteFile(source_path, source_bytes);
  if (!same_file) {
    if (target_missing) {
      unlink(target_path.c_str());
    } else {
      fuzz::WriteFile(target_path, target_bytes);
    }
  }
  const bool target_existed = same_file || !target_missing;
  const std::string before = same_file        ? source_bytes
                             : target_missing ? std::string()
                                              : target_bytes;
  DropProfileCacheForTesting();

  const ProfileSection source(source_path.c_str(), "User");
  PathText target;
  CopyText(target, target_path.c_str());
  const ConversionResult result = ConvertEntries(source, target);
  DropProfileCacheForTesting();

  std::string source_after, after;
  fuzz::ReadFile(source_path, &source_after);
  const bool target_exists = fuzz::ReadFile(target_path, &after);
  if (!same_file) {
    FUZZ_CHECK(source_after == source_bytes, "the source was changed");
  }
  const std::vector<Converted> entries =
      ExpectedEntries(reference::All(source_bytes));
  FUZZ_CHECK(!result.write_failed, "a write failed after %u entries",
             result.written);
  FUZZ_CHECK(result.written == entries.size(), "wrote %u of %zu entries",
             result.written, entries.size());
  if (entries.empty()) {
    FUZZ_CHECK(target_exists == target_existed && after == before,
               "nothing converted, yet the target changed");
    return 0;
  }

  Values expected = reference::All(before);
  Values got = reference::All(after);
  std::vector<std::pair<Text, Text>> touched;
  for (const Converted& e : entries) {
    const Text section = reference::Name("em_usercmd" + e.n);
    for (const auto& write : e.writes) {
      const Text key = reference::Name(write.first);
      if (write.second.empty()) {
        // Deleted: its first line goes, and a later line of its name in the
        // old target, if any, reads then; not compared.
        expected.erase(std::make_pair(section, key));
        got.erase(std::make_pair(section, key));
        touched.emplace_back(section, key);
        continue;
      }
      // First of its name wins: a key already there keeps its place. Every
      // value reads back as itself, as far as the code page holds it.
      expected[std::make_pair(section, key)] =
          reference::ToAnsi(reference::FromAnsi(write.second));
      touched.emplace_back(section, key);
    }
  }
  if (got != expected) {
    for (const auto& want : expected) {
      const auto found = got.find(want.first);
      FUZZ_CHECK(found != got.end() && found->second == want.second,
                 "[%s] %s: want \"%s\", target holds \"%s\"",
                 reference::ToAnsi(want.first.first).c_str(),
                 reference::ToAnsi(want.first.second).c_str(),
                 want.second.c_str(),
                 found == got.end() ? "(nothing)" : found->second.c_str());
    }
    FUZZ_CHECK(false, "the target holds values nobody wrote");
  }

  // Every line of the old target that no write replaced is still there, in
  // its order.
  std::vector<Text> kept;
  Text section;
  for (const Text& raw : reference::Lines(reference::Decode(before))) {
    const reference::Line line = reference::Classify(raw);
    if (line.kind == reference::Line::kHeader) {
      section = reference::Folded(line.name);
    } else if (line.kind == reference::Line::kKey) {
      const auto name = std::make_pair(section, reference::Folded(line.name));
      bool replaced = false;
      for (const auto& t : touched) replaced = replaced || t == name;
      if (replaced) continue;
    }
    kept.push_back(raw);
  }
  FUZZ_CHECK(SubsequenceOf(kept, reference::Lines(reference::Decode(after))),
             "a line of the old target was lost");
  return 0;
}
