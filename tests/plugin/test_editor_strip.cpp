// The meter strip below the panel, drawn off-screen from meter values published as the audio thread does: bars at
// the heights their readings give, with their fall-off and peaks; the curve of the settings with the dot where the
// level puts it; the history; and a panel that no meter ever touches.
#include <gtest/gtest.h>

#include <cmath>

#include "EditorTestKit.h"
#include "plugin/gui/IMeterStrip.h"
#include "plugin/gui/MeterStripLayout.h"

namespace {

using namespace strip;

constexpr uint32_t kKeyColour = 0xFF78BEEB, kReductionColour = 0xFFFF8C14, kPeakColour = 0xFFF5F5F5;
constexpr uint32_t kDotColour = 0xFFFFFFFF;
constexpr int kFirstBar = 26, kCurveControl = 32, kHistoryControl = 33;

struct Strip {
  RecordingTamsor plug;

  // One block as the processing would publish it, at these dB values on both channels.
  void Publish(double reductionDb, double detectorDb, double outputDb) {
    MeterBlock b;
    for (int c = 0; c < 2; ++c) {
      b.gain[c] = std::pow(10.0, -reductionDb / 20.0);
      b.power[c] = std::pow(10.0, detectorDb / 10.0);
      b.peak[c] = std::pow(10.0, outputDb / 20.0);
    }
    plug.GetMeters().Publish(b);
  }
  // One tick of the editor's timer; the rectangles it changed.
  std::vector<IRECT> Tick() {
    std::vector<IRECT> changed;
    plug.Gui().Draw(changed);
    return changed;
  }
  IMeterBarControl& Bar(int channel, strip::Bar bar) {
    return dynamic_cast<IMeterBarControl&>(*plug.Gui().GetControl(kFirstBar + channel * kNumBars + bar));
  }
  ICurveControl& Curve() { return dynamic_cast<ICurveControl&>(*plug.Gui().GetControl(kCurveControl)); }
  Pixels Screen() { return ReadAll(plug.Gui().Surface()); }
  // Rows of a bar's well, at its middle column, in the colour.
  int Rows(int channel, strip::Bar bar, uint32_t colour) {
    const Pixels p = Screen();
    const IRECT w = BarWell(channel, bar);
    int n = 0;
    for (int y = w.T; y < w.B; ++y) n += p.At((w.L + w.R) / 2, y) == colour;
    return n;
  }
};

TEST(EditorStrip, BarsStandAtTheirReadings) {
  const struct {
    double reduction, detector, output;
    int reductionRows, keyRows;
  } cases[] = {
      {20, -30, -6, 64, 64},   // half of the 40 dB reduction scale; half of the 60 dB level scale
      {10, -15, 0, 32, 96},
      {40, -60, -60, 128, 0},  // each at its scale's end
      {80, 0, 12, 128, 128},   // beyond the scales: held at their ends
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.reduction << " dB reduction, " << k.detector << " dB key");
    Strip s;
    s.Publish(k.reduction, k.detector, k.output);
    s.Tick();
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(s.Bar(c, kReductionBar).FilledRows(), k.reductionRows);
      EXPECT_EQ(s.Bar(c, kKeyBar).FilledRows(), k.keyRows);
      // On screen: the bar's colour, its last row under the peak line.
      EXPECT_EQ(s.Rows(c, kReductionBar, kReductionColour), std::max(k.reductionRows - 1, 0));
      EXPECT_EQ(s.Rows(c, kKeyBar, kKeyColour), std::max(k.keyRows - 1, 0));
      EXPECT_EQ(s.Rows(c, kKeyBar, kPeakColour), k.keyRows > 0 ? 1 : 0);
    }
  }
}

TEST(EditorStrip, LevelsFallSlowlyAndTheirPeaksHold) {
  Strip s;
  s.Publish(30, -6, -6);
  s.Tick();
  const int loud = s.Bar(0, kKeyBar).FilledRows();
  for (int t = 0; t < 10; ++t) {
    s.Publish(0, -60, -60);
    s.Tick();
  }
  // Ten ticks of 0.8 dB: 8 dB lower, the peak still where it was.
  const double perRow = 60.0 / kWellHeight;
  EXPECT_NEAR(s.Bar(0, kKeyBar).FilledRows(), loud - 8.0 / perRow, 1);
  EXPECT_EQ(s.Bar(0, kKeyBar).PeakRow(), loud);
  EXPECT_NEAR(s.Bar(0, kReductionBar).FilledRows(), (30.0 - 8.0) / 40.0 * kWellHeight, 1);
  for (int t = 0; t < IMeterFeed::kHoldTicks + 80; ++t) {
    s.Publish(0, -60, -60);
    s.Tick();
  }
  EXPECT_EQ(s.Bar(0, kKeyBar).FilledRows(), 0);
  EXPECT_EQ(s.Bar(0, kKeyBar).PeakRow(), 0);
}

