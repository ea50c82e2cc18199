// The editor view of an IPlugVST3 plug-in. All calls on the host's main thread.
//
// The platform type is "X11EmbedWindowID" on Linux and "HWND" on Windows. On Windows attached() opens the editor
// window as a child of the HWND `parent`; the window's own timer and messages drive it. On Linux attached()
// opens the editor window as a child of `parent` and drives it
// from the host's Linux::IRunLoop, taken from the frame given with setFrame or else from the factory's host
// context: the X connection's descriptor wakes the event handler, a 40 ms timer redraws. A host that offers no
// run loop gets kResultFalse, as does a second attached() before removed(). removed() unregisters both, closes
// the window and gives back the run loop. onKeyDown/onKeyUp take Return, Escape, Backspace and printable
// characters for an open entry field and answer kResultTrue only for a key it used. getSize reports the
// editor's fixed size (kResultFalse without an editor); canResize, checkSizeConstraint, onWheel and onFocus
// answer kResultFalse.
//
// Lifetime: the view holds a reference to its plug-in, and so keeps the plug-in's IGraphics alive; the window
// lives from attached() to removed() (or the view's end). A host may close the editor, and release the view,
// from inside any call the editor makes to it while handling an event or a key (popup, beginEdit, performEdit,
// endEdit, restartComponent, setDirty). So each such call from the host into the view (run-loop events, the
// timer, keys, removed()) holds a reference to the view for its length, and a window closed during one is only
// destroyed when the outermost returns. removed() ends a drag with its endEdit and cancels an open entry field,
// so the host sees no edit left open and a reopened editor starts afresh.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "host/vst3/abi/plugview.h"
#include "host/vst3/abi/runloop.h"
#include "host/vst3/hosting/Ptr.h"

class IPlugVST3;
#if TAMSOR_VST3_WINDOWS_ABI
#include "plugin/gui/IGraphicsWin.h"
using EditorWindowPtr = std::unique_ptr<IGraphicsWin, IGraphicsWin::Releaser>;
#else
class IGraphicsLinux;
using EditorWindowPtr = std::unique_ptr<IGraphicsLinux>;
#endif

class IPlugVST3View final : public vst3::IPlugView {
 public:
  // Holds a reference to `plug` and is listed in its open views for its whole life. Starts with one reference.
  explicit IPlugVST3View(IPlugVST3* plug);
  ~IPlugVST3View();  // closes a window the host left open
  IPlugVST3View(const IPlugVST3View&) = delete;
  IPlugVST3View& operator=(const IPlugVST3View&) = delete;

  vst3::tresult queryInterface(const char* iid16, void** obj) override;
  uint32_t addRef() override;
  uint32_t release() override;

  vst3::tresult isPlatformTypeSupported(vst3::FIDString type) override;
  vst3::tresult attached(void* parent, vst3::FIDString type) override;
  vst3::tresult removed() override;
  vst3::tresult onWheel(float distance) override;
  vst3::tresult onKeyDown(char16_t key, int16_t keyCode, int16_t modifiers) override;
  vst3::tresult onKeyUp(char16_t key, int16_t keyCode, int16_t modifiers) override;
  vst3::tresult getSize(vst3::ViewRect* size) override;
  vst3::tresult onSize(vst3::ViewRect* newSize) override;
  vst3::tresult onFocus(vst3::TBool state) override;
  vst3::tresult setFrame(vst3::IPlugFrame* frame) override;
  vst3::tresult canResize() override;
  vst3::tresult checkSizeConstraint(vst3::ViewRect* rect) override;

  // True while the host's call into this view (an event, a key) is being handled: the view the user acts in.
  bool IsDispatching() const { return mDispatching > 0; }

 private:
  class RunLoopHandler;
  class Dispatch;

  // The start and end of a host call into the view: Dispatch's, and on Windows each window message's.
  void EnterDispatch();
  void LeaveDispatch();
  vst3::tresult Attach(void* parent);
  void Close();
#if !TAMSOR_VST3_WINDOWS_ABI
  void HandleEvents(bool tick);  // the run loop's
#endif

  std::atomic<uint32_t> mRefCount{1};
  IPlugVST3* mPlug;
  vst3host::Ptr<vst3::IPlugFrame> mFrame;
  // While attached: the window, the run loop it was registered with and the handler registered there.
  EditorWindowPtr mWindow;
  vst3host::Ptr<vst3::IRunLoop> mRunLoop;
  RunLoopHandler* mHandler = nullptr;  // one reference of ours
  int mDispatching = 0;
  std::vector<EditorWindowPtr> mClosedWindows;  // closed during a dispatch, not yet destroyed
  // The key-down the entry field used, so that its key-up is not passed on to the host either.
  char16_t mUsedKey = 0;
  int16_t mUsedKeyCode = 0;
};
