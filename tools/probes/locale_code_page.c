/* Prints the ANSI code page the platform takes from the locale it runs
 * under, for tools/probes/locale-code-pages.sh. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  printf("%u\n", GetACP());
  return 0;
}