TEST(EditorStrip, DisabledAndLinkedChannelsShowNoDetector) {
  Strip s;
  s.plug.SetValue(Tamsor::kEnable2, 0.0);
  s.Publish(20, -30, -6);
  s.Tick();
  EXPECT_GT(s.Bar(0, kKeyBar).FilledRows(), 0);
  EXPECT_EQ(s.Bar(1, kKeyBar).FilledRows(), 0);
  EXPECT_EQ(s.Bar(1, kReductionBar).FilledRows(), 0);
  EXPECT_GT(s.Bar(1, kOutputBar).FilledRows(), 0) << "a disabled channel still has an output";
  s.plug.SetValue(Tamsor::kEnable2, 1.0);
  s.plug.SetValue(Tamsor::kLink, 1.0);
  s.Tick();
  EXPECT_GT(s.Bar(0, kKeyBar).FilledRows(), 0);
  EXPECT_EQ(s.Bar(1, kKeyBar).FilledRows(), 0);
  EXPECT_GT(s.Bar(1, kReductionBar).FilledRows(), 0);
}

TEST(EditorStrip, TheCurveFollowsTheSettingsAndTheDotTheLevel) {
  Strip s;
  s.plug.SetValue(Tamsor::kThreshold1, -30.0);
  s.plug.SetValue(Tamsor::kRatio1, 2.0);
  s.plug.SetValue(Tamsor::kSoftness1, -4.0);
  s.plug.SetValue(Tamsor::kEnable2, 0.0);
  s.Publish(0, -40, -40);
  s.Tick();
  // 10 dB below a hard-kneed threshold at ratio 2: out 10 dB lower still.
  float x = 0, y = 0;
  ASSERT_TRUE(s.Curve().Dot(0, x, y));
  EXPECT_EQ(x, std::round(ICurveControl::Column(-40.0)));
  EXPECT_NEAR(y, ICurveControl::Row(-50.0), 1.0);
  EXPECT_FALSE(s.Curve().Dot(1, x, y)) << "a disabled channel has no dot";
  const Pixels p = s.Screen();
  EXPECT_EQ(p.At(static_cast<int>(ICurveControl::Column(-40.0)), static_cast<int>(ICurveControl::Row(-50.0))),
            kDotColour);
  // Above the threshold the curve runs on the diagonal, below it twice as steep.
  auto traced = [&](double in, double out) {
    const int cx = static_cast<int>(std::round(ICurveControl::Column(in)));
    const int cy = static_cast<int>(std::round(ICurveControl::Row(out)));
    for (int dy = -1; dy <= 1; ++dy)
      if ((p.At(cx, cy + dy) & 0xFFFFFF) == 0xFF8C14 || (p.At(cx, cy + dy) >> 16 & 0xFF) > 200) return true;
    return false;
  };
  EXPECT_TRUE(traced(-10, -10));
  EXPECT_TRUE(traced(-45, -60));
  EXPECT_FALSE(traced(-45, -45));

  // A new ratio redraws the curve, and only the curve among the strip's parts.
  s.plug.SetValue(Tamsor::kRatio1, 4.0);
  const std::vector<IRECT> changed = s.Tick();
  EXPECT_EQ(changed, (std::vector<IRECT>{kCurve}));
  ASSERT_TRUE(s.Curve().Dot(0, x, y));
  EXPECT_NEAR(y, ICurveControl::Row(-70.0), 1.0);
}

TEST(EditorStrip, OnlyWhatChangedIsRedrawnAndThePanelStaysAsItWas) {
  Strip s;
  std::vector<IRECT> all;
  s.plug.Gui().Draw(all, true);
  const Pixels before = s.Screen();
  EXPECT_TRUE(s.Tick().empty()) << "at rest nothing moves";
  s.Publish(12, -20, -3);
  const std::vector<IRECT> changed = s.Tick();
  for (const IRECT& r : changed) EXPECT_GE(r.T, kTop) << "the strip only";
  EXPECT_FALSE(changed.empty());
  // The reductions' history moves on every tick while it has anything to show.
  s.Publish(12, -20, -3);
  const std::vector<IRECT> next = s.Tick();
  EXPECT_NE(std::find(next.begin(), next.end(), kHistory), next.end());
  EXPECT_EQ(std::find(next.begin(), next.end(), kCurve), next.end()) << "the dot stayed where it was";
  const Pixels after = s.Screen();
  EXPECT_EQ(Crop(after, {0, 0, 1261, kPanelHeight}).px, Crop(before, {0, 0, 1261, kPanelHeight}).px);
  // Incremental drawing ends where a whole drawing of the same state would.
  std::vector<IRECT> whole;
  s.plug.Gui().Draw(whole, true);
  EXPECT_EQ(s.Screen().px, after.px);
}

}  // namespace
