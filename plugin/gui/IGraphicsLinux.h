// The editor's window on X11: a child of a host window (or a top-level window of its own) that shows an
// IGraphics' off-screen picture and turns X events into the IGraphics' pointer and key calls. It knows no
// plug-in format and has no thread of its own: the host layer calls ProcessEvents when ConnectionFd() is
// readable and Tick every 40 ms, both on the thread that created it (the host's UI thread), and destroys it on
// that thread too.
//
// Lifetime: the IGraphics outlives every window of it. Handling an event may call the host (edits, the context
// menu), and the host may close the editor from inside such a call; the host layer then calls Close() and must
// keep the object alive until the outermost ProcessEvents or Tick returns, which stops after the event it was
// handling. The X connection is the window's own; its protocol errors never reach the process's error handler.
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
  // every control. Parent 0: a top-level window of that size instead, titled `title`, that the window manager
  // may close (WM_DELETE_WINDOW), which hides it and sets ClosedByUser(). Throws std::runtime_error, leaving
  // nothing behind, when the display cannot be opened or `parent` is no window there.
  IGraphicsLinux(IGraphics& graphics, unsigned long parent, const char* displayName = nullptr,
                 const char* title = "Tamsor");
  // Destroys the window (quietly if the host already destroyed it) and closes the connection. Calls no host.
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

  // The editor closes: a drag in this window ends its edit as a release would, a field opened here is
  // cancelled, and from then on no event is handled and nothing drawn. May call the host (endEdit).
  void Close();
  // A top-level window the window manager closed; it is hidden now.
  bool ClosedByUser() const { return mClosedByUser; }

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
  int mDamageId = -1;  // our registration with mGraphics
  unsigned long mParent;
  _XDisplay* mDisplay = nullptr;
  unsigned long mWindow = 0;
  struct _XGC* mGC = nullptr;
  void* mVisual = nullptr;  // the parent's Visual*
  int mDepth = 0;
  std::vector<IRECT> mChanged;
  bool mGone = false;          // destroyed by the X server with its parent
  bool mClosed = false;        // Close() was called
  bool mClosedByUser = false;
  unsigned long mDeleteWindow = 0;  // the WM_DELETE_WINDOW atom of a top-level window, else 0
  bool mOpenedEntry = false;   // the entry field was opened by a press here
  int mHeldButton = 0;         // 1 or 3 while a press is being dragged, else 0
  int mLastButton = 0;
  unsigned long mLastPressTime = 0;
  int mLastX = 0, mLastY = 0;
  bool mHasFocus = false;      // we took the input focus for the entry field
  unsigned long mFocusBefore = 0;
  bool mFocusTakenBack = false;  // once per opened field
};
