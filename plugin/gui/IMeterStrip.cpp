/*
 * Turns the plug-in's meter values into bars with readings, static curves with a dot, and a
 * scrolling history. Each control's Animate first calls Advance on the shared feed, which takes
 * new values once per tick number whichever control comes first. Bars and curves then work out
 * their next picture, rounded to rows, text or half pixels, and call SetDirty only when it differs
 * from the stored one, which Draw paints. The history keeps no picture: it counts unchanged ticks
 * and reads the feed while drawing.
 */
#include "plugin/gui/IMeterStrip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plugin/IPlugBase.h"
#include "plugin/gui/IGraphics.h"

using namespace strip;

namespace {

const IColor kBarColors[kNumBars] = {{255, 120, 190, 235}, {255, 140, 214, 122}, {255, 255, 140, 20}};
const IColor kPeakColor{255, 245, 245, 245};
const IColor kReadoutColor{255, 220, 220, 220};
const IColor kDimmed{255, 90, 90, 90};
const IColor kTraceColors[2] = {{255, 255, 140, 20}, {255, 120, 190, 235}};
const IColor kThresholdColors[2] = {{150, 255, 140, 20}, {150, 120, 190, 235}};
const IColor kDotColor{255, 255, 255, 255};

IText ReadoutText() {
  IText t;
  t.font = "Verdana";
  t.size = 9;
  t.bold = true;
  t.color = kReadoutColor;
  t.align = IText::kAlignCenter;
  return t;
}

// Rows of a well filled for a fraction f of its height.
int Rows(double f) { return static_cast<int>(std::lround(std::clamp(f, 0.0, 1.0) * kWellHeight)); }

}  // namespace

IMeterFeed::IMeterFeed(IPlugBase* plug, const int enableParams[2], int linkParam)
    : mPlug(plug), mEnableParams{enableParams[0], enableParams[1]}, mLinkParam(linkParam) {
  for (int m = 0; m < kNumMeters; ++m) mShown[m] = mPeak[m] = mRaw.db[m];
  // The ring is full of zero reductions from the start, so History can read every slot before any
  // tick has arrived.
  for (auto& h : mHistory) h.assign(kHistoryLength, 0.0);
}

bool IMeterFeed::Enabled(int channel) const {
  const IParam* p = mPlug ? mPlug->GetParam(mEnableParams[channel]) : nullptr;
  // A parameter that cannot be found counts as enabled here, but as not linked in Linked.
  return !p || p->Bool();
}

bool IMeterFeed::Linked() const {
  const IParam* p = mPlug ? mPlug->GetParam(mLinkParam) : nullptr;
  return p && p->Bool();
}

void IMeterFeed::Advance(int tick) {
  // Several controls call this in the same tick; without the check the ballistics would fall and
  // the history scroll once per control. mTick starts at -1, so tick 0 is taken too.
  if (tick == mTick || !mPlug) return;
  mTick = tick;
  // Without new blocks the last values stand, and what is shown falls towards them.
  mPlug->TakeEditorMeters(mRaw);
  for (int m = 0; m < kNumMeters; ++m) {
    const double v = mRaw.db[m];
    // Rises show at once, falls are limited: from -10 dB with a new value of -30 the reading goes
    // to -10.8.
    mShown[m] = std::max(v, mShown[m] - kFallDbPerTick);
    // An equal value also restarts the hold. The count is not reset once it has run out, so from
    // the 39th lower tick on the peak falls every tick, but not below the shown value.
    if (v >= mPeak[m]) {
      mPeak[m] = v;
      mHeld[m] = 0;
    } else if (++mHeld[m] > kHoldTicks) {
      mPeak[m] = std::max(mShown[m], mPeak[m] - kFallDbPerTick);
    }
  }
  // Slot of the tick before; adding kHistoryLength keeps the remainder from going negative when
  // mHistoryEnd is 0.
  const int previous = (mHistoryEnd + kHistoryLength - 1) % kHistoryLength;
  mHistoryMoved = false;
  for (int c = 0; c < 2; ++c) {
    auto& h = mHistory[c];
    mHistoryMoved = mHistoryMoved || h[static_cast<size_t>(previous)] != mRaw.db[kReduction1 + c];
    h[static_cast<size_t>(mHistoryEnd)] = mRaw.db[kReduction1 + c];
  }
  mHistoryEnd = (mHistoryEnd + 1) % kHistoryLength;
}

