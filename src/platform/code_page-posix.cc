// The ANSI code page of the process: GetACP, taken once from its locale (see
// text_encoding.h) as the platform fixes it when a process starts, and the
// lead-byte test of that page. Alone in their file, so that a test can put
// its own in their place at link time (tests/support/ansi_code_page.h).
#include "platform/text_encoding.h"
#include "platform/win32.h"

extern "C" UINT WINAPI GetACP(void) {
  static const UINT code_page = text_encoding::LocaleCodePage();
  return code_page;
}

extern "C" BOOL WINAPI IsDBCSLeadByte(BYTE byte) {
  return text_encoding::CodePage::Of(GetACP()).IsLead(byte) ? TRUE : FALSE;
}
