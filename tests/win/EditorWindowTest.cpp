// The editor in a host's window on Windows (under Wine and a virtual X server): the real bundle in a parent
// HWND, messages sent to its window as the system sends them, the window's pixels read back and compared with
// the picture a Tamsor of the test's own draws off-screen in the same state.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/vst3/abi/vst3.h"
#include "host/vst3/hosting/HostContext.h"
#include "host/vst3/hosting/HostObject.h"
#include "host/vst3/hosting/Instance.h"
#include "host/vst3/hosting/MemoryStream.h"
#include "host/vst3/hosting/Module.h"
#include "plugin/Tamsor.h"
#include "plugin/gui/IGraphics.h"
#include "plugin/gui/IKnobMultiControlText.h"
#include "plugin/gui/IPngImage.h"

namespace {

using namespace vst3;

constexpr Uid kTamsorCid = makeUid(0xF2AEE70D, 0x00DE4F4E, 0x51766F74, 0x69647279);
constexpr int kW = Tamsor::kEditorWidth, kH = Tamsor::kEditorHeight;

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Lets the 40 ms timer run a few times.
void Settle(int ms = 200) {
  const DWORD until = GetTickCount() + static_cast<DWORD>(ms);
  while (static_cast<LONG>(until - GetTickCount()) > 0) {
    Pump();
    Sleep(5);
  }
  Pump();
}

// The window's pixels as 0x00RRGGBB, read through its device context.
std::vector<uint32_t> WindowPixels(HWND window) {
  HDC dc = GetDC(window);
  HDC mem = CreateCompatibleDC(dc);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = kW;
  info.bmiHeader.biHeight = -kH;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(mem, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(mem, 0, 0, kW, kH, dc, 0, 0, SRCCOPY);
  GdiFlush();
  std::vector<uint32_t> px(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + kW * kH);
  for (uint32_t& p : px) p &= 0xFFFFFF;
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(window, dc);
  return px;
}

// What a Tamsor of our own draws with the values of a saved state: the record, the bypass word, the tail.
std::vector<uint32_t> Reference(const std::vector<uint8_t>& state) {
  Tamsor ref;
  const size_t recordBytes = 8 * static_cast<size_t>(Tamsor::kNumRecordParams), tailAt = recordBytes + 4;
  EXPECT_GE(state.size(), tailAt);
  StateChunk record;
  record.bytes.assign(state.begin(), state.begin() + static_cast<ptrdiff_t>(std::min(recordBytes, state.size())));
  std::vector<double> tail;
  size_t used = 0;
  if (state.size() > tailAt) {
    EXPECT_EQ(IPlugBase::ParseStateTail(state.data() + tailAt, state.size() - tailAt, tail, used),
              IPlugBase::TailStatus::kRead);
  }
  ref.UnserializeState(record, tail);
  ref.RedrawParamControls();
  std::vector<IRECT> changed;
  ref.GetGUI()->Draw(changed, true);
  std::vector<uint32_t> px = ref.GetGUI()->Picture().px;
  for (uint32_t& p : px) p &= 0xFFFFFF;
  return px;
}

// Empty when equal outside `skip`, else where they first differ and how many pixels do.
std::string Difference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, IRECT skip = {}) {
  if (got.size() != want.size()) return "sizes differ";
  size_t first = got.size(), count = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i] && !skip.Contains(static_cast<int>(i % kW), static_cast<int>(i / kW))) {
      if (first == got.size()) first = i;
      ++count;
    }
  if (!count) return {};
  return std::to_string(count) + " pixels differ, first at " + std::to_string(first % kW) + "," +
         std::to_string(first / kW) + ": " + std::to_string(got[first]) + " instead of " + std::to_string(want[first]);
}

LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class EditorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetResourceModule(GetModuleHandleW(nullptr));  // the reference's images are this program's resources
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TamsorTestHost";
    RegisterClassW(&wc);
    RECT r{0, 0, kW, kH};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    parent = CreateWindowW(L"TamsorTestHost", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(parent, nullptr);
    module = vst3host::Module::load(TAMSOR_BUNDLE, error);
    ASSERT_TRUE(module) << error;
    plug = vst3host::Instance::create(*module, kTamsorCid, &host, error);
    ASSERT_TRUE(plug) << error;
    ASSERT_EQ(plug->controller()->setComponentHandler(&handler), kResultOk);
    Open();
  }

  void TearDown() override {
    if (view) {
      view->removed();
      view->release();
    }
    plug.reset();
    module.reset();
    if (parent) DestroyWindow(parent);
  }

  void Open() {
    view = plug->controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->isPlatformTypeSupported("HWND"), kResultTrue);
    ASSERT_EQ(view->attached(parent, "HWND"), kResultOk);
    editor = GetWindow(parent, GW_CHILD);
    ASSERT_NE(editor, nullptr);
    RECT r{};
    GetClientRect(editor, &r);
    ASSERT_EQ(r.right - r.left, kW);
    ASSERT_EQ(r.bottom - r.top, kH);
    Settle();
  }

  std::vector<uint8_t> State() {
    vst3host::MemoryStream s;
    EXPECT_EQ(plug->controller()->getControllerState(&s), kResultOk);
    return s.bytes();
  }
  double Plain(int idx) {
    const auto record = State();
    double v;
    std::memcpy(&v, record.data() + 8 * idx, 8);
    return v;
  }

  // Where the control of parameter idx is; its value text for knobs that have one.
  static IRECT ControlRect(int idx, bool text = false) {
    Tamsor probe;
    for (int i = 0; i < probe.GetGUI()->NControls(); ++i) {
      IControl* c = probe.GetGUI()->GetControl(i);
      if (c->ParamIdx() != idx) continue;
      if (auto* k = dynamic_cast<IKnobMultiControlText*>(c)) return text ? k->TextRect() : k->ImageRect();
      return c->GetRECT();
    }
    return {};
  }
  static LPARAM At(int x, int y) { return MAKELPARAM(x, y); }
  void Click(int x, int y) {
    SendMessageW(editor, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
    SendMessageW(editor, WM_LBUTTONUP, 0, At(x, y));
  }
  void Type(HWND field, const char* text) {
    for (const char* c = text; *c; ++c) SendMessageW(field, WM_CHAR, static_cast<WPARAM>(*c), 1);
  }
  HWND Field() { return FindWindowExW(editor, nullptr, L"EDIT", nullptr); }
  std::string FieldText(HWND field) {
    wchar_t t[32] = {};
    GetWindowTextW(field, t, 32);
    std::string s;
    for (const wchar_t* c = t; *c; ++c) s.push_back(static_cast<char>(*c));
    return s;
  }

  std::string error;
  vst3host::HostApplication host;
  vst3host::ComponentHandler handler;
  std::unique_ptr<vst3host::Module> module;
  std::unique_ptr<vst3host::Instance> plug;
  HWND parent = nullptr, editor = nullptr;
  IPlugView* view = nullptr;
};