// After Advance, mHistoryEnd points at the oldest value, the next to be overwritten, so age 0 is
// the oldest and kHistoryLength - 1 the newest.
double IMeterFeed::History(int channel, int age) const {
  return mHistory[channel][static_cast<size_t>((mHistoryEnd + age) % kHistoryLength)];
}

IMeterBarControl::IMeterBarControl(IPlugBase* plug, std::shared_ptr<IMeterFeed> feed, int channel, strip::Bar bar)
    : IControl(plug, BarControl(channel, bar)), mFeed(std::move(feed)), mChannel(channel), mBar(bar) {
  mText = ReadoutText();
  // Fills in rows and reading at once, so a Draw before the first Animate has a real picture.
  Update();
}

// Relies on channel 2's meter directly following channel 1's, and on the bar values indexing key,
// output and reduction in that order.
int IMeterBarControl::Meter() const {
  const int first[kNumBars] = {kDetector1, kOutput1, kReduction1};
  return first[mBar] + mChannel;
}

void IMeterBarControl::Animate() {
  mFeed->Advance(mGraphics ? mGraphics->Ticks() : 0);
  if (Update()) SetDirty();
}

bool IMeterBarControl::Update() {
  const bool shown = mBar == kKeyBar ? mFeed->DetectorShown(mChannel) : mBar == kOutputBar || mFeed->Enabled(mChannel);
  const int m = Meter();
  const bool reduction = mBar == kReductionBar;
  // Levels run from kLevelFloorDb (empty) to 0 dB (full), so a level halfway between fills half
  // the well; reductions run from 0 to kReductionRangeDb. Rows clamps whatever lies outside.
  auto rows = [&](double db) {
    return Rows(reduction ? db / kReductionRangeDb : (db - kLevelFloorDb) / -kLevelFloorDb);
  };
  const int filled = shown ? rows(mFeed->Shown(m)) : 0;
  const int peak = shown ? rows(mFeed->Peak(m)) : 0;
  char text[16] = "";
  // Reductions are held as positive dB and printed negative: 3.2 reads "-3.2". Those under 0.05
  // print as "0.0", which avoids "-0.0".
  if (shown) {
    const double v = mFeed->Shown(m);
    if (!reduction && v <= kMeterFloorDb)
      std::snprintf(text, sizeof text, "-inf");
    else
      std::snprintf(text, sizeof text, "%.1f", reduction ? (v >= 0.05 ? -v : 0.0) : v);
  }
  // The text is compared as well as the rows, because a reading can move by a tenth of a dB while
  // the bar stays on the same row.
  if (filled != mRows || peak != mPeakRow || shown != mShown || std::strcmp(text, mReading) != 0) {
    mRows = filled;
    mPeakRow = peak;
    mShown = shown;
    std::snprintf(mReading, sizeof mReading, "%s", text);
    return true;
  }
  return false;
}

