#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EditorTestKit.h"

namespace {

using Events = std::vector<std::string>;

const IMouseMod kLeft{true, false, false, false, false};
const IMouseMod kRight{false, true, false, false, false};
const IMouseMod kLeftShift{true, false, true, false, false};
const IMouseMod kLeftControl{true, false, false, true, false};

// Points inside the controls of the layout.
struct Point {
  int x, y;
};
constexpr Point kMiddleSideSwitch{60, 88};
constexpr Point kSidechainSwitch{1190, 88};
constexpr Point kSoftness1Knob{787, 79};
constexpr Point kRms1Knob{272, 79};
constexpr Point kRms1Text{272, 129};
constexpr Point kRms2Knob{272, 199};
constexpr Point kAttack2Knob{375, 199};
constexpr Point kAttack2Text{375, 249};

class EditorEvents : public ::testing::Test {
 protected:
  IGraphics& Gui() { return plug.Gui(); }
  void Click(Point p, const IMouseMod& mod = kLeft) {
    Gui().OnMouseDown(p.x, p.y, mod);
    Gui().OnMouseUp(p.x, p.y, mod);
  }
  void DoubleClick(Point p) {
    Click(p);
    Gui().OnMouseDblClick(p.x, p.y, kLeft);
    Gui().OnMouseUp(p.x, p.y, kLeft);
  }
  // Press at p, move by each of the vertical steps in turn (positive: down), release.
  void Drag(Point p, const std::vector<int>& steps, const IMouseMod& mod = kLeft) {
    Gui().OnMouseDown(p.x, p.y, mod);
    int y = p.y;
    for (int dy : steps) Gui().OnMouseDrag(p.x, y += dy, mod);
    Gui().OnMouseUp(p.x, y, mod);
  }
  void Type(const std::u32string& keys) {
    for (char32_t ch : keys) EXPECT_TRUE(Gui().OnKey({IKeyPress::kChar, ch}));
  }
  bool Key(IKeyPress::EKey key) { return Gui().OnKey({key, 0}); }
  double Value(int param) { return plug.GetParam(param)->Value(); }
  double ControlValue(int i) { return Gui().GetControl(i)->GetValue(); }

  void TearDown() override {
    EXPECT_TRUE(plug.valueSetFirst);
    EXPECT_TRUE(plug.lockFree);
  }

