// The editor's window on X11: a child of a host window that shows an IGraphics' off-screen picture and turns
// X events into the IGraphics' pointer and key calls. It knows no plug-in format and has no thread of its own:
// the host layer calls ProcessEvents when ConnectionFd() is readable and Tick every 40 ms, both on the thread
// that created it (the host's UI thread), and destroys it on that thread too.
#pragma once

#include <vector>

#include "plugin/gui/IControl.h"

class IGraphics;
struct _XDisplay;

class IGraphicsLinux {
 public:
  // How close in time (X server milliseconds) and space (pixels) a second press of the same button must come
  // to count as a double click; a first press that was dragged further does not count.
  static constexpr unsigned long kDoubleClickMs = 400;
  static constexpr int kDoubleClickPixels = 4;

  // Opens a connection of its own to `displayName` (null: $DISPLAY), creates a graphics.Width() x
  // graphics.Height() child of `parent` at (0, 0) with _XEMBED_INFO {version 1, not mapped}, maps it and draws
  // every control. Throws std::runtime_error, leaving nothing behind, when the display cannot be opened or
  // `parent` is no window there. `graphics` must outlive the window.
  IGraphicsLinux(IGraphics& graphics, unsigned long parent, const char* displayName = nullptr);
  // Destroys the window (quietly if the host already destroyed its parent) and closes the connection.
  ~IGraphicsLinux();
  IGraphicsLinux(const IGraphicsLinux&) = delete;
  IGraphicsLinux& operator=(const IGraphicsLinux&) = delete;

  // The connection's file descriptor, to watch for readability.
  int ConnectionFd() const;
  // Handles every event already received or readable without blocking: exposures repaint from the picture,
  // buttons 1 and 3, wheel buttons 4 and 5, motion with a button held, keys and focus loss go to the IGraphics.
  void ProcessEvents();
  // Handles pending events as above, then redraws the controls marked for redrawing and copies only the
  // rectangles that changed to the window.
  void Tick();

  unsigned long WindowId() const { return mWindow; }

 private:
  void HandleEvent(void* xevent);
  void Press(int button, int x, int y, unsigned int state, unsigned long time);
  void Release(int button, int x, int y, unsigned int state);
  void Key(void* xkeyevent);
  void Copy(const std::vector<IRECT>& rects);
  void PutConverted(const char* data, int stride, int l, int t, int w, int h);
  void TakeFocus(unsigned long time);
  bool TakeFocusBackFromHostWindow();
  void ReturnFocusWhenEntryCloses();

  IGraphics& mGraphics;
  unsigned long mParent;
  _XDisplay* mDisplay = nullptr;
  unsigned long mWindow = 0;
  struct _XGC* mGC = nullptr;
  void* mVisual = nullptr;  // the parent's Visual*
  int mDepth = 0;
  std::vector<IRECT> mChanged;
  bool mGone = false;          // destroyed by the X server with its parent
  int mHeldButton = 0;         // 1 or 3 while a press is being dragged, else 0
  int mLastButton = 0;
  unsigned long mLastPressTime = 0;
  int mLastX = 0, mLastY = 0;
  bool mHasFocus = false;      // we took the input focus for the entry field
  unsigned long mFocusBefore = 0;
  bool mFocusTakenBack = false;  // once per opened field
};
