// The editor in a host's window, end to end: the real bundle, a real (virtual) X server, pointer input
// through the server and keys through the view.
// The plug-in's headers before Xlib's, whose macros (None, Bool) would break them.
#include "plugin/Tamsor.h"
#include "plugin/gui/IGraphics.h"

#include "EditorHost.h"
#include "Pictures.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dirent.h>

#include <cmath>

namespace x11test {
namespace {

using vst3host::EditEvent;

// Plug-in parameters and where their controls are, in editor pixels.
constexpr ParamID kMiddleSide = 0, kLink = 1, kRms1 = 4, kThreshold1 = 7, kSoftness1 = 9, kRms2 = 13,
                  kAttack2 = 14;
constexpr ParamID kSideChain = 22;  // a plug-in parameter with no host parameter
constexpr int kMiddleSideX = 60, kMiddleSideY = 88;  // switch 40, 82, 87, 95
constexpr int kSideChainX = 1196, kSideChainY = 88;  // switch 1173, 82, 1220, 95
constexpr int kLinkX = 60, kLinkY = 208;             // switch 40, 202, 87, 215
constexpr int kSoftness1X = 787, kSoftness1Y = 79;   // knob 748, 40, 826, 118
constexpr int kThreshold1X = 581, kThreshold1Y = 79; // knob + text 542, 40, 620, 139
constexpr int kRms1TextX = 272, kRms1TextY = 128;    // value text of 233, 40, 311, 139
constexpr int kRms2X = 272, kRms2Y = 199;            // knob + text 233, 160, 311, 259
constexpr int kAttack2X = 375, kAttack2Y = 199;      // knob + text 336, 160, 414, 259

// The picture of a Tamsor of our own at the factory settings, with `changes` (normalised values) applied the
// way the host layer applies them: as 0x00RRGGBB per pixel.
std::vector<uint32_t> Reference(std::initializer_list<std::pair<int, double>> changes = {}) {
  Tamsor ref;
  ref.ApplyPreset(0);
  for (const auto& [idx, n] : changes) {
    std::lock_guard<std::recursive_mutex> lock(ref.PluginLock());
    ref.GetParam(idx)->SetNormalized(n);
    ref.GetGUI()->SetParameterFromPlug(idx, n);
    ref.ParameterChanged(idx);
  }
  return EditorPixels(ref);
}

// Empty when every channel of every pixel is within `tolerance`, else where they first differ and how many
// pixels do.
std::string Difference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int tolerance = 0) {
  if (got.size() != want.size()) return "sizes differ: " + std::to_string(got.size());
  const auto near = [&](uint32_t a, uint32_t b) {
    for (int s : {0, 8, 16})
      if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tolerance) return false;
    return true;
  };
  size_t first = got.size(), count = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (!near(got[i], want[i])) {
      if (first == got.size()) first = i;
      ++count;
    }
  if (!count) return "";
  char text[128];
  std::snprintf(text, sizeof text, "%zu pixels differ, first at (%zu, %zu): 0x%06x instead of 0x%06x", count,
                first % kWidth, first / kWidth, got[first], want[first]);
  return text;
}

// Where the window's picture differs from `want` once the host's loop has shown it; the ten seconds only guard a
// hang on a loaded or sanitized run.
std::string ShownDifference(vst3host::RunLoop& loop, Display* display, Window w, const std::vector<uint32_t>& want,
                            int tolerance = 0) {
  std::string diff;
  loop.runUntil([&] { return (diff = Difference(WindowPixels(display, w), want, tolerance)).empty(); }, 10000);
  return diff;
}

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The edits of one gesture on one parameter: begin, at least one perform, end; answers the last value.
double LastOfGesture(const std::vector<EditEvent>& edits, ParamID id) {
  EXPECT_GE(edits.size(), 3u);
  if (edits.size() < 3) return -1.0;
  EXPECT_EQ(edits.front().kind, EditEvent::kBegin);
  EXPECT_EQ(edits.back().kind, EditEvent::kEnd);
  double last = -1.0;
  for (size_t i = 0; i < edits.size(); ++i) {
    EXPECT_EQ(edits[i].id, id) << "edit " << i;
    if (i > 0 && i + 1 < edits.size()) {
      EXPECT_EQ(edits[i].kind, EditEvent::kPerform) << "edit " << i;
      last = edits[i].value;
    }
  }
  return last;
}

