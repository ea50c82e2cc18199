#include "host/vst3/IPlugVST3View.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "host/vst3/Factory.h"
#include "host/vst3/Guard.h"
#include "host/vst3/IPlugVST3.h"
#include "plugin/gui/IGraphics.h"
#if TAMSOR_VST3_WINDOWS_ABI
#include "plugin/gui/IGraphicsWin.h"
#else
#include "plugin/gui/IGraphicsLinux.h"
#endif

using namespace vst3;

namespace {

// The entry field's reading of a host key; kOther for keys it never takes, shortcuts included.
IKeyPress HostKey(char16_t key, int16_t keyCode, int16_t modifiers) {
  IKeyPress k;
  if (keyCode == kKeyReturn || keyCode == kKeyEnter || key == u'\r' || key == u'\n')
    k.key = IKeyPress::kReturn;
  else if (keyCode == kKeyEscape || key == 0x1B)
    k.key = IKeyPress::kEscape;
  else if (keyCode == kKeyBack || key == 0x08)
    k.key = IKeyPress::kBackspace;
  else if ((modifiers & ~kShiftKey) == 0 && (key >= 0x20 && key != 0x7F)) {
    k.key = IKeyPress::kChar;
    k.ch = key;
  } else if ((modifiers & ~kShiftKey) == 0 && keyCode == kKeySpace) {
    k.key = IKeyPress::kChar;
    k.ch = u' ';
  }
  return k;
}
}  // namespace

#if !TAMSOR_VST3_WINDOWS_ABI
constexpr uint64_t kRedrawMs = 40;

// What the run loop holds: reference counted on its own, since the host may keep it a little past removed();
// from then on it does nothing.
class IPlugVST3View::RunLoopHandler final : public IEventHandler, public ITimerHandler {
 public:
  explicit RunLoopHandler(IPlugVST3View* view) : mView(view) {}

  tresult queryInterface(const char* iid16, void** obj) override {
    if (!obj) return kInvalidArgument;
    // Both bases derive from FUnknown, so FUnknown is always answered through the IEventHandler
    // base, giving the object one identity.
    if (sameUid(iid16, FUnknown::iid) || sameUid(iid16, IEventHandler::iid)) {
      *obj = static_cast<IEventHandler*>(this);
    } else if (sameUid(iid16, ITimerHandler::iid)) {
      *obj = static_cast<ITimerHandler*>(this);
    } else {
      *obj = nullptr;
      return kNoInterface;
    }
    addRef();
    return kResultOk;
  }
  uint32_t addRef() override { return ++mRefCount; }
  uint32_t release() override {
    // The count is kept in a local because the object may be gone after the delete.
    const uint32_t n = --mRefCount;
    if (n == 0) delete this;
    return n;
  }

  void onFDIsSet(int) override { Run(false); }
  void onTimer() override { Run(true); }

  void Detach() { mView = nullptr; }

 private:
  ~RunLoopHandler() = default;
  void Run(bool tick) {
    // Closing the editor inside the call unregisters us, and the run loop may let go of its reference then.
    vst3host::Ptr<RunLoopHandler> self = vst3host::Ptr<RunLoopHandler>::share(this);
    if (mView) guarded([&] {
      mView->HandleEvents(tick);
      return kResultOk;
    });
  }
  std::atomic<uint32_t> mRefCount{1};
  IPlugVST3View* mView;
};
#endif

// One call from the host being handled: the view (and through it the plug-in) stays alive, and a window closed
// meanwhile waits, until the outermost such call returns.
class IPlugVST3View::Dispatch {
 public:
  explicit Dispatch(IPlugVST3View& view) : mView(view) { mView.EnterDispatch(); }
  ~Dispatch() { mView.LeaveDispatch(); }
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

 private:
  IPlugVST3View& mView;
};

void IPlugVST3View::EnterDispatch() {
  addRef();
  ++mDispatching;
}

void IPlugVST3View::LeaveDispatch() {
  if (--mDispatching == 0) mClosedWindows.clear();
  release();  // last: it may end the view
}

IPlugVST3View::IPlugVST3View(IPlugVST3* plug) : mPlug(plug) {
  mPlug->AddView(this);  // may throw; nothing to undo yet
  // Taken after AddView: if that throws, the destructor never runs and an earlier reference would
  // leak.
  mPlug->addRef();
}

IPlugVST3View::~IPlugVST3View() {
  Close();  // no dispatch can be running: it would hold a reference
  mFrame.reset();
  mPlug->RemoveView(this);
  mPlug->release();
}

