// The strip's row of controls for range, hold, the side-chain filters, listen and lookahead: placed in the row,
// moved and labelled by the host's values, edited by drags, clicks and typed entry, grayed while linked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EditorTestKit.h"
#include "plugin/gui/IKnobMultiControlText.h"
#include "plugin/gui/MeterStripLayout.h"

namespace {

using Events = std::vector<std::string>;

constexpr int kFirstRowControl = 34;  // after the panel's 25 and the strip's 9
const int kRowParams[] = {Tamsor::kRange1, Tamsor::kHold1, Tamsor::kHighPass1, Tamsor::kLowPass1,
                          Tamsor::kRange2, Tamsor::kHold2, Tamsor::kHighPass2, Tamsor::kLowPass2,
                          Tamsor::kListen, Tamsor::kLookahead};
constexpr int kNumRow = static_cast<int>(std::size(kRowParams));
const IMouseMod kLeft{true, false, false, false, false};

class EditorRow : public ::testing::Test {
 protected:
  IControl* Control(int param) {
    for (int i = kFirstRowControl; i < plug.Gui().NControls(); ++i)
      if (plug.Gui().GetControl(i)->ParamIdx() == param) return plug.Gui().GetControl(i);
    return nullptr;
  }
  IKnobMultiControlText& Knob(int param) { return dynamic_cast<IKnobMultiControlText&>(*Control(param)); }
  std::vector<IRECT> Draw(bool all = false) {
    std::vector<IRECT> changed;
    plug.Gui().Draw(changed, all);
    return changed;
  }
  // As a host reports a value: the parameter set and its hook run, the control told.
  void FromHost(int param, double v) {
    plug.SetValue(param, v);
    plug.Gui().SetParameterFromPlug(param, plug.GetParam(param)->GetNormalized());
  }
  // Frame k of the row knob over the strip's picture where the knob's image sits, at `weight`.
  Pixels Expected(IKnobMultiControlText& k, int frame, double weight = 1.0) {
    const IRECT r = Offset(k.ImageRect(), 0, -strip::kTop);
    return Over(Frame(rowKnob, frame, 20), Crop(stripImage, r), weight);
  }
  Pixels Screen(IRECT r) { return Read(plug.Gui().Surface(), r); }
  void Press(IRECT r, int dy) {
    const int x = r.L + std::min(15, r.W() / 2), y = r.T + std::min(15, r.H() / 2);  // on the image
    plug.Gui().OnMouseDown(x, y, kLeft);
    if (dy) plug.Gui().OnMouseDrag(x, y + dy, kLeft);
    plug.Gui().OnMouseUp(x, y + dy, kLeft);
  }

