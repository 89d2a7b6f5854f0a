/*
 * Opens its own connection to the X server and sends fake pointer events over it, flushing each at
 * once; ready() has to hold first, since MoveTo and Press use that connection directly.
 */
#include "tests/services_window/XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

XTestPointer::XTestPointer() : display_(XOpenDisplay(nullptr)) {}

XTestPointer::~XTestPointer() {
  if (display_) XCloseDisplay(display_);
}

bool XTestPointer::ready() const {
  int event = 0, error = 0, major = 0, minor = 0;
  return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
}

void XTestPointer::MoveTo(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XFlush(display_);
}

void XTestPointer::Press(bool down) {
  XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
  XFlush(display_);
}
