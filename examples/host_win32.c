/*
 * A minimal queue-management host for Zavo.dll: the Windows twin of host.c.
 *
 *   host_win32 [PORT [SECONDS]]
 *
 * Opens serial port COM<PORT> (1 to 10, default 1), shows waiting count 5
 * and number 0123 on keypad 1, and prints every call a keypad reports. It
 * runs for SECONDS seconds (1 to 86400), or until Ctrl-C.
 *
 * The library tells a window about each call, so the host owns one: a
 * message-only window, and the thread that opened the port runs its
 * message loop.
 *
 * Build it beside the kit's include/ and the DLL of the host's bitness:
 *   MinGW:  i686-w64-mingw32-gcc host_win32.c -Iinclude -Lx86 -lzavo -o host_win32.exe
 *   MSVC:   cl host_win32.c /Iinclude x86\Zavo.lib user32.lib
 * (x64 instead of x86, and x86_64-w64-mingw32-gcc, for a 64-bit host), and
 * run it with Zavo.dll next to host_win32.exe.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "zavo.h"

#define HOST_TIMER_END 1

static DWORD g_main_thread;

static const char* kind_name(int32_t kind) {
  switch (kind) {
    case ZAVO_KIND_RECALL:
      return "recall";
    case ZAVO_KIND_CALL:
      return "call";
    default:
      return "other";
  }
}

/* The library sends the message while it handles the received frame; the
 * details are read right there. */
static LRESULT CALLBACK host_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == ZAVO_WM_CALLER_EVENT && wParam == 1 && lParam == 1) {
    int32_t caller = 0;
    int32_t kind = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;
    ReturnParan(&caller, &kind, &value3, &value4);
    printf("call: keypad %d kind %d (%s)\n", (int)caller, (int)kind, kind_name(kind));
    fflush(stdout);
    return 0;
  }
  if (message == WM_TIMER && wParam == HOST_TIMER_END) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

/* Ctrl-C arrives on a thread of its own; the loop ends on the main one. */
static BOOL WINAPI on_console_event(DWORD event) {
  (void)event;
  PostThreadMessageA(g_main_thread, WM_QUIT, 0, 0);
  return TRUE;
}

static int parse_number(const char* text, long low, long high, long* value) {
  char* end = NULL;
  long parsed = strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < low || parsed > high) return 0;
  *value = parsed;
  return 1;
}

int main(int argc, char** argv) {
  long port = 1;
  long seconds = 0;
  WNDCLASSA window_class;
  HWND window;
  MSG msg;

  if (argc > 3 || (argc > 1 && !parse_number(argv[1], 1, 10, &port)) ||
      (argc > 2 && !parse_number(argv[2], 1, 86400, &seconds))) {
    fprintf(stderr, "usage: host_win32 [PORT [SECONDS]]  (PORT 1 to 10, SECONDS 1 to 86400)\n");
    return 2;
  }

  memset(&window_class, 0, sizeof window_class);
  window_class.lpfnWndProc = host_window_proc;
  window_class.hInstance = GetModuleHandleA(NULL);
  window_class.lpszClassName = "ZavoExampleHost";
  if (!RegisterClassA(&window_class)) return 1;
  window = CreateWindowExA(0, window_class.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, window_class.hInstance,
                           NULL);
  if (window == NULL) return 1;
  g_main_thread = GetCurrentThreadId();
  SetConsoleCtrlHandler(on_console_event, TRUE);

  if (!openCom((int32_t)port, window)) {
    /* The short message, then the full reason: the device, what the system
     * said and what to do about it. */
    char reason[256];
    char detail[1024];
    GetComError(reason, (int32_t)sizeof reason);
    GetComErrorDetail(detail, (int32_t)sizeof detail);
    fprintf(stderr, "cannot open COM%ld: %s\n%s\n", port, reason, detail);
    CloseCom();
    DestroyWindow(window);
    return 1;
  }
  printf("opened COM%ld\n", port);
  SendToWindows(1, 5, 123, 0);
  printf("sent display: keypad 1 waiting 5 number 123\n");
  fflush(stdout);

  if (seconds > 0) SetTimer(window, HOST_TIMER_END, (UINT)(seconds * 1000), NULL);
  while (GetMessageA(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }

  CloseCom();
  DestroyWindow(window);
  printf("closed COM%ld\n", port);
  return 0;
}
