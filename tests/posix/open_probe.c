/* A second program on the machine trying the same port: opens COM<port>
 * through the library, prints the error text if any, and exits 0 when the
 * port opened, 1 when it did not. With "keep" it ends without CloseCom,
 * the way the console does when its window is closed. With "detail" it
 * prints the error detail on a second line and the error code on a third. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zavo.h"

int main(int argc, char** argv) {
  char message[128];
  char detail[512];
  int32_t opened;
  if (argc < 2) return 2;
  opened = openCom((int32_t)atoi(argv[1]), 0);
  GetComError(message, (int32_t)sizeof message);
  fputs(message, stdout);
  if (argc >= 3 && strcmp(argv[2], "detail") == 0) {
    GetComErrorDetail(detail, (int32_t)sizeof detail);
    printf("\n%s\n%d", detail, (int)GetComErrorCode());
  }
  if (argc < 3 || strcmp(argv[2], "keep") != 0) CloseCom();
  return opened == 1 ? 0 : 1;
}
