// The editor as an LV2 UI, end to end on a private X server: the bundle's UI embedded in a parent of ours, driven
// only by port events and idle calls, as hosts drive it.
// The plug-in's headers and gtest before Xlib, whose macros (None, Bool) would break them.
#include <gtest/gtest.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "Pictures.h"
#include "host/lv2/Lv2Description.h"
#include "plugin/gui/MeterStripLayout.h"
#include "XServer.h"
#include "tests/support/ThreadCount.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = Tamsor::kEditorWidth, kHeight = Tamsor::kEditorHeight;
constexpr int kParentX = 100, kParentY = 400;
constexpr uint32_t kFirstControl = 6;
constexpr int kMiddleSideX = 60, kMiddleSideY = 88;  // its switch: 40, 82, 87, 95

struct Write {
  uint32_t port;
  float value;
};
struct Touch {
  uint32_t port;
  bool grabbed;
};

class Lv2UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(x11test::DisplayName().c_str());
    ASSERT_NE(display, nullptr);
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), kParentX, kParentY, kWidth, kHeight, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    module = dlopen(TAMSOR_LV2_BUNDLE "/Tamsor.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Entry = const LV2UI_Descriptor* (*)(uint32_t);
    const auto entry = reinterpret_cast<Entry>(dlsym(module, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->URI, "urn:tamsor:expander#editor");
    EXPECT_EQ(entry(1), nullptr);
    idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);
  }

  void TearDown() override {
    if (ui) descriptor->cleanup(ui);
    if (module) dlclose(module);
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
    EXPECT_EQ(x11test::ProtocolErrors(), 0);
  }

  void Instantiate(bool embedded = true) {
    parentFeature = {LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))};
    touchData = {this, [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
                   static_cast<Lv2UiTest*>(h)->touches.push_back({port, grabbed});
                 }};
    touchFeature = {LV2_UI__touch, &touchData};
    std::vector<const LV2_Feature*> features = {&touchFeature};
    if (embedded) features.push_back(&parentFeature);
    features.push_back(nullptr);
    const auto write = [](LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
      ASSERT_EQ(format, 0u);
      ASSERT_EQ(size, sizeof(float));
      static_cast<Lv2UiTest*>(const_cast<void*>(c))->writes.push_back({port, *static_cast<const float*>(buffer)});
    };
    LV2UI_Widget widget = nullptr;
    ui = descriptor->instantiate(descriptor, "urn:tamsor:expander", TAMSOR_LV2_BUNDLE, write, this, &widget,
                                 features.data());
    ASSERT_NE(ui, nullptr);
    window = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
    ASSERT_EQ(window != 0, embedded);
  }

  void PortEvent(uint32_t port, float v) { descriptor->port_event(ui, port, sizeof v, 0, &v); }

  // Idle calls, as a host makes them, until `done`; the ten seconds only guard a hang on a loaded or sanitized run.
  bool IdleUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      EXPECT_EQ(idle->idle(ui), 0);
      XSync(display, False);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<uint32_t> WindowPixels() { return x11test::WindowPixels(display, window); }

  // The editor's shown top-level windows: children of the root of its size.
  std::vector<Window> TopLevelEditors() {
    Window root, parentOfRoot;
    Window* children = nullptr;
    unsigned n = 0;
    std::vector<Window> found;
    XQueryTree(display, DefaultRootWindow(display), &root, &parentOfRoot, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (children[i] != parent && XGetWindowAttributes(display, children[i], &a) && a.width == kWidth &&
          a.height == kHeight && a.map_state == IsViewable)
        found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
  }

  Display* display = nullptr;
  Window parent = 0, window = 0;
  void* module = nullptr;
  const LV2UI_Descriptor* descriptor = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;
  LV2UI_Handle ui = nullptr;
  LV2_Feature parentFeature{}, touchFeature{};
  LV2UI_Touch touchData{};
  std::vector<Write> writes;
  std::vector<Touch> touches;
};

// The off-screen picture of a Tamsor of our own given the same plain values the host's port events carry.
std::vector<uint32_t> Reference(std::initializer_list<std::pair<int, double>> values) {
  Tamsor ref;
  // As the UI's own instance starts: every value applied, so the strip's curves follow them.
  for (int i = 0; i < ref.NParams(); ++i) ref.ParameterChanged(i);
  for (const auto& [idx, v] : values) {
    std::lock_guard<std::recursive_mutex> lock(ref.PluginLock());
    ref.GetParam(idx)->Set(v);
    ref.GetGUI()->SetParameterFromPlug(idx, ref.GetParam(idx)->GetNormalized());
    ref.ParameterChanged(idx);
  }
  return x11test::EditorPixels(ref);
}

