// The file helpers' cases that only our own layer can run: texts at the very
// end of readable memory, and the request record laid out as our layer
// declares it.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "files/file_helpers.h"
#include "support/ansi_code_page.h"

namespace {

class CodePage {
 public:
  explicit CodePage(UINT code_page) { SetAnsiCodePageForTesting(code_page); }
  ~CodePage() { SetAnsiCodePageForTesting(0); }
};

// A text placed so that its zero byte is the last readable byte: the page
// after it is inaccessible, so reading one byte too far crashes the test
// even without a sanitizer.
class TextAtPageEnd {
 public:
  explicit TextAtPageEnd(const std::string& text) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    memory_ =
        static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(memory_, MAP_FAILED);
    EXPECT_EQ(mprotect(memory_ + page_, page_, PROT_NONE), 0);
    text_ = memory_ + page_ - (text.size() + 1);
    memcpy(text_, text.c_str(), text.size() + 1);
  }
  ~TextAtPageEnd() { munmap(memory_, 2 * page_); }
  const char* c_str() const { return text_; }

 private:
  size_t page_ = 0;
  char* memory_ = nullptr;
  char* text_ = nullptr;
};

TEST(GetDirectoryPart, ReadsNothingBeyondAPathCutInsideACharacter) {
  const struct {
    const char* name;
    UINT code_page;
    const char* path;      // its last byte is a lead byte under 932
    const char* expected;  // nullptr: out keeps what it held
  } kCases[] = {
      {"lone lead byte after a backslash", 932, "C:\\Data\\\x95", "C:\\Data"},
      {"lone lead byte, no backslash", 932, "start\x95", nullptr},
      {"only a lone lead byte", 932, "\x95", nullptr},
      {"lone lead byte after a 5C trail", 932, "C:\\\x95\\\x95", "C:"},
  };
  for (const auto& c : kCases) {
    CodePage code_page(c.code_page);
    const TextAtPageEnd path(c.path);
    PathText out;
    GetDirectoryPart(path.c_str(), &out);
    EXPECT_STREQ(out.c_str(), c.expected != nullptr ? c.expected : "")
        << c.name;
  }
}

TEST(FillFileRequest, SetsEveryMemberAndZerosTheRest) {
  PathText filter;
  BuildSettingFilesFilter(filter);
  PathText file;
  CopyText(file, "C:\\Data\\wincmd.ini");
  const char initial_folder[] = "C:\\Data";
  HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));

  OPENFILENAMEA request;
  memset(&request, 0xAB, sizeof request);  // what the stack might hold
  FillFileRequest(request, owner, file, initial_folder, filter);

  EXPECT_EQ(request.lStructSize, 76u);
  EXPECT_EQ(request.hwndOwner, owner);
  EXPECT_EQ(request.hInstance, nullptr);
  EXPECT_EQ(request.lpstrFilter, filter.bytes);
  EXPECT_EQ(request.lpstrCustomFilter, nullptr);
  EXPECT_EQ(request.nMaxCustFilter, 0u);
  EXPECT_EQ(request.nFilterIndex, 1u);
  EXPECT_EQ(request.lpstrFile, file.bytes);
  EXPECT_EQ(request.nMaxFile, 260u);
  EXPECT_EQ(request.lpstrFileTitle, nullptr);
  EXPECT_EQ(request.nMaxFileTitle, 0u);
  EXPECT_EQ(request.lpstrInitialDir, initial_folder);
  EXPECT_EQ(request.lpstrTitle, nullptr);
  EXPECT_EQ(request.Flags, 0x1800u);
  EXPECT_EQ(request.nFileOffset, 0u);
  EXPECT_EQ(request.nFileExtension, 0u);
  EXPECT_EQ(request.lpstrDefExt, nullptr);
  EXPECT_EQ(request.lCustData, 0);
  EXPECT_EQ(request.lpfnHook, nullptr);
  EXPECT_EQ(request.lpTemplateName, nullptr);
  EXPECT_EQ(request.pvReserved, nullptr);
  EXPECT_EQ(request.dwReserved, 0u);
  EXPECT_EQ(request.FlagsEx, 0u);

  // Padding between members too: only the members above are set.
  OPENFILENAMEA expected;
  memset(&expected, 0, sizeof expected);
  expected.lStructSize = 76;
  expected.hwndOwner = owner;
  expected.lpstrFilter = filter.bytes;
  expected.nFilterIndex = 1;
  expected.lpstrFile = file.bytes;
  expected.nMaxFile = 260;
  expected.lpstrInitialDir = initial_folder;
  expected.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  EXPECT_EQ(memcmp(&request, &expected, sizeof request), 0);
  EXPECT_STREQ(file.c_str(), "C:\\Data\\wincmd.ini");  // filling is all
}

}  // namespace