  RecordingTamsor plug;
};

TEST_F(EditorEvents, SwitchClicksToggleAndWrapAsOneEditEach) {
  Click(kMiddleSideSwitch);
  EXPECT_EQ(plug.Take(), (Events{"begin 0", "perform 0 1", "end 0"}));
  EXPECT_EQ(Value(Tamsor::kMiddleSide), 1.0);
  EXPECT_EQ(ControlValue(20), 1.0);
  Click(kMiddleSideSwitch, kRight);  // a right-click asks for the menu and leaves the switch alone
  EXPECT_EQ(plug.Take(), (Events{"menu 0 60 88"}));
  Click(kMiddleSideSwitch);
  EXPECT_EQ(plug.Take(), (Events{"begin 0", "perform 0 0", "end 0"}));
  EXPECT_EQ(Value(Tamsor::kMiddleSide), 0.0);

  // A double click is two clicks.
  DoubleClick(kMiddleSideSwitch);
  EXPECT_EQ(plug.Take(), (Events{"begin 0", "perform 0 1", "end 0", "begin 0", "perform 0 0", "end 0"}));

  // The side-chain switch reports its parameter, 22, which the host does not list.
  Click(kSidechainSwitch);
  EXPECT_EQ(plug.Take(), (Events{"begin 22", "perform 22 1", "end 22"}));
  EXPECT_TRUE(plug.sidechainEnabled);

  // Row 95 is just below the switch: the background takes the click and does nothing.
  Click({60, 95});
  EXPECT_EQ(plug.Take(), Events{});
  EXPECT_EQ(Value(Tamsor::kMiddleSide), 0.0);
}

TEST_F(EditorEvents, VerticalDragsTakeFourHeightsForTheWholeTravelAndTenTimesAsFarWithShiftOrControl) {
  struct Case {
    Point at;
    int control, param;
    int pixels;
    IMouseMod mod;
    double n;
  };
  const Case cases[] = {
      {kSoftness1Knob, 6, Tamsor::kSoftness1, 312, kLeft, 1.0},
      {kSoftness1Knob, 6, Tamsor::kSoftness1, 156, kLeft, 0.5},
      {kSoftness1Knob, 6, Tamsor::kSoftness1, 312, kLeftShift, 0.1},
      {kSoftness1Knob, 6, Tamsor::kSoftness1, 3120, kLeftControl, 1.0},
      {kRms1Knob, 1, Tamsor::kRms1, 396, kLeft, 1.0},
      {kRms1Knob, 1, Tamsor::kRms1, 312, kLeft, 312.0 / 396.0},
      {kRms1Knob, 1, Tamsor::kRms1, 3960, kLeftShift, 1.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "control " << k.control << " pixels " << k.pixels);
    // Far down first, where the knob stops at its minimum, then up; all in one press, which keeps
    // the mouse although the pointer leaves the knob and the panel.
    Drag(k.at, {100000, -k.pixels}, k.mod);
    EXPECT_NEAR(ControlValue(k.control), k.n, 1e-12);
    const IParam* p = plug.GetParam(k.param);
    EXPECT_EQ(Value(k.param), p->GetNonNormalized(ControlValue(k.control)));
    const Events events = plug.Take();
    const std::string param = std::to_string(k.param);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "begin " + param);
    for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].rfind("perform " + param + " ", 0), 0u);
    EXPECT_EQ(events[events.size() - 3], "perform " + param + " 0");
    EXPECT_EQ(events.back(), "end " + param);
    // ... and the same in single pixels.
    Drag(k.at, {100000});
    Gui().OnMouseDown(k.at.x, k.at.y, k.mod);
    for (int i = 1; i <= k.pixels; ++i) Gui().OnMouseDrag(k.at.x, k.at.y - i, k.mod);
    Gui().OnMouseUp(k.at.x, k.at.y - k.pixels, k.mod);
    EXPECT_NEAR(ControlValue(k.control), k.n, 1e-9);
    plug.Take();
  }
  // A full travel reaches the parameter's maximum exactly.
  Drag(kRms1Knob, {1000, -396});
  EXPECT_EQ(Value(Tamsor::kRms1), 100.0);
  Drag(kRms1Knob, {-1, 1000});
  EXPECT_EQ(Value(Tamsor::kRms1), 0.0);
}

TEST_F(EditorEvents, PressesWheelAndDoubleClicksOnKnobs) {
  // A press on the knob part of a knob with text moves nothing but reports the value as an edit.
  Click(kRms1Knob);
  EXPECT_EQ(plug.Take(), (Events{"begin 4", "perform 4 0.316228", "end 4"}));  // 10 ms
  EXPECT_FALSE(Gui().IsEntryOpen());

  // Each wheel notch is an edit of its own.
  Drag(kSoftness1Knob, {1000});
  plug.Take();
  Gui().OnMouseWheel(kSoftness1Knob.x, kSoftness1Knob.y, {}, 2.0f);
  EXPECT_NEAR(ControlValue(6), 0.02, 1e-12);
  Gui().OnMouseWheel(kSoftness1Knob.x, kSoftness1Knob.y, {false, false, true, false, false}, 1.0f);
  EXPECT_NEAR(ControlValue(6), 0.021, 1e-12);
  Gui().OnMouseWheel(kSoftness1Knob.x, kSoftness1Knob.y, {false, false, false, true, false}, -1.0f);
  EXPECT_NEAR(ControlValue(6), 0.02, 1e-12);
  EXPECT_EQ(plug.Take(), (Events{"begin 9", "perform 9 0.02", "end 9", "begin 9", "perform 9 0.021", "end 9",
                                 "begin 9", "perform 9 0.02", "end 9"}));

  // A double click returns to the parameter's default.
  DoubleClick(kSoftness1Knob);
  EXPECT_DOUBLE_EQ(Value(Tamsor::kSoftness1), -2.0);  // through the normalised position
  EXPECT_EQ(ControlValue(6), plug.GetParam(Tamsor::kSoftness1)->GetNormalized());
  const Events events = plug.Take();
  EXPECT_EQ(events.size(), 5u);  // the click (no motion, no value), then the double click's edit
  EXPECT_EQ(events.back(), "end 9");
}