void IMeterBarControl::Draw(IGraphics& g) {
  const IRECT well = BarWell(mChannel, mBar);
  if (!mShown) {
    g.FillIRect(kDimmed, {well.L + 6, well.B - 2, well.R - 6, well.B - 1});
    return;
  }
  const IColor& color = kBarColors[mBar];
  // Reductions hang from the top; levels rise from the bottom.
  if (mBar == kReductionBar) {
    g.FillIRect(color, {well.L + 2, well.T, well.R - 2, well.T + mRows});
    // The peak line is the last row a bar of that height would fill; a peak of 0 rows has no line.
    if (mPeakRow > 0) g.FillIRect(kPeakColor, {well.L + 2, well.T + mPeakRow - 1, well.R - 2, well.T + mPeakRow});
  } else {
    g.FillIRect(color, {well.L + 2, well.B - mRows, well.R - 2, well.B});
    if (mPeakRow > 0) g.FillIRect(kPeakColor, {well.L + 2, well.B - mPeakRow, well.R - 2, well.B - mPeakRow + 1});
  }
  g.DrawIText(mText, mReading, {mRECT.L, kReadoutTop, mRECT.R, kReadoutBottom});
}

ICurveControl::ICurveControl(IPlugBase* plug, std::shared_ptr<IMeterFeed> feed)
    : IControl(plug, kCurve), mFeed(std::move(feed)) {
  Compute(mTraces);
}

// Clamped to the range, so -kCurveRangeDb lands on the well's first column and 0 dB on its last.
float ICurveControl::Column(double db) {
  return static_cast<float>(kCurve.L + (std::clamp(db, -kCurveRangeDb, 0.0) + kCurveRangeDb) / kCurveRangeDb *
                                           (kCurve.W() - 1));
}

float ICurveControl::Row(double db) {
  // Below the range the trace leaves the well at its bottom edge.
  return static_cast<float>(kCurve.T + (kCurve.H() - 1) -
                            (std::clamp(db, -kCurveRangeDb - 2.0, 0.0) + kCurveRangeDb) / kCurveRangeDb *
                                (kCurve.H() - 1));
}

void ICurveControl::Compute(Trace (&traces)[2]) const {
  const bool linked = mFeed->Linked();
  for (int c = 0; c < 2; ++c) {
    Trace& t = traces[c];
    // Linked, channel 1's expander acts for both.
    t.drawn = linked ? c == 0 && (mFeed->Enabled(0) || mFeed->Enabled(1)) : mFeed->Enabled(c);
    t.rows.clear();
    t.dot = false;
    if (!t.drawn) continue;
    IPlugBase* plug = mFeed->Plug();
    for (int x = 0; x < kCurve.W(); ++x) {
      const double in = -kCurveRangeDb + kCurveRangeDb * x / (kCurve.W() - 1);
      // StaticGain is given a power and its result is read as an amplitude factor: an input of -20
      // dB is passed as 0.01, and a gain of 0.5 puts the output near -26 dB. A gain of 0 becomes
      // minus infinity, which Row clamps to just below the well.
      const double gain = plug->StaticGain(c, std::pow(10.0, in / 10.0));
      const double out = gain > 0 ? in + 20.0 * std::log10(gain) : -HUGE_VAL;
      // Rounding to half pixels lets Animate ignore differences too small to see: 10.3 becomes
      // 10.5.
      t.rows.push_back(std::round(Row(out) * 2.0f) / 2.0f);
    }
    t.threshold = std::round(Column(plug->ThresholdDb(c)));
    const double level = mFeed->Level(c);
    if (mFeed->DetectorShown(c) && level > -kCurveRangeDb) {
      const double gain = plug->StaticGain(c, std::pow(10.0, level / 10.0));
      t.dot = true;
      t.dotX = std::round(Column(level));
      t.dotY = std::round(Row(gain > 0 ? level + 20.0 * std::log10(gain) : -HUGE_VAL));
    }
  }
}

void ICurveControl::Animate() {
  mFeed->Advance(mGraphics ? mGraphics->Ticks() : 0);
  // Starts from defaults each time: Compute leaves the threshold of an undrawn channel untouched,
  // so it compares equal from tick to tick.
  Trace now[2];
  Compute(now);
  bool changed = false;
  for (int c = 0; c < 2; ++c) {
    const Trace &a = now[c], &b = mTraces[c];
    changed = changed || a.drawn != b.drawn || a.rows != b.rows || a.threshold != b.threshold || a.dot != b.dot ||
              (a.dot && (a.dotX != b.dotX || a.dotY != b.dotY));
  }
  if (!changed) return;
  for (int c = 0; c < 2; ++c) mTraces[c] = std::move(now[c]);
  SetDirty();
}