using EditorWindowTest = EditorTest;

TEST_F(EditorWindowTest, ShowsTheOffScreenPictureInAnEmbeddableChildWindow) {
  EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
  for (const char* type : {"HWND", "NSView", "x11embedwindowid", ""})
    EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse) << type;
  ASSERT_NO_FATAL_FAILURE(Attach());

  const Window child = Children()[0];
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display, child, &a));
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, kWidth);
  EXPECT_EQ(a.height, kHeight);

  const Atom xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, child, xembedInfo, 0, 2, False, AnyPropertyType, &type, &format, &count,
                               &after, &data),
            Success);
  ASSERT_EQ(format, 32);
  ASSERT_EQ(count, 2u);
  const long* info = reinterpret_cast<const long*>(data);
  EXPECT_EQ(info[0], 1) << "XEmbed version";
  EXPECT_EQ(info[1], 0) << "the mapped flag must be clear";
  XFree(data);

  EXPECT_EQ(loop.eventHandlerCount(), 1u);
  EXPECT_EQ(loop.timerPeriods(), std::vector<uint64_t>{40});
  // Exact on the usual 24-bit screen; a 16-bit one keeps the top 5 or 6 bits of each channel.
  const int tolerance = DefaultDepth(display, DefaultScreen(display)) >= 24 ? 0 : 5;
  EXPECT_EQ(ShownDifference(loop, display, child, Reference(), tolerance), "");

  // Covered and uncovered again: the exposure repaints from the picture.
  const Window cover = XCreateSimpleWindow(display, DefaultRootWindow(display), kParentX + 200, kParentY + 50, 300,
                                           100, 0, 0, 0xFF00FF);
  XMapRaised(display, cover);
  XSync(display, False);
  Pump(60);
  ASSERT_NE(Difference(WindowPixels(display, child), Reference(), tolerance), "") << "the cover hid nothing";
  XDestroyWindow(display, cover);
  XSync(display, False);
  EXPECT_EQ(ShownDifference(loop, display, child, Reference(), tolerance), "");
}

TEST_F(EditorWindowTest, NeedsARunLoopFromTheFrameOrTheFactory) {
  vst3host::PlugFrame bareFrame;  // a host that offers no run loop
  ASSERT_EQ(view->setFrame(&bareFrame), kResultOk);
  EXPECT_EQ(view->attached(ParentHandle(), "X11EmbedWindowID"), kResultFalse);
  EXPECT_TRUE(Children().empty());
  ASSERT_EQ(view->setFrame(nullptr), kResultOk);
  EXPECT_EQ(view->attached(ParentHandle(), "X11EmbedWindowID"), kResultFalse);
  EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kInvalidArgument);
  EXPECT_EQ(view->attached(ParentHandle(), "HWND"), kResultFalse);

  // The factory's host context offers one.
  vst3host::RunLoop contextLoop;
  vst3host::PlugFrame context(&contextLoop);  // any object that answers IRunLoop
  auto factory = vst3host::queryPtr<IPluginFactory3>(module->factory());
  ASSERT_TRUE(factory);
  ASSERT_EQ(factory->setHostContext(&context), kResultTrue);
  ASSERT_EQ(view->setFrame(&bareFrame), kResultOk);
  ASSERT_EQ(view->attached(ParentHandle(), "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(Children().size(), 1u);
  EXPECT_EQ(contextLoop.eventHandlerCount(), 1u);
  EXPECT_EQ(contextLoop.timerCount(), 1u);
  EXPECT_EQ(view->attached(ParentHandle(), "X11EmbedWindowID"), kResultFalse) << "attached twice";

  // removed() after the frame is gone, as hosts do it.
  ASSERT_EQ(view->setFrame(nullptr), kResultOk);
  ASSERT_EQ(view->removed(), kResultOk);
  EXPECT_TRUE(Children().empty());
  EXPECT_EQ(contextLoop.eventHandlerCount(), 0u);
  EXPECT_EQ(contextLoop.timerCount(), 0u);
  ASSERT_EQ(factory->setHostContext(nullptr), kResultTrue);
  EXPECT_EQ(contextLoop.refCount(), 1u);
  EXPECT_EQ(bareFrame.refCount(), 1u);
}

TEST_F(EditorWindowTest, AParentThatIsNoWindowIsRefusedWithoutAnXError) {
  ASSERT_EQ(view->setFrame(&frame), kResultOk);
  const int errors = ProtocolErrors();
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t{0x3FFFFFF}), "X11EmbedWindowID"), kResultFalse);
  EXPECT_EQ(ProtocolErrors(), errors);
  EXPECT_EQ(loop.eventHandlerCount(), 0u);
  ASSERT_EQ(view->attached(ParentHandle(), "X11EmbedWindowID"), kResultOk);
}

