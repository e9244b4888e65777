/*
 * A minimal queue-management host for the Zavo library.
 *
 *   zavo_example_host [PORT [SECONDS]]
 *   zavo_example_host --help | --version
 *
 * Opens serial port COM<PORT> (default 1; on Linux the path in ZAVO_COM<PORT>
 * or /dev/ttyS<PORT-1>), shows waiting count 5 and number 0123 on keypad 1,
 * and prints every call a keypad reports. It runs for SECONDS seconds, or,
 * without SECONDS, until standard input ends; Ctrl-C ends it either way.
 *
 * Build it against the installed library with
 *   cc host.c $(pkg-config --cflags --libs zavo) -o host
 * or with CMake: find_package(Zavo 1.1 REQUIRED) and target_link_libraries(host PRIVATE Zavo::zavo).
 */
#define _POSIX_C_SOURCE 200809L /* poll, sigaction, clock_gettime under strict C */

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <zavo.h>

/* The project's build passes its version in; a copy built elsewhere has none. */
#ifndef ZAVO_EXAMPLE_VERSION
#define ZAVO_EXAMPLE_VERSION "(version not set at build time)"
#endif

static volatile sig_atomic_t g_stop = 0;

static void on_signal(int signo) {
  (void)signo;
  g_stop = 1;
}

static const char* kind_name(int32_t kind) {
  switch (kind) {
    case 13:
      return "recall";
    case 12:
      return "call";
    default:
      return "other";
  }
}

/* Runs inside ZavoDispatch: the library tells the window about a call, and
 * the details are read while the message is being handled. */
static int32_t host_window_proc(ZavoWindow window, uint32_t message, int32_t wParam, int32_t lParam, void* context) {
  int32_t caller = 0;
  int32_t kind = 0;
  int32_t value3 = 0;
  int32_t value4 = 0;
  (void)window;
  (void)context;
  if (message != ZAVO_WM_CALLER_EVENT || wParam != 1 || lParam != 1) return 0;
  ReturnParan(&caller, &kind, &value3, &value4);
  printf("call: keypad %d kind %d (%s)\n", (int)caller, (int)kind, kind_name(kind));
  fflush(stdout);
  return 0;
}

static int64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int parse_number(const char* text, long low, long high, long* value) {
  char* end = NULL;
  long parsed;
  errno = 0;
  parsed = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) return 0;
  *value = parsed;
  return 1;
}

static void usage(FILE* to) {
  fputs(
      "usage: zavo_example_host [PORT [SECONDS]]\n"
      "       zavo_example_host --help | --version\n"
      "  opens COM<PORT> (1 to 10, default 1), shows waiting count 5 and number 0123\n"
      "  on keypad 1, and prints every call a keypad reports; runs for SECONDS\n"
      "  (1 to 86400), or until standard input ends. On Linux ZAVO_COM<PORT> names\n"
      "  the device (default /dev/ttyS<PORT-1>).\n",
      to);
}

/* Wrong use ends with status 2 and names the argument that was wrong. */
static int usage_error(const char* what, const char* arg) {
  fprintf(stderr, "zavo_example_host: %s '%s' (try zavo_example_host --help)\n", what, arg);
  return 2;
}

int main(int argc, char** argv) {
  long port = 1;
  long seconds = 0;
  int watch_stdin;
  int64_t deadline = 0;
  ZavoWindow window;
  struct sigaction action;
  int i;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("zavo_example_host (Zavo) %s\n", ZAVO_EXAMPLE_VERSION);
      return 0;
    }
  }
  for (i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') return usage_error("unknown option", argv[i]);
  }
  if (argc > 3) return usage_error("unexpected argument", argv[3]);
  if (argc > 1 && !parse_number(argv[1], 1, 10, &port)) {
    return usage_error("PORT must be a number from 1 to 10, not", argv[1]);
  }
  if (argc > 2 && !parse_number(argv[2], 1, 86400, &seconds)) {
    return usage_error("SECONDS must be a number from 1 to 86400, not", argv[2]);
  }
  watch_stdin = seconds == 0;
  if (seconds > 0) deadline = now_ms() + (int64_t)seconds * 1000;

  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL); /* no SA_RESTART: poll returns at once */
  sigaction(SIGTERM, &action, NULL);

  window = ZavoCreateWindow(host_window_proc, NULL);
  if (!openCom((int32_t)port, window)) {
    /* The short message, then the full reason: the device, what the system
     * said and what to do about it. */
    char reason[256];
    char detail[1024];
    GetComError(reason, (int32_t)sizeof reason);
    GetComErrorDetail(detail, (int32_t)sizeof detail);
    fprintf(stderr, "cannot open COM%ld: %s\n%s\n", port, reason, detail);
    CloseCom();
    ZavoDestroyWindow(window);
    return 1;
  }
  printf("opened COM%ld\n", port);

  SendToWindows(1, 5, 123, 0);
  printf("sent display: keypad 1 waiting 5 number 123\n");
  fflush(stdout);

  while (!g_stop) {
    struct pollfd fds[2];
    nfds_t count = 1;
    int timeout = -1;
    if (deadline != 0) {
      int64_t left = deadline - now_ms();
      if (left <= 0) break;
      timeout = (int)left;
    }
    fds[0].fd = ZavoLoopFd();
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    if (watch_stdin) {
      fds[1].fd = STDIN_FILENO;
      fds[1].events = POLLIN;
      fds[1].revents = 0;
      count = 2;
    }
    if (poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      perror("poll");
      break;
    }
    if (fds[0].revents != 0) ZavoDispatch(0);
    if (watch_stdin && fds[1].revents != 0) {
      char buffer[256];
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break; /* end of input */
    }
  }

  CloseCom();
  ZavoDestroyWindow(window);
  printf("closed COM%ld\n", port);
  return 0;
}
