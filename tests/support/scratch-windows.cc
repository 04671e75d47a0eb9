// The scratch folders of the Windows builds, over the platform's own file
// functions (Wine's, in the tests).
#include <windows.h>

#include "support/scratch.h"

namespace scratch {
Folder::Folder() : temp_("quillmoor"), path_(temp_.path()) {
  if (path_.empty()) ADD_FAILURE() << temp_.why();
}

Folder::~Folder() {}

std::string Folder::Path(const std::string& name) const {
  return path_ + "\\" + name;
}

void Folder::Write(const std::string& name, const std::string& bytes) const {
  WriteBytes(Path(name), bytes);
}

std::string Folder::Read(const std::string& name) const {
  const bool absolute = name.size() > 1 && name[1] == ':';
  return ReadBytes(absolute ? name : Path(name));
}

void Folder::MakeFolder(const std::string& name) const {
  ASSERT_TRUE(CreateDirectoryA(Path(name).c_str(), nullptr))
      << name << ": error " << GetLastError();
}

}  // namespace scratch
