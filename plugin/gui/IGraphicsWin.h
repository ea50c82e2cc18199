// The editor's window on Windows: a child of a host window that shows an IGraphics' off-screen picture and turns
// window messages into the IGraphics' pointer calls; typed entry happens in a native single-line EDIT control
// over the field the IGraphics opened. It knows no plug-in format. Messages arrive on the thread that created
// it (the host's UI thread), which also destroys it; a 40 ms timer draws what changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/gui/IControl.h"

class IGraphics;
struct IKeyPress;

class IGraphicsWin {
 public:
  static constexpr unsigned kRedrawMs = 40;

  // Creates a graphics.Width() x graphics.Height() child of `parent` (an HWND) at (0, 0), shows it and draws
  // every control. Throws std::runtime_error, leaving nothing behind, when `parent` is no window or the window
  // cannot be made. `graphics` must outlive the window.
  IGraphicsWin(IGraphics& graphics, void* parent);
  IGraphicsWin(const IGraphicsWin&) = delete;
  IGraphicsWin& operator=(const IGraphicsWin&) = delete;

  // The window closes: a press in progress ends its edit as a release would, an open field closes unconfirmed,
  // the timer stops and the window is destroyed (quietly if the host already destroyed its parent). A host may
  // close the editor from inside one of the window's own messages (an edit reaches the host); the object then
  // lives on until that message has been handled.
  static void Release(IGraphicsWin* window);
  struct Releaser {
    void operator()(IGraphicsWin* window) const { Release(window); }
  };

  // Called around each message the window handles, for a host layer that must stay alive through it (an edit
  // may reach a host that lets go of the plug-in). `leave` may release this window.
  struct DispatchHooks {
    void* context = nullptr;
    void (*enter)(void*) = nullptr;
    void (*leave)(void*) = nullptr;
  };
  void SetDispatchHooks(const DispatchHooks& hooks) { mHooks = hooks; }

  void* Window() const { return mWindow; }
  // The native field while one is open, else null.
  void* EntryWindow() const { return mEdit; }
  // A key the host passed on while the field is open goes to the field; false when none is open.
  bool ForwardKey(const IKeyPress& key);
  // Draws what is marked and copies the changed rectangles to the window; opens or closes the native field
  // to follow the IGraphics. The timer calls it.
  void Tick();

 private:
  // Tick's work; `tick` false for a redraw at once after input, which moves no ballistics on.
  void Redraw(bool tick);
  friend struct IGraphicsWinProcs;
  ~IGraphicsWin();
  void Close();

  intptr_t Handle(unsigned message, uintptr_t wParam, intptr_t lParam);
  intptr_t HandleEdit(unsigned message, uintptr_t wParam, intptr_t lParam);
  void Copy(const std::vector<IRECT>& rects, void* dc);
  void SyncEntry();
  void OpenEdit();
  void CloseEdit(bool confirm);
  void PushEditText();

  IGraphics& mGraphics;
  void* mWindow = nullptr;  // HWND
  void* mEdit = nullptr;    // HWND of the native field
  void* mEditFont = nullptr;
  void* mEditBrush = nullptr;
  intptr_t mEditDefaultProc = 0;
  void* mFocusBefore = nullptr;
  bool mClosingEdit = false;
  int mDamageId = -1;
  DispatchHooks mHooks;
  int mHandling = 0;       // depth of the window's own messages being handled
  bool mReleased = false;  // closed inside one of them: deleted when it returns
  bool mClosed = false;
  int mHeldButton = 0;  // 1 (left) or 2 (right) while a press is being dragged
  int mLastX = 0, mLastY = 0;
  std::vector<IRECT> mChanged;
};
