// GetACP: the ANSI code page of the process, taken once from its locale (see
// text_encoding.h), as the platform fixes it when a process starts. Alone in
// its file, so that a test can put its own in its place at link time.
#include "platform/text_encoding.h"
#include "platform/win32.h"

extern "C" UINT WINAPI GetACP(void) {
  static const UINT code_page = text_encoding::LocaleCodePage();
  return code_page;
}
