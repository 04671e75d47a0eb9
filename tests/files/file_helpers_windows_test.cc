// The request record as the platform sizes it (Wine's, in the tests).
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "files/file_helpers.h"
#include "support/scratch.h"

namespace {

// The size is the platform's OPENFILENAME_SIZE_VERSION_400A, which is smaller than the whole
// record, so the members after that size are not counted.
TEST(FillFileRequest, UsesThePlatformsSizeWithoutTheWindows2000Members) {
  PathText filter;
  BuildSettingFilesFilter(filter);
  PathText file;
  OPENFILENAMEA request;
  FillFileRequest(request, nullptr, file, "", filter);
  EXPECT_EQ(request.lStructSize,
            static_cast<DWORD>(OPENFILENAME_SIZE_VERSION_400A));
  EXPECT_LT(request.lStructSize, sizeof(OPENFILENAMEA));
  // On a 32-bit build that size is 76 bytes, the value the posix test expects from its own layer.
  if (sizeof(void*) == 4) EXPECT_EQ(request.lStructSize, 76u);
  EXPECT_EQ(request.Flags,
            static_cast<DWORD>(OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
}

}  // namespace
