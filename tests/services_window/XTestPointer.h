#pragma once
// The X server's pointer, moved and clicked through XTest like a player's
// mouse. (Xlib's macros stay in XTestPointer.cpp.)
struct _XDisplay;

class XTestPointer {
 public:
  XTestPointer();
  ~XTestPointer();
  XTestPointer(const XTestPointer&) = delete;
  XTestPointer& operator=(const XTestPointer&) = delete;

  // Connected to $DISPLAY, and the server has XTest.
  bool ready() const;
  // Screen coordinates, y down.
  void MoveTo(int x, int y);
  void Press(bool down);

 private:
  _XDisplay* display_;
};
