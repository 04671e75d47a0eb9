// For test programs that run under several ANSI code pages in one process.
// Linked with the object library quillmoor_ansi_code_page, a program has
// the GetACP of ansi_code_page-posix.cc in place of our layer's, which the
// process's locale fixes once (text_encoding.h).
#ifndef QUILLMOOR_TESTS_SUPPORT_ANSI_CODE_PAGE_H_
#define QUILLMOOR_TESTS_SUPPORT_ANSI_CODE_PAGE_H_

#include "platform/win32.h"

// Makes GetACP report code_page (874, 1250 to 1258, 932, 936, 949 or 950)
// from now on; 0 goes back to the page of the process's locale.
void SetAnsiCodePageForTesting(UINT code_page);

#endif  // QUILLMOOR_TESTS_SUPPORT_ANSI_CODE_PAGE_H_