  RecordingTamsor plug;
  const Pixels stripImage = ReferenceImage("resources/img/strip.png");
  const Pixels rowKnob = ReferenceImage("resources/img/uni-row.png");
};

TEST_F(EditorRow, EachLaterParameterHasItsControlInTheRowOfTheStrip) {
  IGraphics& g = plug.Gui();
  ASSERT_EQ(g.NControls(), kFirstRowControl + kNumRow);
  for (int i = 0; i < kNumRow; ++i) {
    SCOPED_TRACE(kRowParams[i]);
    IControl* c = g.GetControl(kFirstRowControl + i);
    EXPECT_EQ(c->ParamIdx(), kRowParams[i]);
    const IRECT r = c->GetRECT();
    EXPECT_TRUE(r.Intersect(strip::kControlsRow) == r) << "inside the row";
    for (int j = 0; j < i; ++j) EXPECT_FALSE(r.Intersects(g.GetControl(kFirstRowControl + j)->GetRECT())) << j;
    EXPECT_EQ(c->GetValue(), plug.GetParam(kRowParams[i])->GetNormalized());
    EXPECT_EQ(c->GetDefault(), c->GetValue());
    if (kRowParams[i] == Tamsor::kListen) {
      EXPECT_EQ(typeid(*c), typeid(ISwitchControl));
      continue;
    }
    auto* k = dynamic_cast<IKnobMultiControlText*>(c);
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(k->IsTextEntryAllowed());
    EXPECT_EQ(k->GetBitmap().id, 106);
    EXPECT_EQ(k->GetBitmap().N, 20);
    EXPECT_TRUE(k->ImageRect() == (IRECT{r.L, r.T, r.L + 30, r.T + 30}));
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(plug.channel2LaterControls[i], Control(Tamsor::kRange2 + i)) << i;
}

TEST_F(EditorRow, ValueTextsCarryUnitsAndTheOffEnds) {
  const struct {
    int param;
    double value;
    const char* text;
  } cases[] = {
      {Tamsor::kRange1, 100.0, "no limit"}, {Tamsor::kRange1, 99.0, "99.0 dB"}, {Tamsor::kRange2, 12.0, "12.0 dB"},
      {Tamsor::kHold1, 0.0, "0.0 ms"},      {Tamsor::kHold2, 250.0, "250.0 ms"},
      {Tamsor::kHighPass1, 0.0, "off"},     {Tamsor::kHighPass1, 0.6, "off"},   {Tamsor::kHighPass2, 80.0, "80 Hz"},
      {Tamsor::kLowPass1, 20000.0, "off"},  {Tamsor::kLowPass2, 8000.0, "8000 Hz"},
      {Tamsor::kLookahead, 0.0, "0.00 ms"}, {Tamsor::kLookahead, 5.0, "5.00 ms"},
  };
  for (const auto& k : cases) {
    FromHost(k.param, k.value);
    EXPECT_EQ(Knob(k.param).ValueText(), k.text) << k.param << " at " << k.value;
  }
}

// A host's value moves the knob and its text and redraws that control alone, leaving the panel as it was.
TEST_F(EditorRow, AHostValueMovesTheKnobAndItsText) {
  Draw(true);
  IKnobMultiControlText& hp = Knob(Tamsor::kHighPass2);
  EXPECT_LE(MaxChannelDifference(Screen(hp.ImageRect()), Expected(hp, 1)), 1);
  const Pixels panel = Screen({0, 0, 1261, strip::kTop}), text = Screen(hp.TextRect());
  FromHost(Tamsor::kHighPass2, 5000.0);
  EXPECT_EQ(Draw(), (std::vector<IRECT>{hp.GetRECT()}));
  EXPECT_LE(MaxChannelDifference(Screen(hp.ImageRect()), Expected(hp, 20)), 1);
  EXPECT_GT(MaxChannelDifference(Screen(hp.ImageRect()), Expected(hp, 19)), 16);
  EXPECT_NE(Screen(hp.TextRect()).px, text.px);
  EXPECT_EQ(Screen({0, 0, 1261, strip::kTop}).px, panel.px);
  // Incremental drawing ends where a whole drawing of the same state would.
  const Pixels after = ReadAll(plug.Gui().Surface());
  Draw(true);
  EXPECT_EQ(ReadAll(plug.Gui().Surface()).px, after.px);
}

TEST_F(EditorRow, DragsClicksAndTypedEntryEditTheParameters) {
  // Up by a quarter of the travel (four heights of 50 rows for all of it).
  Press(Knob(Tamsor::kHold1).GetRECT(), -50);
  EXPECT_NEAR(Knob(Tamsor::kHold1).GetValue(), 0.25, 1e-12);
  const double hold = plug.GetParam(Tamsor::kHold1)->Value();
  EXPECT_GT(hold, 0.0);
  EXPECT_NEAR(static_cast<double>(plug.holdFilter1.get_hold()), hold * 44.1, 1.0);  // ParameterChanged ran
  Events events = plug.Take();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "begin " + std::to_string(Tamsor::kHold1));
  EXPECT_EQ(events.back(), "end " + std::to_string(Tamsor::kHold1));

  Press(Control(Tamsor::kListen)->GetRECT(), 0);
  EXPECT_EQ(plug.GetParam(Tamsor::kListen)->Value(), 1.0);
  const std::string listen = std::to_string(Tamsor::kListen);
  EXPECT_EQ(plug.Take(), (Events{"begin " + listen, "perform " + listen + " 1", "end " + listen}));

  // Typed: the field opens on the value without its unit; the typed number is the value.
  IKnobMultiControlText& hp = Knob(Tamsor::kHighPass1);
  plug.Gui().OnMouseDown(hp.TextRect().L + 40, hp.TextRect().T + 10, kLeft);
  plug.Gui().OnMouseUp(hp.TextRect().L + 40, hp.TextRect().T + 10, kLeft);
  ASSERT_TRUE(plug.Gui().IsEntryOpen());
  EXPECT_EQ(plug.Gui().EntryText(), "0");
  for (char32_t ch : std::u32string(U"120")) plug.Gui().OnKey({IKeyPress::kChar, ch});
  plug.Gui().OnKey({IKeyPress::kReturn, 0});
  EXPECT_EQ(plug.GetParam(Tamsor::kHighPass1)->Value(), 120.0);
  EXPECT_EQ(plug.highPassFilter1.get_cutoff(), 120.0);
  EXPECT_EQ(hp.ValueText(), "120 Hz");
}

TEST_F(EditorRow, ChannelTwosControlsGrayWhileLinkedAndLetTheMousePass) {
  Draw(true);
  plug.SetValue(Tamsor::kLink, 1.0);
  for (int p : kRowParams) {
    const bool channel2 = p >= Tamsor::kRange2 && p <= Tamsor::kLowPass2;
    EXPECT_EQ(Control(p)->IsGrayed(), channel2) << p;
  }
  Draw();
  IKnobMultiControlText& range2 = Knob(Tamsor::kRange2);
  const int frame = FrameForValue(range2.GetValue(), 20);
  EXPECT_LE(MaxChannelDifference(Screen(range2.ImageRect()), Expected(range2, frame, 0.25)), 2);
  Press(range2.GetRECT(), 30);
  EXPECT_EQ(plug.Take(), Events{});
  EXPECT_EQ(plug.GetParam(Tamsor::kRange2)->Value(), 100.0);

  plug.SetValue(Tamsor::kLink, 0.0);
  for (int p : kRowParams) EXPECT_FALSE(Control(p)->IsGrayed()) << p;
  Draw();
  EXPECT_LE(MaxChannelDifference(Screen(range2.ImageRect()), Expected(range2, frame)), 1);
  Press(range2.GetRECT(), 30);
  EXPECT_LT(plug.GetParam(Tamsor::kRange2)->Value(), 100.0);
}

}  // namespace