TEST_F(EditorWindowTest, SwitchClickTogglesWithOneEditAndTheWindowFollows) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  Click(kMiddleSideX, kMiddleSideY);
  EXPECT_EQ(Param(kMiddleSide), 1.0);
  const std::vector<EditEvent> toggle = {
      {EditEvent::kBegin, kMiddleSide, 0.0, 0},
      {EditEvent::kPerform, kMiddleSide, 1.0, 0},
      {EditEvent::kEnd, kMiddleSide, 0.0, 0},
  };
  EXPECT_EQ(handler.edits, toggle);
  Pump(100);
  EXPECT_EQ(ShownDifference(loop, display, Children()[0], Reference({{kMiddleSide, 1.0}})), "");

  handler.edits.clear();
  ForgetLastClick();
  Click(kMiddleSideX, kMiddleSideY);
  EXPECT_EQ(Param(kMiddleSide), 0.0);
  ASSERT_EQ(handler.edits.size(), 3u);
  EXPECT_EQ(handler.edits[1].value, 0.0);

  // Just below the switch's 13 rows is the background.
  handler.edits.clear();
  ForgetLastClick();
  Click(kMiddleSideX, 95);
  EXPECT_TRUE(handler.edits.empty());
  EXPECT_EQ(Param(kMiddleSide), 0.0);
}

// The side-chain switch has no host parameter, so its edit alone would leave the host's session clean and a
// close would lose it: the plug-in says its state changed. Edits the host records itself need no such word.
TEST_F(EditorWindowTest, TheSideChainSwitchTellsTheHostTheStateChanged) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  Click(kMiddleSideX, kMiddleSideY);
  ForgetLastClick();
  Drag(kSoftness1X, kSoftness1Y, 40);
  EXPECT_FALSE(handler.edits.empty());
  EXPECT_TRUE(handler.dirty.empty()) << "an edit of a host parameter need not mark the state dirty";

  handler.edits.clear();
  ForgetLastClick();
  Click(kSideChainX, kSideChainY);
  const std::vector<EditEvent> toggle = {
      {EditEvent::kBegin, kSideChain, 0.0, 0},
      {EditEvent::kPerform, kSideChain, 1.0, 0},
      {EditEvent::kEnd, kSideChain, 0.0, 0},
  };
  EXPECT_EQ(handler.edits, toggle);
  EXPECT_EQ(handler.dirty, std::vector<bool>{true});
  EXPECT_EQ(Param(kSideChain), 1.0);

  ForgetLastClick();
  Click(kSideChainX, kSideChainY);
  EXPECT_EQ(handler.dirty, (std::vector<bool>{true, true}));
  EXPECT_EQ(Param(kSideChain), 0.0);
}

