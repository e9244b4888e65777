/*
 * A host for the tap's tests: holds COM<PORT> for SECONDS and answers every
 * reported call with a display for that keypad, the number counting up, as
 * a queue host does. Started with ZAVO_TAP=1 its line can be watched.
 *
 *   zavo_tap_host PORT SECONDS
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <zavo.h>

static int32_t g_next_number = 100;

static int32_t on_message(ZavoWindow window, uint32_t message, int32_t wParam, int32_t lParam, void* context) {
  int32_t caller = 0;
  int32_t kind = 0;
  int32_t value3 = 0;
  int32_t value4 = 0;
  (void)window;
  (void)context;
  if (message != ZAVO_WM_CALLER_EVENT || wParam != 1 || lParam != 1) return 0;
  ReturnParan(&caller, &kind, &value3, &value4);
  SendToWindows(caller, 5, g_next_number++, 0);
  printf("answered caller %d kind %d\n", (int)caller, (int)kind);
  fflush(stdout);
  return 0;
}

static int64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
  ZavoWindow window;
  int64_t deadline;
  if (argc != 3) {
    fputs("usage: zavo_tap_host PORT SECONDS\n", stderr);
    return 2;
  }
  window = ZavoCreateWindow(on_message, NULL);
  if (!openCom(atoi(argv[1]), window)) {
    fputs("cannot open the port\n", stderr);
    return 1;
  }
  printf("opened\n");
  fflush(stdout);
  deadline = now_ms() + (int64_t)atoi(argv[2]) * 1000;
  for (;;) {
    struct pollfd fd;
    const int64_t left = deadline - now_ms();
    if (left <= 0) break;
    fd.fd = ZavoLoopFd();
    fd.events = POLLIN;
    fd.revents = 0;
    if (poll(&fd, 1, (int)left) < 0 && errno != EINTR) break;
    if (fd.revents != 0) ZavoDispatch(0);
  }
  CloseCom();
  ZavoDestroyWindow(window);
  printf("closed\n");
  return 0;
}
