/* Stands in for a window manager that publishes a work area: the EWMH
 * check window and _NET_WORKAREA on the root, no window management at all.
 * Usage: work_area_wm X Y WIDTH HEIGHT. Prints "ready" once the properties
 * are set, then keeps them (and its check window) until killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) return 1;
  Window root = DefaultRootWindow(d);
  Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
  Atom supporting = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
  Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
  Atom desktops = XInternAtom(d, "_NET_NUMBER_OF_DESKTOPS", False);
  Atom current = XInternAtom(d, "_NET_CURRENT_DESKTOP", False);
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, check, supporting, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
  XChangeProperty(d, check, name, utf8, 8, PropModeReplace, (unsigned char*)"work-area-wm", 12);
  XChangeProperty(d, root, supporting, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
  Atom list[] = {workarea, desktops, current};
  XChangeProperty(d, root, supported, XA_ATOM, 32, PropModeReplace, (unsigned char*)list, 3);
  long one = 1, zero = 0;
  XChangeProperty(d, root, desktops, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&one, 1);
  XChangeProperty(d, root, current, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&zero, 1);
  long area[4];
  for (int i = 0; i < 4; ++i) area[i] = atol(argv[i + 1]);
  XChangeProperty(d, root, workarea, XA_CARDINAL, 32, PropModeReplace, (unsigned char*)area, 4);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) pause();
}
