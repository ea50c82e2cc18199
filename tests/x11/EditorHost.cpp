/*
 * Plays the host for the plug-in's editor on an X server: a parent window for the view, input
 * faked through XTest, and a handler that logs the edits and menus the view asks for. SetUp loads
 * the bundle and creates the view without attaching it, so a test calls Attach before sending
 * input. Input then goes through the server, and Pump gives the editor its turn to handle it.
 * TearDown undoes this in reverse and checks that the shared loop, frame and handler got their
 * references back.
 */
#include "EditorHost.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace x11test {

namespace {

// Deletes itself at the last release, hence the private destructor. What it records lives in the
// handler's menus and so outlasts it, while menusAlive shows whether one was kept.
class Menu final : public IContextMenu {
 public:
  // Takes an index, not a pointer, because a later push_back into menus may move the records.
  Menu(EditorHandler& owner, size_t index) : owner_(owner), index_(index) { ++owner_.menusAlive; }
  tresult queryInterface(const char* iid16, void** obj) override {
    if (!obj) return kInvalidArgument;
    if (sameUid(iid16, FUnknown::iid) || sameUid(iid16, IContextMenu::iid)) {
      addRef();
      *obj = static_cast<IContextMenu*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32_t addRef() override { return ++refs_; }
  uint32_t release() override {
    // The count is copied first, since refs_ is gone after delete this.
    const uint32_t n = --refs_;
    if (n == 0) {
      --owner_.menusAlive;
      delete this;
    }
    return n;
  }
  int32_t getItemCount() override { return 0; }
  tresult getItem(int32_t, IContextMenuItem&, IContextMenuTarget**) override { return kResultFalse; }
  tresult addItem(const IContextMenuItem&, IContextMenuTarget*) override { return kResultOk; }
  tresult removeItem(const IContextMenuItem&, IContextMenuTarget*) override { return kResultOk; }
  tresult popup(UCoord x, UCoord y) override {
    // Recorded before Inside runs, so whatever happens there already finds this popup in the log.
    owner_.menus[index_].popups.emplace_back(x, y);
    owner_.Inside("popup");
    return kResultOk;
  }

 private:
  ~Menu() = default;
  EditorHandler& owner_;
  size_t index_;
  uint32_t refs_ = 1;
};

}  // namespace

// Each interface is a separate base with its own address, so each needs its own cast. FUnknown
// always goes through IComponentHandler, which keeps the object's identity the same pointer. Only
// a successful query adds a reference.
tresult EditorHandler::queryInterface(const char* iid16, void** obj) {
  if (!obj) return kInvalidArgument;
  if (sameUid(iid16, FUnknown::iid) || sameUid(iid16, IComponentHandler::iid)) {
    *obj = static_cast<IComponentHandler*>(this);
  } else if (sameUid(iid16, IComponentHandler2::iid)) {
    *obj = static_cast<IComponentHandler2*>(this);
  } else if (sameUid(iid16, IComponentHandler3::iid)) {
    *obj = static_cast<IComponentHandler3*>(this);
  } else {
    *obj = nullptr;
    return kNoInterface;
  }
  addRef();
  return kResultOk;
}

tresult EditorHandler::beginEdit(ParamID id) {
  edits.push_back({vst3host::EditEvent::kBegin, id, 0.0, 0});
  Inside("beginEdit");
  return kResultOk;
}

tresult EditorHandler::performEdit(ParamID id, ParamValue value) {
  edits.push_back({vst3host::EditEvent::kPerform, id, value, 0});
  Inside("performEdit");
  return kResultOk;
}

tresult EditorHandler::endEdit(ParamID id) {
  edits.push_back({vst3host::EditEvent::kEnd, id, 0.0, 0});
  Inside("endEdit");
  return kResultOk;
}

IContextMenu* EditorHandler::createContextMenu(IPlugView* view, const ParamID* paramID) {
  // The flag tells a request without a parameter from one for parameter 0, as both store id 0.
  menus.push_back({view, paramID != nullptr, paramID ? *paramID : 0, {}});
  return new Menu(*this, menus.size() - 1);
}

void EditorTest::SetUp() {
  display = XOpenDisplay(DisplayName().c_str());
  ASSERT_TRUE(display) << "no X server at " << DisplayName();
  module = vst3host::Module::load(TAMSOR_BUNDLE, error);
  ASSERT_TRUE(module) << error;
  plug = vst3host::Instance::create(*module, kTamsorCid, &host, error);
  ASSERT_TRUE(plug) << error;
  ASSERT_EQ(ctl()->setComponentHandler(&handler), kResultOk);

  parent = XCreateSimpleWindow(display, DefaultRootWindow(display), kParentX, kParentY, kWidth, kHeight, 0, 0, 0);
  XMapRaised(display, parent);
  // The server must know the parent before its id is handed to the view.
  XSync(display, False);
  view = vst3host::Ptr<IPlugView>::adopt(ctl()->createView("editor"));
  ASSERT_TRUE(view);
}

void EditorTest::TearDown() {
  // A failed assertion in SetUp still leads here, so view, display and parent may each be unset.
  if (view) {
    view->setFrame(nullptr);
    view->removed();
    view.reset();
  }
  if (display) {
    // Any button or key a failed test left down would confuse the next one.
    for (int b : {1, 3}) XTestFakeButtonEvent(display, static_cast<unsigned>(b), False, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), False, CurrentTime);
    if (parent) XDestroyWindow(display, parent);
    XSync(display, False);
    XCloseDisplay(display);
  }
  // The instance goes before the module that holds its code, and the counts below are read once
  // both are gone.
  plug.reset();
  module.reset();
  EXPECT_EQ(loop.eventHandlerCount(), 0u);
  EXPECT_EQ(loop.timerCount(), 0u);
  EXPECT_EQ(loop.refCount(), 1u) << "the run loop was not given back";
  EXPECT_EQ(frame.refCount(), 1u) << "the frame was not given back";
  EXPECT_EQ(handler.refCount(), 1u) << "the component handler was not given back";
}

void EditorTest::Attach() {
  ASSERT_EQ(view->setFrame(&frame), kResultOk);
  ASSERT_EQ(view->attached(ParentHandle(), "X11EmbedWindowID"), kResultOk);
  ASSERT_EQ(Children().size(), 1u);
  const Window child = Children()[0];
  const bool shown = loop.runUntil(
      [&] {
        XWindowAttributes a;
        // IsViewable also requires the parent to be mapped, which SetUp did.
        return XGetWindowAttributes(display, child, &a) && a.map_state == IsViewable;
      },
      5000);
  ASSERT_TRUE(shown) << "the editor's window was never mapped";
  Pump(100);  // the first exposure and a tick or two
}

std::vector<Window> EditorTest::Children() const {
  Window root = 0, up = 0, *children = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  // Xlib allocates the list, so it is copied and then freed; a failed query gives an empty result.
  if (XQueryTree(display, parent, &root, &up, &children, &n)) out.assign(children, children + n);
  if (children) XFree(children);
  return out;
}

void EditorTest::MoveTo(int x, int y) {
  // XTest wants root coordinates, so this holds only while the parent stays where SetUp placed it.
  XTestFakeMotionEvent(display, DefaultScreen(display), kParentX + x, kParentY + y, CurrentTime);
  XSync(display, False);
}

void EditorTest::Button(int button, bool down) {
  XTestFakeButtonEvent(display, static_cast<unsigned>(button), down ? True : False, CurrentTime);
  XSync(display, False);
}

void EditorTest::Click(int x, int y, int button) {
  MoveTo(x, y);
  Button(button, true);
  Button(button, false);
  Pump();
}

void EditorTest::DoubleClick(int x, int y) {
  MoveTo(x, y);
  // No Pump between the clicks, which keeps them close together in time.
  for (int i = 0; i < 2; ++i) {
    Button(1, true);
    Button(1, false);
  }
  Pump();
}

void EditorTest::Drag(int x, int y, int dy, bool shift, bool quick) {
  if (shift) Key(XK_Shift_L, true);
  MoveTo(x, y);
  Button(1, true);
  Pump(20);
  constexpr int kStep = 6;
  for (int moved = 0; moved != dy;) {
    // The last step is cut to what remains, so the loop lands exactly on dy: 20 goes 6, 6, 6, 2
    // and -8 goes -6, -2. With 0 the pointer doesn't move.
    const int step = std::abs(dy - moved) < kStep ? dy - moved : (dy > 0 ? kStep : -kStep);
    moved += step;
    MoveTo(x, y + moved);
    // A quick drag lets the motions pile up until the Pump after the loop.
    if (!quick) Pump(1);
  }
  Pump(20);
  Button(1, false);
  if (shift) Key(XK_Shift_L, false);
  Pump();
}

void EditorTest::Key(unsigned long keysym, bool down) {
  // A keycode names a key, not a character, so a capital letter also needs Shift held down.
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down ? True : False, CurrentTime);
  XSync(display, False);
}

}  // namespace x11test
