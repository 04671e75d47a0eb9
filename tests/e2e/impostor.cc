// A stand-in for the program that misbehaves on purpose, in the one way that
// QUILLMOOR_IMPOSTOR names, for the tests of the end-to-end runners: a
// scenario run with it must fail, saying why. It is built for Linux and for
// Windows over the same platform functions as the program. The box it shows
// is the table's box of a program not started from the host
// (QUILLMOOR_BOX_CAPTION, QUILLMOOR_BOX_TEXT, QUILLMOOR_BOX_TYPE).
#include "platform/win32.h"

namespace {

enum Misbehaviour {
  kWrongBox = 1,   // the box's text without its last character; ends as -1
  kNoDialog = 2,   // shows nothing at all and ends with 0
  kWrongExit = 3,  // the right box, then ends with 0 instead of -1
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const char text[] = QUILLMOOR_BOX_TEXT;
  char cut[sizeof text];
  for (unsigned i = 0; i < sizeof text; ++i) cut[i] = text[i];
  cut[sizeof text - 2] = '\0';
  switch (QUILLMOOR_IMPOSTOR) {
    case kWrongBox:
      MessageBoxA(GetActiveWindow(), cut, QUILLMOOR_BOX_CAPTION,
                  QUILLMOOR_BOX_TYPE);
      return -1;
    case kWrongExit:
      MessageBoxA(GetActiveWindow(), text, QUILLMOOR_BOX_CAPTION,
                  QUILLMOOR_BOX_TYPE);
      return 0;
    case kNoDialog:
    default:
      return 0;
  }
}