TEST_F(EditorWindowTest, KnobsDragWheelAndDoubleClickBackToTheDefault) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  const double softnessDefault = Param(kSoftness1);
  Drag(kSoftness1X, kSoftness1Y, 400);
  EXPECT_EQ(Param(kSoftness1), 0.0);

  handler.edits.clear();
  Drag(kSoftness1X, kSoftness1Y, -312);  // the plain knob's 78 rows times 4
  EXPECT_NEAR(Param(kSoftness1), 1.0, 1e-9);
  EXPECT_NEAR(LastOfGesture(handler.edits, kSoftness1), 1.0, 1e-9);
  Drag(kSoftness1X, kSoftness1Y, 156);
  EXPECT_NEAR(Param(kSoftness1), 0.5, 1e-9);
  Drag(kSoftness1X, kSoftness1Y, -78, false, /*quick=*/true);  // motions pile up: the whole way still counts
  EXPECT_NEAR(Param(kSoftness1), 0.75, 1e-9);
  Drag(kSoftness1X, kSoftness1Y, 78, false, /*quick=*/true);

  // A knob with a value text counts its 99 rows.
  Drag(kThreshold1X, kThreshold1Y, 500);
  EXPECT_EQ(Param(kThreshold1), 0.0);
  Drag(kThreshold1X, kThreshold1Y, -396);
  EXPECT_NEAR(Param(kThreshold1), 1.0, 1e-9);
  Drag(kThreshold1X, kThreshold1Y, 396, /*shift=*/true);  // ten times finer
  EXPECT_NEAR(Param(kThreshold1), 0.9, 1e-9);

  handler.edits.clear();
  ForgetLastClick();
  Click(kSoftness1X, kSoftness1Y, 4);  // one notch away from the user
  EXPECT_NEAR(Param(kSoftness1), 0.51, 1e-9);
  Click(kSoftness1X, kSoftness1Y, 5);
  Click(kSoftness1X, kSoftness1Y, 5);
  EXPECT_NEAR(Param(kSoftness1), 0.49, 1e-9);

  ForgetLastClick();
  DoubleClick(kSoftness1X, kSoftness1Y);
  EXPECT_NEAR(Param(kSoftness1), softnessDefault, 1e-9);
}

TEST_F(EditorWindowTest, RightClickAsksTheHostForTheParametersMenuAndStartsNoEdit) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  const double before = Param(kSoftness1);
  Click(kSoftness1X, kSoftness1Y, 3);
  ASSERT_EQ(handler.menus.size(), 1u);
  EXPECT_EQ(handler.menus[0].view, view.get());
  EXPECT_TRUE(handler.menus[0].hasParam);
  EXPECT_EQ(handler.menus[0].param, kSoftness1);
  EXPECT_EQ(handler.menus[0].popups, (std::vector<std::pair<int, int>>{{kSoftness1X, kSoftness1Y}}));
  EXPECT_EQ(handler.menusAlive, 0) << "the menu was not released";
  EXPECT_TRUE(handler.edits.empty());
  EXPECT_EQ(Param(kSoftness1), before);
}