TEST_F(EditorWindowTest, ShowsThePictureAndFollowsClicksDragsAndTypedValues) {
  EXPECT_EQ(Difference(WindowPixels(editor), Reference(State())), "");

  // The side-chain switch: a plug-in parameter without a host parameter, so only the state tells.
  const IRECT sw = ControlRect(Tamsor::kSidechain);
  ASSERT_FALSE(sw.Empty());
  EXPECT_EQ(Plain(Tamsor::kSidechain), 0.0);
  Click((sw.L + sw.R) / 2, (sw.T + sw.B) / 2);
  Settle();
  EXPECT_EQ(Plain(Tamsor::kSidechain), 1.0);
  EXPECT_EQ(Difference(WindowPixels(editor), Reference(State())), "");

  // A knob dragged upwards, the mouse captured, as one edit.
  const IRECT knob = ControlRect(Tamsor::kThreshold2);
  const int x = (knob.L + knob.R) / 2, y = (knob.T + knob.B) / 2;
  const double before = Plain(Tamsor::kThreshold2);
  handler.clear();
  SendMessageW(editor, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
  EXPECT_EQ(GetCapture(), editor);
  for (int k = 1; k <= 10; ++k) SendMessageW(editor, WM_MOUSEMOVE, MK_LBUTTON, At(x, y + 3 * k));
  SendMessageW(editor, WM_LBUTTONUP, 0, At(x, y + 30));
  EXPECT_NE(GetCapture(), editor);
  EXPECT_LT(Plain(Tamsor::kThreshold2), before);
  const auto events = handler.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, vst3host::EditEvent::kBegin);
  EXPECT_EQ(events.back().kind, vst3host::EditEvent::kEnd);
  Settle();
  EXPECT_EQ(Difference(WindowPixels(editor), Reference(State())), "");

  // A value typed into the native field: it takes digits, sign and point only, seven at most; Return sets it.
  const IRECT text = ControlRect(Tamsor::kRms1, true);
  ASSERT_FALSE(text.Empty());
  const auto open = [&] {
    Click((text.L + text.R) / 2, (text.T + text.B) / 2);
    Settle(100);
    return Field();
  };
  HWND field = open();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(GetFocus(), field);
  EXPECT_FALSE(FieldText(field).empty());  // the value, all of it selected
  Type(field, "2a5x");
  EXPECT_EQ(FieldText(field), "25");
  Type(field, "\r");
  Settle(100);
  EXPECT_EQ(Field(), nullptr);
  EXPECT_NEAR(Plain(Tamsor::kRms1), 25.0, 1e-9);
  EXPECT_EQ(Difference(WindowPixels(editor), Reference(State())), "");

  field = open();
  ASSERT_NE(field, nullptr);
  Type(field, "12.34567\r");
  Settle(100);
  EXPECT_NEAR(Plain(Tamsor::kRms1), 12.3456, 1e-9);

  // Escape leaves the value; the focus moving away confirms.
  field = open();
  ASSERT_NE(field, nullptr);
  Type(field, "7\x1b");
  Settle(100);
  EXPECT_EQ(Field(), nullptr);
  EXPECT_NEAR(Plain(Tamsor::kRms1), 12.3456, 1e-9);
  field = open();
  ASSERT_NE(field, nullptr);
  Type(field, "30");
  SetFocus(parent);
  Settle(100);
  EXPECT_EQ(Field(), nullptr);
  EXPECT_NEAR(Plain(Tamsor::kRms1), 30.0, 1e-9);

  // Closed and opened again: the same window content.
  ASSERT_EQ(view->removed(), kResultOk);
  EXPECT_FALSE(IsWindow(editor));
  view->release();
  view = nullptr;
  Open();
  EXPECT_EQ(Difference(WindowPixels(editor), Reference(State())), "");
}

