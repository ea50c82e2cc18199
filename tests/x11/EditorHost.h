// The test host of the window tests: the real bundle loaded in-process, a top-level X11 window of its own as
// the editor's parent, a frame offering a run loop of its own, a component handler that records edits and
// context menus, and synthetic pointer input through XTest.
#pragma once

// gtest and the plug-in's header before Xlib, whose macros (None, Bool) would break them.
#include <gtest/gtest.h>
#include "plugin/Tamsor.h"
#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "XServer.h"
#include "host/vst3/abi/vst3.h"
#include "host/vst3/hosting/HostContext.h"
#include "host/vst3/hosting/Instance.h"
#include "host/vst3/hosting/Module.h"
#include "host/vst3/hosting/RunLoop.h"

namespace x11test {

using namespace vst3;

constexpr Uid kTamsorCid = makeUid(0xF2AEE70D, 0x00DE4F4E, 0x51766F74, 0x69647279);
constexpr int kWidth = Tamsor::kEditorWidth, kHeight = Tamsor::kEditorHeight;
// Where the parent sits on the 1600 x 1600 screen: room above and below for long drags, and below it for a
// second editor.
constexpr int kParentX = 100, kParentY = 460;

// One context menu the plug-in asked for.
struct MenuRequest {
  IPlugView* view;
  bool hasParam;
  ParamID param;
  std::vector<std::pair<int, int>> popups;  // positions popup() was called with
};

// Records begin/perform/end like the kit's handler, and setDirty; answers IComponentHandler3 with menus that
// record their popup; a menu's last release is counted, so a test can see that the plug-in gave it back. `inside`,
// when set, runs inside each call with its name ("beginEdit", "popup", ...), as a host's own reaction would.
class EditorHandler final : public IComponentHandler, public IComponentHandler2, public IComponentHandler3 {
 public:
  tresult queryInterface(const char* iid16, void** obj) override;
  uint32_t addRef() override { return ++refs_; }
  uint32_t release() override { return --refs_; }
  tresult beginEdit(ParamID id) override;
  tresult performEdit(ParamID id, ParamValue value) override;
  tresult endEdit(ParamID id) override;
  tresult restartComponent(int32_t) override { return kResultOk; }
  tresult setDirty(TBool state) override {
    dirty.push_back(state != 0);
    Inside("setDirty");
    return kResultOk;
  }
  void Inside(const char* call) {
    if (inside) inside(call);
  }
  tresult requestOpenEditor(FIDString) override { return kResultFalse; }
  tresult startGroupEdit() override { return kNotImplemented; }
  tresult finishGroupEdit() override { return kNotImplemented; }
  IContextMenu* createContextMenu(IPlugView* view, const ParamID* paramID) override;

  std::vector<vst3host::EditEvent> edits;
  std::vector<bool> dirty;  // setDirty's arguments, in order
  std::vector<MenuRequest> menus;
  int menusAlive = 0;
  std::function<void(const std::string& call)> inside;
  uint32_t refCount() const { return refs_; }

 private:
  std::atomic<uint32_t> refs_{1};
};

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  IEditController* ctl() const { return plug->controller(); }
  void* ParentHandle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(parent)); }

  // setFrame(frame) and attached(parent); then runs the loop until the editor's window is shown.
  void Attach();
  // The children of the parent window.
  std::vector<Window> Children() const;
  // Runs the host's loop for `ms` milliseconds.
  void Pump(int ms = 80) { loop.run(ms); }

  // Pointer input in editor pixels, through the X server as a user's would come.
  void MoveTo(int x, int y);
  void Button(int button, bool down);
  void Click(int x, int y, int button = 1);
  // Two clicks well inside the double-click time.
  void DoubleClick(int x, int y);
  // Press at (x, y), move by dy pixels (negative: upwards) in steps, release. `quick`: the steps come faster
  // than the editor reads them.
  void Drag(int x, int y, int dy, bool shift = false, bool quick = false);
  void Key(unsigned long keysym, bool down);

  // Waits past the double-click time, so the next press is a click of its own.
  void ForgetLastClick() { Pump(450); }

  double Param(ParamID id) const { return ctl()->getParamNormalized(id); }

  Display* display = nullptr;
  Window parent = 0;
  std::string error;
  vst3host::HostApplication host;
  EditorHandler handler;
  vst3host::RunLoop loop;
  vst3host::PlugFrame frame{&loop};
  std::unique_ptr<vst3host::Module> module;
  std::unique_ptr<vst3host::Instance> plug;
  vst3host::Ptr<IPlugView> view;
};

}  // namespace x11test