TEST_F(EditorWindowTest, TypedEntryTakesTheHostsKeysAndItsOwn) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  EXPECT_EQ(view->onKeyDown(u'2', 0, 0), kResultFalse) << "no field is open";
  EXPECT_EQ(view->onKeyDown(0, kKeyReturn, 0), kResultFalse);

  const auto type = [&](const char16_t* text, int16_t endKey) {
    ForgetLastClick();
    Click(kRms1TextX, kRms1TextY);
    for (const char16_t* c = text; *c; ++c) {
      view->onKeyDown(*c, 0, 0);
      view->onKeyUp(*c, 0, 0);
    }
    return view->onKeyDown(0, endKey, 0);
  };
  EXPECT_EQ(type(u"25", kKeyReturn), kResultTrue);
  EXPECT_NEAR(ctl()->normalizedParamToPlain(kRms1, Param(kRms1)), 25.0, 1e-9);
  EXPECT_EQ(view->onKeyUp(0, kKeyReturn, 0), kResultTrue) << "the release of a used key";
  EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse) << "the field is closed";

  EXPECT_EQ(type(u"500", kKeyReturn), kResultTrue);
  EXPECT_EQ(Param(kRms1), 1.0) << "held at the maximum";
  EXPECT_EQ(type(u"7", kKeyEscape), kResultTrue);
  EXPECT_EQ(Param(kRms1), 1.0) << "Escape cancels";
  EXPECT_EQ(type(u"2x5", kKeyReturn), kResultTrue);
  EXPECT_NEAR(ctl()->normalizedParamToPlain(kRms1, Param(kRms1)), 25.0, 1e-9) << "letters are not taken";
  EXPECT_EQ(type(u"12.34567", kKeyReturn), kResultTrue);
  EXPECT_NEAR(ctl()->normalizedParamToPlain(kRms1, Param(kRms1)), 12.3456, 1e-9) << "at most 7 characters";

  // A host shortcut with the field open stays the host's.
  ForgetLastClick();
  Click(kRms1TextX, kRms1TextY);
  EXPECT_EQ(view->onKeyDown(u's', 0, 1 << 3), kResultFalse);
  EXPECT_EQ(view->onKeyDown(0, kKeyEscape, 0), kResultTrue);

  // The window's own keys, once the click gave it the input focus.
  ForgetLastClick();
  Click(kRms1TextX, kRms1TextY);
  for (unsigned long k : {XK_3, XK_Return}) {
    Key(k, true);
    Key(k, false);
  }
  Pump();
  EXPECT_NEAR(ctl()->normalizedParamToPlain(kRms1, Param(kRms1)), 3.0, 1e-9);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  EXPECT_NE(focus, Children()[0]) << "the focus is given back once the field closes";
}

// A click into a host's window that has no focus yet: the press opens the field and takes the focus, then the
// host's toolkit, activating its window, hands the focus to a focus proxy of its own (as GTK does, a 1 x 1
// window beside the editor's). The field must stay open and get the keys typed next.
TEST_F(EditorWindowTest, AFieldOpenedByTheClickThatActivatesTheHostsWindowKeepsItsKeys) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  const Window proxy = XCreateWindow(display, parent, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                     0, nullptr);
  XMapWindow(display, proxy);
  XSync(display, False);
  const auto rms = [&] { return ctl()->normalizedParamToPlain(kRms1, Param(kRms1)); };
  const auto typeKeys = [&](std::initializer_list<unsigned long> keys) {
    for (unsigned long k : keys) {
      Key(k, true);
      Key(k, false);
    }
    Pump();
  };
  const auto focusTo = [&](Window w) {
    XSetInputFocus(display, w, RevertToParent, CurrentTime);
    XSync(display, False);
    Pump();
  };

  Click(kRms1TextX, kRms1TextY);
  focusTo(proxy);
  typeKeys({XK_2, XK_5, XK_Return});
  EXPECT_NEAR(rms(), 25.0, 1e-9) << "the field kept the keys";
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  EXPECT_EQ(focus, proxy) << "the focus goes back to the host's window, now the active one";

  // Taken back once per field: a host that insists keeps the focus, and the field closes.
  ForgetLastClick();
  Click(kRms1TextX, kRms1TextY);
  focusTo(proxy);
  focusTo(proxy);
  typeKeys({XK_3, XK_Return});
  EXPECT_NEAR(rms(), 25.0, 1e-9);
  EXPECT_EQ(view->onKeyDown(u'4', 0, 0), kResultFalse) << "the field is closed";

  // The user leaving the field: the pointer away from the editor, or the focus in another top-level window.
  ForgetLastClick();
  Click(kRms1TextX, kRms1TextY);
  EXPECT_EQ(view->onKeyDown(u'7', 0, 0), kResultTrue);
  MoveTo(kWidth / 2, -40);
  focusTo(proxy);
  EXPECT_NEAR(rms(), 7.0, 1e-9) << "losing the focus confirms";
  EXPECT_EQ(view->onKeyDown(u'4', 0, 0), kResultFalse);

  const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
  XMapRaised(display, other);
  XSync(display, False);
  ASSERT_TRUE(loop.runUntil(
      [&] {
        XWindowAttributes a;
        return XGetWindowAttributes(display, other, &a) && a.map_state == IsViewable;
      },
      5000));
  ForgetLastClick();
  Click(kRms1TextX, kRms1TextY);
  EXPECT_EQ(view->onKeyDown(u'9', 0, 0), kResultTrue);
  focusTo(other);
  EXPECT_NEAR(rms(), 9.0, 1e-9);
  EXPECT_EQ(view->onKeyDown(u'4', 0, 0), kResultFalse);
  XDestroyWindow(display, other);
  XSync(display, False);
}