// Port events set the knobs and "Link channels" grays channel 2's controls, exactly as the editor draws them.
TEST_F(Lv2UiTest, PortEventsShowInTheEmbeddedWindowAsTheEditorDrawsThem) {
  Instantiate();
  Window root, parentOfUi;
  Window* children = nullptr;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(display, window, &root, &parentOfUi, &children, &n));
  if (children) XFree(children);
  EXPECT_EQ(parentOfUi, parent);

  const std::pair<int, double> values[] = {{Tamsor::kThreshold1, -20.0}, {Tamsor::kRatio2, 7.5},
                                           {Tamsor::kLink, 1.0}, {Tamsor::kDryWet, 0.25}};
  for (const auto& [idx, v] : values) PortEvent(kFirstControl + static_cast<uint32_t>(idx), static_cast<float>(v));
  const std::vector<uint32_t> expected = Reference({values[0], values[1], values[2], values[3]});
  EXPECT_TRUE(IdleUntil([&] { return WindowPixels() == expected; }));
  EXPECT_NE(expected, Reference({}));  // the values do change the picture

  PortEvent(kFirstControl + Tamsor::kLink, 0.0f);  // un-grayed again
  const std::vector<uint32_t> unlinked = Reference({values[0], values[1], {Tamsor::kLink, 0.0}, values[3]});
  EXPECT_TRUE(IdleUntil([&] { return WindowPixels() == unlinked; }));
  EXPECT_TRUE(writes.empty()) << "port events are not edits";
}

// A click on a switch is one edit: touch, the new plain value written to its port, release.
TEST_F(Lv2UiTest, AClickSendsTheEditToTheHost) {
  Instantiate();
  // The click must find the editor on screen.
  ASSERT_TRUE(IdleUntil([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable;
  }));
  XTestFakeMotionEvent(display, DefaultScreen(display), kParentX + kMiddleSideX, kParentY + kMiddleSideY, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(IdleUntil([&] { return touches.size() >= 2; }));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].port, kFirstControl + Tamsor::kMiddleSide);
  EXPECT_EQ(writes[0].value, 1.0f);
  ASSERT_EQ(touches.size(), 2u);
  EXPECT_EQ(touches[0].port, kFirstControl + Tamsor::kMiddleSide);
  EXPECT_TRUE(touches[0].grabbed);
  EXPECT_EQ(touches[1].port, kFirstControl + Tamsor::kMiddleSide);
  EXPECT_FALSE(touches[1].grabbed);
}

// The strip's row of controls: its parameters' ports come after the meters; events on them move the controls
// (channel 2's grayed while linked) and a click on the listen switch writes the listen port.
TEST_F(Lv2UiTest, TheStripRowFollowsItsPortsAndWritesItsEdits) {
  Instantiate();
  const auto port = [](int idx) { return lv2desc::ParamPort(idx, Tamsor::kNumRecordParams, kNumMeters); };
  const std::pair<int, double> values[] = {
      {Tamsor::kRange1, 24.0}, {Tamsor::kHighPass2, 300.0}, {Tamsor::kLookahead, 4.0}, {Tamsor::kLink, 1.0}};
  for (const auto& [idx, v] : values) PortEvent(port(idx), static_cast<float>(v));
  const std::vector<uint32_t> expected = Reference({values[0], values[1], values[2], values[3]});
  EXPECT_NE(expected, Reference({values[3]}));  // the row's values do change the picture
  EXPECT_TRUE(IdleUntil([&] { return WindowPixels() == expected; }));
  EXPECT_TRUE(writes.empty());

  // The meters' ports, between the record's and the row's, feed the bars and move no control: 20 dB of
  // reduction fills the top half of channel 1's bar and leaves the rest of the picture as it was.
  PortEvent(lv2desc::MeterPort(Tamsor::kNumRecordParams, kReduction1), 20.0f);
  const IRECT bar = strip::BarWell(0, strip::kReductionBar);
  const auto at = [&](const std::vector<uint32_t>& px, int x, int y) { return px[static_cast<size_t>(y) * kWidth + x]; };
  EXPECT_TRUE(IdleUntil([&] { return at(WindowPixels(), (bar.L + bar.R) / 2, bar.T + 16) == 0xFF8C14u; }));
  const std::vector<uint32_t> metered = WindowPixels();
  for (int y = 0; y < strip::kTop; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(at(metered, x, y), at(expected, x, y)) << x << "," << y;
  for (IRECT r : {strip::RowKnob(0, strip::kHoldKnob), strip::RowKnob(0, strip::kHighPassKnob)})
    for (int y = r.T; y < r.B; ++y)
      for (int x = r.L; x < r.R; ++x) ASSERT_EQ(at(metered, x, y), at(expected, x, y)) << x << "," << y;

  const IRECT& listen = strip::kListenSwitch;
  XTestFakeMotionEvent(display, DefaultScreen(display), kParentX + (listen.L + listen.R) / 2,
                       kParentY + (listen.T + listen.B) / 2, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(IdleUntil([&] { return touches.size() >= 2; }));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].port, port(Tamsor::kListen));
  EXPECT_EQ(writes[0].value, 1.0f);
  EXPECT_EQ(touches[0].port, port(Tamsor::kListen));
}