tresult IPlugVST3View::queryInterface(const char* iid16, void** obj) {
  if (!obj) return kInvalidArgument;
  if (sameUid(iid16, FUnknown::iid) || sameUid(iid16, IPlugView::iid)) {
    addRef();
    *obj = static_cast<IPlugView*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32_t IPlugVST3View::addRef() { return ++mRefCount; }

uint32_t IPlugVST3View::release() {
  const uint32_t n = --mRefCount;
  if (n == 0) delete this;
  return n;
}

tresult IPlugVST3View::isPlatformTypeSupported(FIDString type) {
  return type && mPlug->GetGUI() && std::strcmp(type, kPlatformTypeNative) == 0 ? kResultTrue : kResultFalse;
}

tresult IPlugVST3View::attached(void* parent, FIDString type) {
  if (isPlatformTypeSupported(type) != kResultTrue || mWindow) return kResultFalse;
  if (!parent) return kInvalidArgument;
  return guarded([&] { return Attach(parent); });
}

tresult IPlugVST3View::Attach(void* parent) {
#if TAMSOR_VST3_WINDOWS_ABI
  // The window's own timer and messages drive it; no run loop.
  try {
    mWindow.reset(new IGraphicsWin(*mPlug->GetGUI(), parent));
  } catch (const std::runtime_error&) {
    return kResultFalse;  // the parent is no window
  }
  // Each of the window's messages is a call from the host into the view, as run-loop events are on Linux.
  IGraphicsWin::DispatchHooks hooks;
  hooks.context = this;
  hooks.enter = [](void* view) { static_cast<IPlugVST3View*>(view)->EnterDispatch(); };
  hooks.leave = [](void* view) { static_cast<IPlugVST3View*>(view)->LeaveDispatch(); };
  mWindow->SetDispatchHooks(hooks);
  return kResultOk;
#else
  vst3host::Ptr<IRunLoop> runLoop = vst3host::queryPtr<IRunLoop>(mFrame);
  if (!runLoop) runLoop = tamsor_vst3::PluginFactory::HostRunLoop();
  if (!runLoop) return kResultFalse;
  mClosedWindows.reserve(mClosedWindows.size() + 1);  // for Close
  std::unique_ptr<IGraphicsLinux> window;
  try {
    window = std::make_unique<IGraphicsLinux>(*mPlug->GetGUI(), static_cast<unsigned long>(
                                                                    reinterpret_cast<uintptr_t>(parent)));
  } catch (const std::runtime_error&) {
    return kResultFalse;  // no display, or the parent is no window
  }
  auto* handler = new RunLoopHandler(this);
  const bool events = runLoop->registerEventHandler(handler, window->ConnectionFd()) == kResultTrue;
  if (!events || runLoop->registerTimer(handler, kRedrawMs) != kResultTrue) {
    if (events) runLoop->unregisterEventHandler(handler);
    handler->Detach();
    handler->release();
    return kResultFalse;
  }
  mWindow = std::move(window);
  mRunLoop = std::move(runLoop);
  mHandler = handler;
  return kResultOk;
#endif
}

#if !TAMSOR_VST3_WINDOWS_ABI
void IPlugVST3View::HandleEvents(bool tick) {
  Dispatch dispatch(*this);
  if (!mWindow) return;
  if (tick)
    mWindow->Tick();
  else
    mWindow->ProcessEvents();
}
#endif

tresult IPlugVST3View::removed() {
  return guarded([&] {
    Dispatch dispatch(*this);  // the endEdit of a drag goes to the host, which might release us there
    Close();
    return kResultOk;
  });
}

void IPlugVST3View::Close() {
  mUsedKey = 0;
  mUsedKeyCode = 0;
  if (!mWindow) return;
#if TAMSOR_VST3_WINDOWS_ABI
  // Messages the window's end sends itself (a capture released) are no calls into this view, which may be
  // in its destructor: they must not count as one.
  mWindow->SetDispatchHooks({});
  mWindow.reset();  // a window inside its own message lives on until that returns
#else
  mRunLoop->unregisterTimer(mHandler);
  mRunLoop->unregisterEventHandler(mHandler);
  mHandler->Detach();
  mHandler->release();
  mHandler = nullptr;
  mRunLoop.reset();
  std::unique_ptr<IGraphicsLinux> window = std::move(mWindow);
  window->Close();
  // A handler up the stack may still be inside this window's calls. Attach reserved the room, so this cannot
  // throw and leave the window to be destroyed under it.
  if (mDispatching > 0) mClosedWindows.push_back(std::move(window));
#endif
}

tresult IPlugVST3View::onWheel(float) { return kResultFalse; }

tresult IPlugVST3View::onKeyDown(char16_t key, int16_t keyCode, int16_t modifiers) {
  return guarded([&] {
    Dispatch dispatch(*this);  // a key that confirms the field makes an edit
    IGraphics* gui = mPlug->GetGUI();
    const IKeyPress k = HostKey(key, keyCode, modifiers);
#if TAMSOR_VST3_WINDOWS_ABI
    // Typing goes to the native field; a key the host took on its way there is handed on to it.
    if (!gui || k.key == IKeyPress::kOther || !mWindow || !mWindow->ForwardKey(k)) return kResultFalse;
#else
    if (!gui || k.key == IKeyPress::kOther || !gui->OnKey(k)) return kResultFalse;
#endif
    mUsedKey = key;
    mUsedKeyCode = keyCode;
    return kResultTrue;
  });
}

tresult IPlugVST3View::onKeyUp(char16_t key, int16_t keyCode, int16_t) {
  // The field acts on key-down; the release of a key it used is ours as well.
  if ((mUsedKey == 0 && mUsedKeyCode == 0) || key != mUsedKey || keyCode != mUsedKeyCode) return kResultFalse;
  // Zero in both fields means no key is pending, so one key-down claims at most one key-up.
  mUsedKey = 0;
  mUsedKeyCode = 0;
  return kResultTrue;
}

tresult IPlugVST3View::getSize(ViewRect* size) {
  IGraphics* gui = mPlug->GetGUI();
  if (!size || !gui) return kResultFalse;
  *size = {0, 0, gui->Width(), gui->Height()};
  return kResultTrue;
}

// The size is not stored; getSize keeps reporting the editor's own.
tresult IPlugVST3View::onSize(ViewRect* newSize) { return newSize ? kResultOk : kInvalidArgument; }

tresult IPlugVST3View::onFocus(TBool) { return kResultFalse; }

tresult IPlugVST3View::setFrame(IPlugFrame* frame) {
  // A frame set while attached does not affect the running window: Close() uses the run loop kept
  // in mRunLoop.
  mFrame = vst3host::Ptr<IPlugFrame>::share(frame);
  return kResultOk;
}

tresult IPlugVST3View::canResize() { return kResultFalse; }
tresult IPlugVST3View::checkSizeConstraint(ViewRect*) { return kResultFalse; }