TEST_F(EditorWindowTest, TheMousePassesGrayedControlsWhileChannelsAreLinked) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  Click(kLinkX, kLinkY);
  ASSERT_EQ(Param(kLink), 1.0);
  const double attack = Param(kAttack2), rms = Param(kRms2);
  handler.edits.clear();
  Drag(kAttack2X, kAttack2Y, -100);
  EXPECT_EQ(Param(kAttack2), attack);
  EXPECT_TRUE(handler.edits.empty());
  Drag(kRms2X, kRms2Y, -100);
  EXPECT_GT(Param(kRms2), rms) << "RMS of channel 2 stays active";
}

TEST_F(EditorWindowTest, OpensAndClosesAHundredTimesWithoutLeaking) {
  ASSERT_EQ(view->setFrame(&frame), kResultOk);
  ASSERT_EQ(view->attached(ParentHandle(), "X11EmbedWindowID"), kResultOk);
  Pump(50);
  ASSERT_EQ(view->removed(), kResultOk);
  const size_t descriptors = OpenDescriptors();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(view->attached(ParentHandle(), "X11EmbedWindowID"), kResultOk) << "cycle " << i;
    loop.run(i % 10 == 0 ? 50 : 1);
    ASSERT_EQ(Children().size(), 1u);
    ASSERT_EQ(view->removed(), kResultOk);
    ASSERT_TRUE(Children().empty()) << "cycle " << i;
    ASSERT_EQ(loop.eventHandlerCount() + loop.timerCount(), 0u);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors) << "X connections left open";

  // Still works after all that.
  ASSERT_EQ(view->setFrame(nullptr), kResultOk);
  ASSERT_NO_FATAL_FAILURE(Attach());
  EXPECT_EQ(ShownDifference(loop, display, Children()[0], Reference()), "");
  Click(kMiddleSideX, kMiddleSideY);
  EXPECT_EQ(Param(kMiddleSide), 1.0);
}

TEST_F(EditorWindowTest, HandlersAHostCallsAfterRemovedDoNothing) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  ASSERT_EQ(loop.timers().size(), 1u);
  ASSERT_EQ(loop.eventHandlers().size(), 1u);
  auto timer = vst3host::Ptr<ITimerHandler>::share(loop.timers()[0]);
  auto events = vst3host::Ptr<IEventHandler>::share(loop.eventHandlers()[0]);
  auto same = vst3host::queryPtr<ITimerHandler>(events.get());
  EXPECT_EQ(same.get(), timer.get()) << "one handler object answers both";
  same.reset();
  ASSERT_EQ(view->removed(), kResultOk);
  timer->onTimer();
  events->onFDIsSet(0);
  view.reset();
  timer->onTimer();
}

TEST_F(EditorWindowTest, AParentDestroyedBeforeRemovedIsNoError) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  const int errors = ProtocolErrors();
  XDestroyWindow(display, parent);
  parent = 0;
  XSync(display, False);
  Pump(100);
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(ProtocolErrors(), errors);
}

TEST_F(EditorWindowTest, ReleasingTheViewWithoutRemovedClosesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  view.reset();
  EXPECT_TRUE(Children().empty());
  EXPECT_EQ(loop.eventHandlerCount() + loop.timerCount(), 0u);
}