TEST_F(EditorEvents, TypedEntry) {
  // A press on the value text opens the field, pre-filled without the unit and all selected.
  Click(kRms1Text);
  EXPECT_EQ(plug.Take(), (Events{"begin 4", "end 4"}));
  ASSERT_TRUE(Gui().IsEntryOpen());
  EXPECT_EQ(Gui().EntryText(), "10.0");
  EXPECT_EQ(Value(Tamsor::kRms1), 10.0);
  Type(U"25");  // replaces the selection
  EXPECT_EQ(Gui().EntryText(), "25");
  EXPECT_TRUE(Key(IKeyPress::kReturn));
  EXPECT_FALSE(Gui().IsEntryOpen());
  EXPECT_EQ(Value(Tamsor::kRms1), 25.0);
  EXPECT_EQ(ControlValue(1), 0.5);
  EXPECT_EQ(plug.Take(), (Events{"begin 4", "perform 4 0.5", "end 4"}));
  EXPECT_EQ(plug.powerFilter1.get_memory(), std::exp(-1000.0 / (44100.0 * 25.0)));  // ParameterChanged ran

  // Held at the maximum.
  Click(kRms1Text);
  EXPECT_EQ(Gui().EntryText(), "25.0");
  Type(U"500");
  Key(IKeyPress::kReturn);
  EXPECT_EQ(Value(Tamsor::kRms1), 100.0);

  // Escape leaves the value.
  Click(kRms1Text);
  Type(U"7");
  EXPECT_TRUE(Key(IKeyPress::kEscape));
  EXPECT_FALSE(Gui().IsEntryOpen());
  EXPECT_EQ(Value(Tamsor::kRms1), 100.0);

  // Letters cannot be typed (the field swallows them); an eighth character is refused.
  plug.Take();
  Click(kRms1Text);
  Type(U"ab ");
  EXPECT_EQ(Gui().EntryText(), "100.0");
  Type(U"-1.5e+9x2");
  EXPECT_EQ(Gui().EntryText(), "-1.5+92");
  Type(U"3");
  EXPECT_EQ(Gui().EntryText(), "-1.5+92");
  EXPECT_TRUE(Key(IKeyPress::kBackspace));
  EXPECT_TRUE(Key(IKeyPress::kBackspace));
  EXPECT_TRUE(Key(IKeyPress::kBackspace));
  EXPECT_EQ(Gui().EntryText(), "-1.5");
  EXPECT_FALSE(Key(IKeyPress::kOther));
  // Losing the focus confirms: read like strtod, then limited to the range.
  Gui().OnFocusLost();
  EXPECT_FALSE(Gui().IsEntryOpen());
  EXPECT_EQ(Value(Tamsor::kRms1), 0.0);
  EXPECT_EQ(plug.Take(), (Events{"begin 4", "end 4", "begin 4", "perform 4 0", "end 4"}));

  // A text without a leading number reads as 0; Backspace on the selection clears it.
  Click(kRms1Text);
  Key(IKeyPress::kBackspace);
  EXPECT_EQ(Gui().EntryText(), "");
  Type(U"+.5");
  Key(IKeyPress::kReturn);
  EXPECT_EQ(Value(Tamsor::kRms1), 0.5);
  Click(kRms1Text);
  Type(U"-.");
  Key(IKeyPress::kReturn);
  EXPECT_EQ(Value(Tamsor::kRms1), 0.0);

  // A press on the open field keeps it; a double click there selects all again.
  Click(kRms1Text);
  Type(U"33");
  Click(kRms1Text);
  EXPECT_TRUE(Gui().IsEntryOpen());
  Type(U"4");
  EXPECT_EQ(Gui().EntryText(), "334");
  Gui().OnMouseDblClick(kRms1Text.x, kRms1Text.y, kLeft);
  Gui().OnMouseUp(kRms1Text.x, kRms1Text.y, kLeft);
  Type(U"50");
  EXPECT_EQ(Gui().EntryText(), "50");

  // A press beside the open field only confirms it.
  plug.Take();
  Click(kMiddleSideSwitch);
  EXPECT_DOUBLE_EQ(Value(Tamsor::kRms1), 50.0);
  EXPECT_EQ(Value(Tamsor::kMiddleSide), 0.0);
  EXPECT_EQ(plug.Take(), (Events{"begin 4", "perform 4 0.707107", "end 4"}));

  // With no field open no key is taken.
  for (IKeyPress::EKey k : {IKeyPress::kReturn, IKeyPress::kEscape, IKeyPress::kBackspace, IKeyPress::kChar})
    EXPECT_FALSE(Key(k));
}

