/* Asks an X window to close, as a window manager's close button does: waits
 * for a top-level window whose title contains the given text and sends it
 * WM_DELETE_WINDOW. Exit status 0 when the request was sent. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int TitleContains(Display* display, Window window, Atom netWmName, Atom utf8, const char* text) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* value = NULL;
  int found = 0;
  if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &value) ==
          Success &&
      value != NULL) {
    found = strstr((const char*)value, text) != NULL;
    XFree(value);
  }
  return found;
}

static Window FindWindow(Display* display, Window parent, Atom netWmName, Atom utf8, const char* text) {
  Window root = 0;
  Window up = 0;
  Window* children = NULL;
  unsigned int count = 0;
  Window found = 0;
  if (TitleContains(display, parent, netWmName, utf8, text)) return parent;
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i)
    found = FindWindow(display, children[i], netWmName, utf8, text);
  if (children != NULL) XFree(children);
  return found;
}

static int IgnoreXError(Display* display, XErrorEvent* event) {
  (void)display;
  (void)event;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s TITLE-TEXT TIMEOUT-SECONDS\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  /* A window may vanish while the tree is walked; that is no failure. */
  XSetErrorHandler(IgnoreXError);
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  const time_t deadline = time(NULL) + atoi(argv[2]);
  const struct timespec pause = {0, 100 * 1000 * 1000};
  Window window = 0;
  while ((window = FindWindow(display, DefaultRootWindow(display), netWmName, utf8, argv[1])) == 0) {
    if (time(NULL) > deadline) {
      fprintf(stderr, "no window titled '%s'\n", argv[1]);
      XCloseDisplay(display);
      return 1;
    }
    nanosleep(&pause, NULL);
  }
  /* Give the program a moment to finish showing the window. */
  nanosleep(&pause, NULL);

  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)deleteWindow;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