// Each begin has its end, and no edit comes outside one.
void ExpectBalanced(const std::vector<EditEvent>& edits) {
  int open = 0;
  for (const EditEvent& e : edits) {
    if (e.kind == EditEvent::kBegin) {
      EXPECT_EQ(open, 0) << "a begin inside an edit";
      ++open;
    } else if (e.kind == EditEvent::kPerform) {
      EXPECT_EQ(open, 1) << "a perform outside an edit";
    } else if (e.kind == EditEvent::kEnd) {
      EXPECT_EQ(open, 1) << "an end without its begin";
      --open;
    }
  }
  EXPECT_EQ(open, 0) << "an edit left open";
}

// A host may close the editor, and release its view, from inside any call the editor makes to it: a menu's
// "close editor", or a host that reacts to an edit. Nothing the event's handler still uses may go with it.
TEST_F(EditorWindowTest, AHostMayCloseAndReleaseTheEditorFromInsideTheEditorsCalls) {
  struct Case {
    const char* call;
    int x, y, button;
  };
  const Case cases[] = {
      {"popup", kSoftness1X, kSoftness1Y, 3},     {"beginEdit", kMiddleSideX, kMiddleSideY, 1},
      {"performEdit", kMiddleSideX, kMiddleSideY, 1}, {"endEdit", kMiddleSideX, kMiddleSideY, 1},
      {"setDirty", kSideChainX, kSideChainY, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    if (!view) view = vst3host::Ptr<IPlugView>::adopt(ctl()->createView("editor"));
    ASSERT_NO_FATAL_FAILURE(Attach());
    handler.edits.clear();
    bool closed = false;
    handler.inside = [&](const std::string& call) {
      if (call != c.call || closed) return;
      closed = true;
      view->removed();
      view.reset();
    };
    ForgetLastClick();
    Click(c.x, c.y, c.button);
    Pump(100);
    handler.inside = nullptr;
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Children().empty());
    EXPECT_EQ(loop.eventHandlerCount() + loop.timerCount(), 0u);
    ExpectBalanced(handler.edits);
  }
  EXPECT_EQ(handler.menusAlive, 0);

  // The instance still opens an editor that works.
  view = vst3host::Ptr<IPlugView>::adopt(ctl()->createView("editor"));
  ASSERT_NO_FATAL_FAILURE(Attach());
  const double before = Param(kMiddleSide);
  ForgetLastClick();
  Click(kMiddleSideX, kMiddleSideY);
  EXPECT_NE(Param(kMiddleSide), before);
}

// Events already on their way when the host destroys its window, our window's parent, before removed(): an
// exposure to repaint and a press that opens the entry field and asks for the keyboard focus. Whatever the
// editor sends to its dead window must not reach the process's error handler (the host's, or Xlib's, which exits).
TEST_F(EditorWindowTest, RequestsOnAWindowTheHostDestroyedNeverReachTheProcesssErrorHandler) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  const int errors = ProtocolErrors();
  XClearArea(display, Children()[0], 0, 0, 0, 0, True);
  MoveTo(kRms1TextX, kRms1TextY);
  Button(1, true);
  Button(1, false);
  XDestroyWindow(display, parent);
  parent = 0;
  XSync(display, False);
  Pump(200);
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(ProtocolErrors(), errors);
}