// Grayed controls let the mouse pass and are drawn faded, in the window as in the picture.
TEST_F(EditorWindowTest, LinkGraysTheSecondChannelsDetectorControls) {
  const IRECT link = ControlRect(Tamsor::kLink), attack2 = ControlRect(Tamsor::kAttack2);
  Click((link.L + link.R) / 2, (link.T + link.B) / 2);
  Settle();
  ASSERT_EQ(Plain(Tamsor::kLink), 1.0);
  EXPECT_EQ(Difference(WindowPixels(editor), Reference(State())), "");
  const double attack = Plain(Tamsor::kAttack2);
  const int x = (attack2.L + attack2.R) / 2, y = (attack2.T + attack2.B) / 2;
  SendMessageW(editor, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
  SendMessageW(editor, WM_MOUSEMOVE, MK_LBUTTON, At(x, y - 40));
  SendMessageW(editor, WM_LBUTTONUP, 0, At(x, y - 40));
  EXPECT_EQ(Plain(Tamsor::kAttack2), attack);
}

// The wheel moves a knob one step per notch and a double click takes it back to its default, each as one edit.
TEST_F(EditorWindowTest, WheelAndDoubleClickEditAKnob) {
  const IRECT knob = ControlRect(Tamsor::kDryWet);
  const int x = (knob.L + knob.R) / 2, y = (knob.T + knob.B) / 2;
  const double start = plug->controller()->getParamNormalized(Tamsor::kDryWet);
  POINT screen{x, y};
  ClientToScreen(editor, &screen);
  handler.clear();
  SendMessageW(editor, WM_MOUSEWHEEL, MAKEWPARAM(0, 2 * WHEEL_DELTA), MAKELPARAM(screen.x, screen.y));
  EXPECT_NEAR(plug->controller()->getParamNormalized(Tamsor::kDryWet), start + 0.02, 1e-9);
  ASSERT_EQ(handler.events().size(), 3u);
  SendMessageW(editor, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
  SendMessageW(editor, WM_LBUTTONUP, 0, At(x, y));
  SendMessageW(editor, WM_LBUTTONDBLCLK, MK_LBUTTON, At(x, y));
  SendMessageW(editor, WM_LBUTTONUP, 0, At(x, y));
  EXPECT_NEAR(plug->controller()->getParamNormalized(Tamsor::kDryWet), 1.0, 1e-9);  // its reported default
  Settle();
  EXPECT_EQ(Difference(WindowPixels(editor), Reference(State())), "");
}

// A host that closes the editor when an edit ends, from inside the window's own button message.
class ClosingHandler final : public vst3host::HostObject<IComponentHandler> {
 public:
  std::function<void()> onEnd;
  tresult beginEdit(ParamID) override { return kResultOk; }
  tresult performEdit(ParamID, ParamValue) override { return kResultOk; }
  tresult endEdit(ParamID) override {
    if (onEnd) onEnd();
    return kResultOk;
  }
  tresult restartComponent(int32_t) override { return kResultOk; }
};

TEST_F(EditorWindowTest, AHostMayCloseTheEditorInsideAnEdit) {
  ClosingHandler closing;
  ASSERT_EQ(plug->controller()->setComponentHandler(&closing), kResultOk);
  closing.onEnd = [&] {
    view->removed();
    view->release();
    view = nullptr;
  };
  const IRECT knob = ControlRect(Tamsor::kThreshold2);
  const int x = (knob.L + knob.R) / 2, y = (knob.T + knob.B) / 2;
  SendMessageW(editor, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
  SendMessageW(editor, WM_MOUSEMOVE, MK_LBUTTON, At(x, y + 20));
  SendMessageW(editor, WM_LBUTTONUP, 0, At(x, y + 20));
  EXPECT_EQ(view, nullptr);
  EXPECT_FALSE(IsWindow(editor));
  Settle(100);
  closing.onEnd = nullptr;
  ASSERT_EQ(plug->controller()->setComponentHandler(&handler), kResultOk);
  Open();  // and it opens again
  EXPECT_EQ(Difference(WindowPixels(editor), Reference(State())), "");
}

// The picture is the same as on Linux except where glyphs are.
TEST(EditorPicture, EqualsTheLinuxOneOutsideTheTexts) {
#ifndef LINUX_PICTURE
  GTEST_SKIP() << "no Linux picture given (make windows passes one)";
#else
  std::ifstream file(LINUX_PICTURE, std::ios::binary);
  ASSERT_TRUE(file.good()) << LINUX_PICTURE;
  const std::vector<unsigned char> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const IPicture onLinux = DecodePng(png.data(), png.size());
  SetResourceModule(GetModuleHandleW(nullptr));
  Tamsor plug;  // as the Linux tool draws it: the state right after construction
  std::vector<IRECT> changed;
  plug.GetGUI()->Draw(changed, true);
  const IPicture& windows = plug.GetGUI()->Picture();
  ASSERT_EQ(onLinux.w, windows.w);
  ASSERT_EQ(onLinux.h, windows.h);
  const std::vector<IRECT>& texts = plug.GetGUI()->TextAreas();
  ASSERT_FALSE(texts.empty());
  int differ = 0, inText = 0;
  for (int y = 0; y < windows.h; ++y)
    for (int x = 0; x < windows.w; ++x) {
      bool text = false;
      for (const IRECT& r : texts) text = text || r.Contains(x, y);
      const bool same = onLinux.Row(y)[x] == windows.Row(y)[x];
      if (text)
        inText += !same;
      else
        differ += !same;
    }
  EXPECT_EQ(differ, 0);
  RecordProperty("text pixels that differ", inText);
#endif
}

// Keys a host takes on their way to the field and passes to the view reach the field; none are taken while it
// is closed, and a shortcut with a modifier stays the host's.
TEST_F(EditorWindowTest, KeysTheHostPassesOnGoToTheField) {
  EXPECT_EQ(view->onKeyDown(u'2', 0, 0), kResultFalse) << "no field is open";
  const IRECT text = ControlRect(Tamsor::kRms1, true);
  Click((text.L + text.R) / 2, (text.T + text.B) / 2);
  Settle(100);
  HWND field = Field();
  ASSERT_NE(field, nullptr);
  for (char16_t c : {u'4', u'x', u'0'}) {
    EXPECT_EQ(view->onKeyDown(c, 0, 0), kResultTrue);
    EXPECT_EQ(view->onKeyUp(c, 0, 0), kResultTrue);
  }
  EXPECT_EQ(FieldText(field), "40");
  EXPECT_EQ(view->onKeyDown(u's', 0, 1 << 3), kResultFalse);
  EXPECT_EQ(view->onKeyDown(0, kKeyReturn, 0), kResultTrue);
  Settle(100);
  EXPECT_EQ(Field(), nullptr);
  EXPECT_NEAR(Plain(Tamsor::kRms1), 40.0, 1e-9);
}

// A host's menu for a parameter: the menu records where it popped up and whether it was given back.
class Menu final : public vst3host::HostObject<IContextMenu> {
 public:
  int32_t getItemCount() override { return 0; }
  tresult getItem(int32_t, IContextMenuItem&, IContextMenuTarget**) override { return kResultFalse; }
  tresult addItem(const IContextMenuItem&, IContextMenuTarget*) override { return kResultOk; }
  tresult removeItem(const IContextMenuItem&, IContextMenuTarget*) override { return kResultOk; }
  tresult popup(UCoord x, UCoord y) override {
    popups.emplace_back(x, y);
    return kResultOk;
  }
  std::vector<std::pair<int, int>> popups;
};

class MenuHandler final : public IComponentHandler, public IComponentHandler3 {
 public:
  tresult queryInterface(const char* iid16, void** obj) override {
    if (sameUid(iid16, FUnknown::iid) || sameUid(iid16, IComponentHandler::iid))
      *obj = static_cast<IComponentHandler*>(this);
    else if (sameUid(iid16, IComponentHandler3::iid))
      *obj = static_cast<IComponentHandler3*>(this);
    else
      return *obj = nullptr, kNoInterface;
    return kResultOk;
  }
  uint32_t addRef() override { return 2; }
  uint32_t release() override { return 1; }
  tresult beginEdit(ParamID) override { return ++edits, kResultOk; }
  tresult performEdit(ParamID, ParamValue) override { return ++edits, kResultOk; }
  tresult endEdit(ParamID) override { return ++edits, kResultOk; }
  tresult restartComponent(int32_t) override { return kResultOk; }
  IContextMenu* createContextMenu(IPlugView* v, const ParamID* id) override {
    view = v;
    param = id ? static_cast<int>(*id) : -1;
    menu.addRef();
    return &menu;
  }
  Menu menu;
  IPlugView* view = nullptr;
  int param = -2;
  int edits = 0;
};

// A right click asks the host for the parameter's menu at the pointer, and edits nothing.
TEST_F(EditorWindowTest, RightClickShowsTheHostsMenuForTheParameter) {
  MenuHandler menus;
  ASSERT_EQ(plug->controller()->setComponentHandler(&menus), kResultOk);
  const IRECT knob = ControlRect(Tamsor::kRatio1);
  const int x = (knob.L + knob.R) / 2, y = (knob.T + knob.B) / 2;
  SendMessageW(editor, WM_RBUTTONDOWN, MK_RBUTTON, At(x, y));
  SendMessageW(editor, WM_RBUTTONUP, 0, At(x, y));
  EXPECT_EQ(menus.view, view);
  EXPECT_EQ(menus.param, Tamsor::kRatio1);
  EXPECT_EQ(menus.menu.popups, (std::vector<std::pair<int, int>>{{x, y}}));
  EXPECT_EQ(menus.menu.refCount(), 1u);  // given back
  EXPECT_EQ(menus.edits, 0);
  ASSERT_EQ(plug->controller()->setComponentHandler(&handler), kResultOk);
}

}  // namespace