// A UI closed in the middle of a drag leaves the host no control grabbed.
TEST_F(Lv2UiTest, ClosingTheUiMidDragReleasesTheTouch) {
  Instantiate();
  ASSERT_TRUE(IdleUntil([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable;
  }));
  constexpr int kSoftness1X = 787, kSoftness1Y = 79;  // its knob: 748, 40, 826, 118
  XTestFakeMotionEvent(display, DefaultScreen(display), kParentX + kSoftness1X, kParentY + kSoftness1Y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeMotionEvent(display, DefaultScreen(display), kParentX + kSoftness1X, kParentY + kSoftness1Y - 30,
                       CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(IdleUntil([&] { return !writes.empty(); }));
  descriptor->cleanup(ui);
  ui = nullptr;
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  ASSERT_EQ(touches.size(), 2u);
  EXPECT_TRUE(touches[0].grabbed);
  EXPECT_EQ(touches[1].port, touches[0].port);
  EXPECT_FALSE(touches[1].grabbed);
}

// Hosts without ui:parent show and hide the editor as a window of its own.
TEST_F(Lv2UiTest, TheShowInterfaceOpensAndClosesATopLevelWindow) {
  Instantiate(false);
  const auto* show = static_cast<const LV2UI_Show_Interface*>(descriptor->extension_data(LV2_UI__showInterface));
  ASSERT_NE(show, nullptr);
  const auto editorWindows = [&] { return TopLevelEditors().size(); };
  EXPECT_EQ(editorWindows(), 0u);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(show->show(ui), 0);
    EXPECT_EQ(show->show(ui), 0);  // already shown: still one window
    EXPECT_TRUE(IdleUntil([&] { return editorWindows() == 1; }));
    EXPECT_EQ(show->hide(ui), 0);
    XSync(display, False);
    EXPECT_EQ(editorWindows(), 0u);
  }
}

// A window manager closes a top-level window through WM_DELETE_WINDOW; one that does not offer it is killed with its
// whole connection. The editor's window is titled, hides on that message, and idle tells the host it closed.
TEST_F(Lv2UiTest, AWindowManagersCloseHidesTheTopLevelWindowAndIdleTellsTheHost) {
  Instantiate(false);
  const auto* show = static_cast<const LV2UI_Show_Interface*>(descriptor->extension_data(LV2_UI__showInterface));
  ASSERT_NE(show, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(show->show(ui), 0);
    ASSERT_TRUE(IdleUntil([&] { return TopLevelEditors().size() == 1; }));
    const Window editor = TopLevelEditors()[0];
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(display, editor, &name));
    EXPECT_STREQ(name, "Tamsor");
    XFree(name);
    const Atom protocolsAtom = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom* protocols = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(display, editor, &protocols, &count));
    EXPECT_EQ(std::vector<Atom>(protocols, protocols + count), std::vector<Atom>{deleteWindow});
    XFree(protocols);

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = editor;
    close.xclient.message_type = protocolsAtom;
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(deleteWindow);
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, editor, False, NoEventMask, &close);
    XSync(display, False);
    int closed = 0;
    for (int i = 0; i < 1000 && !(closed = idle->idle(ui)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(closed, 0) << "idle never said the window closed";
    EXPECT_NE(idle->idle(ui), 0) << "until shown again";
    XSync(display, False);
    EXPECT_TRUE(TopLevelEditors().empty());
  }
}

// The UI's model of the controls runs no processing: no gain-table workers, not even on a change of the curve's shape.
TEST_F(Lv2UiTest, TheUiStartsNoThreadsOfTheProcessing) {
  const int before = thread_count();
  Instantiate();
  for (const auto& [idx, v] : {std::pair<int, float>{Tamsor::kSoftness1, -1.0f}, {Tamsor::kColor1, 0.3f},
                               {Tamsor::kQuality2, 0.05f}})
    PortEvent(kFirstControl + static_cast<uint32_t>(idx), v);
  ASSERT_TRUE(IdleUntil([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable;
  }));
  EXPECT_EQ(thread_count_settling_at(before), before);
}

}  // namespace