// Closing the editor under the user's hands leaves the host no edit open, and the reopened editor no state of
// the old one: it takes its first click, and a field that was open no longer takes the host's keys.
TEST_F(EditorWindowTest, RemovedEndsADragAndCancelsAFieldSoTheReopenedEditorStartsAfresh) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  MoveTo(kSoftness1X, kSoftness1Y);
  Button(1, true);
  Pump(20);
  MoveTo(kSoftness1X, kSoftness1Y - 30);
  Pump(40);
  const double dragged = Param(kSoftness1);
  ASSERT_FALSE(handler.edits.empty());
  ASSERT_EQ(view->removed(), kResultOk);
  Button(1, false);
  Pump();
  ExpectBalanced(handler.edits);
  EXPECT_EQ(handler.edits.back().kind, EditEvent::kEnd);
  EXPECT_EQ(Param(kSoftness1), dragged);

  ASSERT_NO_FATAL_FAILURE(Attach());
  ForgetLastClick();
  Click(kMiddleSideX, kMiddleSideY);
  EXPECT_EQ(Param(kMiddleSide), 1.0) << "the first click of the reopened editor";

  ForgetLastClick();
  Click(kRms1TextX, kRms1TextY);
  ASSERT_EQ(view->onKeyDown(u'7', 0, 0), kResultTrue);
  const double rms = Param(kRms1);
  ASSERT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(Param(kRms1), rms) << "a field closed with the editor is not confirmed";
  ASSERT_NO_FATAL_FAILURE(Attach());
  EXPECT_EQ(view->onKeyDown(u' ', kKeySpace, 0), kResultFalse) << "the host's space";
  EXPECT_EQ(view->onKeyDown(u'5', 0, 0), kResultFalse);
  ExpectBalanced(handler.edits);
}

// Two editors of one instance: each shows every change, whichever made it, and a right-click asks for the menu of
// the view that was clicked.
TEST_F(EditorWindowTest, TwoEditorsOfOneInstanceBothFollowEveryChangeAndNameTheViewClicked) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  constexpr int kSecondY = kParentY + kHeight + 20;  // below the first
  const Window parent2 =
      XCreateSimpleWindow(display, DefaultRootWindow(display), kParentX, kSecondY, kWidth, kHeight, 0, 0, 0);
  XMapRaised(display, parent2);
  XSync(display, False);
  auto view2 = vst3host::Ptr<IPlugView>::adopt(ctl()->createView("editor"));
  ASSERT_TRUE(view2);
  ASSERT_EQ(view2->setFrame(&frame), kResultOk);
  ASSERT_EQ(view2->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(parent2)), "X11EmbedWindowID"), kResultOk);
  Window root = 0, up = 0, *children = nullptr;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(display, parent2, &root, &up, &children, &n));
  ASSERT_EQ(n, 1u);
  const Window first = Children()[0], second = children[0];
  XFree(children);
  const auto clickSecond = [&](int x, int y, int button) {
    XTestFakeMotionEvent(display, DefaultScreen(display), kParentX + x, kSecondY + y, CurrentTime);
    Button(button, true);
    Button(button, false);
    Pump();
  };
  ASSERT_EQ(ShownDifference(loop, display, second, Reference()), "");

  Click(kMiddleSideX, kMiddleSideY);
  const auto afterFirst = Reference({{kMiddleSide, 1.0}});
  EXPECT_EQ(ShownDifference(loop, display, first, afterFirst), "");
  EXPECT_EQ(ShownDifference(loop, display, second, afterFirst), "");
  clickSecond(kLinkX, kLinkY, 1);
  const auto afterSecond = Reference({{kMiddleSide, 1.0}, {kLink, 1.0}});
  EXPECT_EQ(ShownDifference(loop, display, first, afterSecond), "");
  EXPECT_EQ(ShownDifference(loop, display, second, afterSecond), "");

  ForgetLastClick();
  clickSecond(kSoftness1X, kSoftness1Y, 3);
  ForgetLastClick();
  Click(kSoftness1X, kSoftness1Y, 3);
  ASSERT_EQ(handler.menus.size(), 2u);
  EXPECT_EQ(handler.menus[0].view, view2.get());
  EXPECT_EQ(handler.menus[1].view, view.get());

  ASSERT_EQ(view2->removed(), kResultOk);
  view2.reset();
  XDestroyWindow(display, parent2);
  XSync(display, False);
  // The one left still follows.
  Click(kMiddleSideX, kMiddleSideY);
  EXPECT_EQ(ShownDifference(loop, display, first, Reference({{kLink, 1.0}})), "");
}

}  // namespace
}  // namespace x11test
