// The platform's start-up: call WinMain once and end with its result, so
// that -1 becomes exit status 255. Settings writes still pending are
// published first; when writes the program was told were made are lost,
// our layer has said so in its own error box, and a run that ends with 0
// ends with held_files::kLostWritesStatus instead.
#include "platform/held_files.h"
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line,
                   int show);

int main() {
  char command_line[] = "";
  const int status =
      WinMain(nullptr, nullptr, command_line, SW_SHOWDEFAULT) & 0xFF;
  return held_files::FinishProcess(status);
}
