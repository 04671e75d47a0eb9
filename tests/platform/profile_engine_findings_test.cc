// Faults the fuzzer found in the settings-file engine, each kept as a case:
// the file before, the writes with their results, and what the file and the
// engine hold afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "support/ansi_code_page.h"
#include "support/engine_seam.h"
#include "support/scratch.h"

namespace {

struct Write {
  const char* section;
  const char* key;
  const char* value;
  bool taken;
};

struct Read {
  const char* section;
  const char* key;
  const char* value;
};

struct Finding {
  const char* name;
  const char* file_before;
  UINT code_page;
  std::vector<Write> writes;
  const char* file_after;   // nullptr: as before
  std::vector<Read> reads;  // in the same process, then as a new one
};

const Finding kFindings[] = {
    {"EmptyValueEndingTheFileIsFilledIn",
     "[em_usercmd1]\r\nMenu=",
     1252,
     {{"em_usercmd1", "Menu", "M", true},
      {"em_usercmd1", "Cmd", "c.exe", true}},
     "[em_usercmd1]\r\nMenu=M\r\nCmd=c.exe",
     {{"em_usercmd1", "Menu", "M"}, {"em_usercmd1", "Cmd", "c.exe"}}},
    // Once refused; the platform drops a lead byte that ends a name alone,
    // and so does the engine now, while a lead byte and a blank are one
    // character of the name, one that names no character: written as the
    // platform's stand-in for such, as the platform writes it.
    {"SectionEndingInLeadByteDropsIt",
     "[own]\r\ncmd=mine.exe\r\n",
     932,
     {{"a\x81", "k", "v", true},
      {"a\x81 ", "k", "w", true},
      {"\x83\x65", "k", "v", true},
      {"\x93\xFA", "k", "v", true}},  // a trail byte that could also lead
     "[own]\r\ncmd=mine.exe\r\n[a]\r\nk=v\r\n[a\x81\x45]\r\nk=w\r\n"
     "[\x83\x65]\r\nk=v\r\n[\x93\xFA]\r\nk=v\r\n",
     {{"own", "cmd", "mine.exe"},
      {"a", "k", "v"},
      {"a\x81", "k", "v"},
      {"a\x81 ", "k", "w"},
      {"\x83\x65", "k", "v"},
      {"\x93\xFA", "k", "v"}}},
};

void Check(const Finding& f) {
  SCOPED_TRACE(f.name);
  SetAnsiCodePageForTesting(f.code_page);
  const std::string before = f.file_before;
  const std::string path = scratch::Path(std::string(f.name) + ".ini");
  scratch::WriteBytes(path, before);

  for (const Write& w : f.writes) {
    EXPECT_EQ(WritePrivateProfileStringA(w.section, w.key, w.value,
                                         path.c_str()) != FALSE,
              w.taken)
        << "[" << w.section << "] " << w.key << "=" << w.value;
  }
  EXPECT_EQ(scratch::ReadBytes(path),
            f.file_after != nullptr ? std::string(f.file_after) : before);
  for (int pass = 0; pass < 2; ++pass) {
    for (const Read& r : f.reads) {
      char out[260];
      GetPrivateProfileStringA(r.section, r.key, "", out, sizeof out,
                               path.c_str());
      EXPECT_STREQ(out, r.value)
          << "[" << r.section << "] " << r.key
          << (pass == 0 ? " in the writing process" : " in a new process");
    }
    DropProfileCacheForTesting();
  }
  SetAnsiCodePageForTesting(0);
}

TEST(EngineFindings, FileAndReadsAsWritten) {
  for (const Finding& f : kFindings) Check(f);
}

}  // namespace