TEST_F(EditorEvents, TheMousePassesGrayedControlsWhileTheChannelsAreLinked) {
  plug.SetValue(Tamsor::kLink, 1.0);
  const double attack2 = ControlValue(11);
  Drag(kAttack2Knob, {-50});
  Click(kAttack2Text);
  Gui().OnMouseWheel(kAttack2Knob.x, kAttack2Knob.y, {}, 1.0f);
  EXPECT_EQ(plug.Take(), Events{});
  EXPECT_FALSE(Gui().IsEntryOpen());
  EXPECT_EQ(ControlValue(11), attack2);
  // RMS ch2 stays active.
  Drag(kRms2Knob, {-10});
  EXPECT_EQ(plug.Take().front(), "begin 13");

  plug.SetValue(Tamsor::kLink, 0.0);
  Drag(kAttack2Knob, {-50});
  EXPECT_EQ(plug.Take().front(), "begin 14");
  EXPECT_GT(ControlValue(11), attack2);
}

TEST_F(EditorEvents, ARightClickOpensTheMenuAndStartsNoEdit) {
  const double softness = ControlValue(6);
  Drag(kSoftness1Knob, {-40}, kRight);
  EXPECT_EQ(plug.Take(), (Events{"menu 9 787 79"}));
  EXPECT_EQ(ControlValue(6), softness);
  Click(kRms1Text, kRight);
  EXPECT_EQ(plug.Take(), (Events{"menu 4 272 129"}));
  EXPECT_FALSE(Gui().IsEntryOpen());
  Click({600, 20}, kRight);  // the background has no parameter
  EXPECT_EQ(plug.Take(), Events{});
}

// A plug-in without host notifications still edits.
TEST(EditorEventsWithoutHost, EditsStillHappen) {
  TamsorProbe plug;
  IGraphics& g = *plug.GetGUI();
  g.OnMouseDown(kMiddleSideSwitch.x, kMiddleSideSwitch.y, kLeft);
  g.OnMouseUp(kMiddleSideSwitch.x, kMiddleSideSwitch.y, kLeft);
  EXPECT_EQ(plug.GetParam(Tamsor::kMiddleSide)->Value(), 1.0);
  g.OnMouseDown(kSoftness1Knob.x, kSoftness1Knob.y, kRight);  // no menu to show: nothing happens
  g.OnMouseUp(kSoftness1Knob.x, kSoftness1Knob.y, kRight);
  EXPECT_EQ(plug.GetParam(Tamsor::kSoftness1)->Value(), -2.0);
}

}  // namespace
