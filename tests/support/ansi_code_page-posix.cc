// GetACP for test programs that choose their code page: see
// ansi_code_page.h.
#include "platform/text_encoding.h"
#include "support/ansi_code_page.h"

namespace {

UINT g_code_page = 0;

}  // namespace

void SetAnsiCodePageForTesting(UINT code_page) { g_code_page = code_page; }

extern "C" UINT WINAPI GetACP(void) {
  return g_code_page != 0 ? g_code_page : text_encoding::LocaleCodePage();
}

extern "C" BOOL WINAPI IsDBCSLeadByte(BYTE byte) {
  return text_encoding::CodePage::Of(GetACP()).IsLead(byte) ? TRUE : FALSE;
}
