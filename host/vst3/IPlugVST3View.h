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
#pragma once

#include <atomic>
#include <memory>

#include "host/vst3/abi/plugview.h"
#include "host/vst3/abi/runloop.h"
#include "host/vst3/hosting/Ptr.h"

class IPlugVST3;
#if TAMSOR_VST3_WINDOWS_ABI
class IGraphicsWin;
using IGraphicsPlatform = IGraphicsWin;
#else
class IGraphicsLinux;
using IGraphicsPlatform = IGraphicsLinux;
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

 private:
  class RunLoopHandler;

  vst3::tresult Attach(void* parent);
  void Close();

  std::atomic<uint32_t> mRefCount{1};
  IPlugVST3* mPlug;
  vst3host::Ptr<vst3::IPlugFrame> mFrame;
  // While attached: the window, the run loop it was registered with and the handler registered there.
  std::unique_ptr<IGraphicsPlatform> mWindow;
  vst3host::Ptr<vst3::IRunLoop> mRunLoop;
  RunLoopHandler* mHandler = nullptr;  // one reference of ours
  // The key-down the entry field used, so that its key-up is not passed on to the host either.
  char16_t mUsedKey = 0;
  int16_t mUsedKeyCode = 0;
};