bool ICurveControl::Dot(int channel, float& x, float& y) const {
  const Trace& t = mTraces[channel];
  x = t.dotX, y = t.dotY;
  return t.dot;
}

void ICurveControl::Draw(IGraphics& g) {
  g.PushClip(mRECT);
  std::vector<IPoint> points;
  // Channel 2 goes first so that channel 1's curve lies on top; the dots follow after both curves.
  for (int c = 1; c >= 0; --c) {
    const Trace& t = mTraces[c];
    if (!t.drawn) continue;
    const int x = static_cast<int>(t.threshold);
    g.FillIRect(kThresholdColors[c], {x, kCurve.T, x + 1, kCurve.B});
    points.clear();
    for (size_t i = 0; i < t.rows.size(); ++i) points.push_back({static_cast<float>(kCurve.L + i), t.rows[i]});
    g.DrawPolyline(kTraceColors[c], points.data(), static_cast<int>(points.size()), 1.5f);
  }
  for (int c = 0; c < 2; ++c)
    if (mTraces[c].dot) g.FillCircle(kDotColor, mTraces[c].dotX, mTraces[c].dotY, 3.5f);
  g.PopClip();
}

IHistoryControl::IHistoryControl(IPlugBase* plug, std::shared_ptr<IMeterFeed> feed)
    : IControl(plug, kHistory), mFeed(std::move(feed)) {
  // Bit 1 stands for channel 1, bit 2 for channel 2, and 4 for linked; both channels unlinked give
  // 3. The number serves only to notice a change.
  mTraces = mFeed->Linked() ? 4 : (mFeed->Enabled(0) ? 1 : 0) | (mFeed->Enabled(1) ? 2 : 0);
}

void IHistoryControl::Animate() {
  mFeed->Advance(mGraphics ? mGraphics->Ticks() : 0);
  // Each tick moves the history on, which changes nothing once every value in it is the same.
  mUniformTicks = mFeed->HistoryMoved() ? 0 : std::min(mUniformTicks + 1, IMeterFeed::kHistoryLength);
  const int traces = mFeed->Linked() ? 4 : (mFeed->Enabled(0) ? 1 : 0) | (mFeed->Enabled(1) ? 2 : 0);
  // Once no tick has changed for the whole window, scrolling looks the same and redrawing stops,
  // unless the set of drawn channels changes.
  if (mUniformTicks < IMeterFeed::kHistoryLength || traces != mTraces) SetDirty();
  mTraces = traces;
}

void IHistoryControl::Draw(IGraphics& g) {
  g.PushClip(mRECT);
  const bool linked = mFeed->Linked();
  // Linked, only channel 1's line is drawn, whatever the enable switches say.
  for (int c = linked ? 0 : 1; c >= 0; --c) {
    if (!mFeed->Enabled(c) && !linked) continue;
    mPoints.clear();
    for (int age = 0; age < IMeterFeed::kHistoryLength; ++age) {
      const double db = std::clamp(mFeed->History(c, age), 0.0, kReductionRangeDb);
      // The newest value sits in the last column and each older one kHistoryStep further left. No
      // reduction lies one row below the top, the full range one row above the bottom row.
      mPoints.push_back({static_cast<float>(kHistory.R - 1 - (IMeterFeed::kHistoryLength - 1 - age) * kHistoryStep),
                         static_cast<float>(kHistory.T + 1 + db / kReductionRangeDb * (kHistory.H() - 3))});
    }
    g.DrawPolyline(kTraceColors[c], mPoints.data(), static_cast<int>(mPoints.size()), 1.5f);
  }
  g.PopClip();
}
