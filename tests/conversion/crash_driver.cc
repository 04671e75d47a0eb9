// Converts the entries of a source file into a target file, as the run does
// once both are chosen: crash_driver SOURCE TARGET. Exit status 0 when every
// write was taken, 1 when one failed, 2 on wrong use.
//
// crash_driver --sections PREFIX COUNT TARGET writes sections PREFIX1 ..
// PREFIX<COUNT> of the sample entries' keys straight through the settings
// functions: another run of ours into the same target, with sections of its
// own. It prints how many sections it wrote whole.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "conversion/convert_entries.h"
#include "platform/win32.h"
#include "support/sample_entries.h"

namespace {

int WriteSections(const char* prefix, unsigned count, const char* target) {
  unsigned written = 0;
  bool failed = false;
  for (unsigned i = 1; i <= count && !failed; ++i) {
    const sample::Entry e = sample::MakeEntry(i);
    const std::string section = prefix + std::to_string(i);
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string*>{"Menu", &e.menu},
          {"Cmd", &e.command},
          {"Param", &e.params},
          {"Path", &e.path}}) {
      if (value->empty()) continue;
      failed = failed || !WritePrivateProfileStringA(section.c_str(), key,
                                                     value->c_str(), target);
    }
    if (!failed) ++written;
  }
  printf("%u\n", written);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--sections") == 0) {
    return WriteSections(argv[2], static_cast<unsigned>(atoi(argv[3])),
                         argv[4]);
  }
  if (argc != 3) {
    fprintf(stderr,
            "usage: crash_driver SOURCE TARGET\n"
            "       crash_driver --sections PREFIX COUNT TARGET\n");
    return 2;
  }
  const ProfileSection source(argv[1], "User");
  PathText target;
  CopyText(target, argv[2]);
  const ConversionResult result = ConvertEntries(source, target);
  printf("%u\n", static_cast<unsigned>(result.written));
  return result.write_failed ? 1 : 0;
}
