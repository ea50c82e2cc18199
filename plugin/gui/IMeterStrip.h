// The meter strip's controls: per channel a key, an output and a reduction bar, the static curves with the
// signal's dot, and a scrolling history of the reductions. They read the plug-in's meters through one shared
// IMeterFeed, once per redraw tick, and mark themselves only when their picture changes.
//
// Threads: the editor's only. The feed reads the meters lock-free (IPlugBase::TakeEditorMeters) and the
// parameters' atomic values; the curves come from IPlugBase::StaticGain.
#pragma once

#include <memory>
#include <vector>

#include "plugin/Meters.h"
#include "plugin/gui/IControl.h"
#include "plugin/gui/MeterStripLayout.h"

// The meters as the strip shows them: per tick, the values measured since the last tick with the ballistics
// applied: every reading falls by at most kFallDbPerTick, and each keeps a peak for kHoldTicks.
class IMeterFeed {
 public:
  static constexpr double kFallDbPerTick = 0.8;  // 20 dB a second at 25 ticks
  static constexpr int kHoldTicks = 38;          // 1.5 s
  static constexpr int kHistoryLength = strip::kHistory.W() / strip::kHistoryStep + 1;

  // enableParams: the channels' enable switches; linkParam: the link switch.
  IMeterFeed(IPlugBase* plug, const int enableParams[2], int linkParam);

  // Takes this tick's values the first time it is called for tick `tick`.
  void Advance(int tick);

  // What a meter shows (dB), and its held peak.
  double Shown(int meter) const { return mShown[meter]; }
  double Peak(int meter) const { return mPeak[meter]; }
  // The newest detector level (dB), without ballistics: where the curve's dot sits.
  double Level(int channel) const { return mRaw.db[kDetector1 + channel]; }
  bool Enabled(int channel) const;
  bool Linked() const;
  // A disabled channel has no detector, nor has channel 2 while linked.
  bool DetectorShown(int channel) const { return Enabled(channel) && !(channel == 1 && Linked()); }
  // Reductions of the last kHistoryLength ticks, oldest first.
  double History(int channel, int age) const;
  // Whether the newest tick's reductions differ from the tick's before.
  bool HistoryMoved() const { return mHistoryMoved; }
  IPlugBase* Plug() const { return mPlug; }

 private:
  IPlugBase* mPlug;
  int mEnableParams[2];
  int mLinkParam;
  int mTick = -1;
  MeterValues mRaw;
  double mShown[kNumMeters];
  double mPeak[kNumMeters];
  int mHeld[kNumMeters] = {};
  std::vector<double> mHistory[2];
  int mHistoryEnd = 0;  // where the next tick's value goes
  bool mHistoryMoved = false;
};

// One bar with its peak line and, under it, its reading.
class IMeterBarControl : public IControl {
 public:
  IMeterBarControl(IPlugBase* plug, std::shared_ptr<IMeterFeed> feed, int channel, strip::Bar bar);
  void Animate() override;
  void Draw(IGraphics& g) override;

  // The bar's filled rows from the well's top (reductions) or bottom (levels), and the peak's row.
  int FilledRows() const { return mRows; }
  int PeakRow() const { return mPeakRow; }

 private:
  int Meter() const;
  // True when the picture changed.
  bool Update();
  std::shared_ptr<IMeterFeed> mFeed;
  int mChannel;
  strip::Bar mBar;
  int mRows = -1, mPeakRow = -1;
  bool mShown = true;
  char mReading[16] = "";
};

// Output level against input level at the current settings, each enabled channel (one while linked), with
// its threshold and the signal's dot.
class ICurveControl : public IControl {
 public:
  ICurveControl(IPlugBase* plug, std::shared_ptr<IMeterFeed> feed);
  void Animate() override;
  void Draw(IGraphics& g) override;

  // Pixel of a level on either axis: columns from the left, rows from the top.
  static float Column(double db);
  static float Row(double db);
  // Where channel c's dot is drawn; false when it has none.
  bool Dot(int channel, float& x, float& y) const;

 private:
  struct Trace {
    bool drawn = false;
    std::vector<float> rows;  // one per column
    float threshold = 0, dotX = 0, dotY = 0;
    bool dot = false;
  };
  void Compute(Trace (&traces)[2]) const;
  std::shared_ptr<IMeterFeed> mFeed;
  Trace mTraces[2];
};

// The reductions of the last seconds, newest at the right.
class IHistoryControl : public IControl {
 public:
  IHistoryControl(IPlugBase* plug, std::shared_ptr<IMeterFeed> feed);
  void Animate() override;
  void Draw(IGraphics& g) override;

 private:
  std::shared_ptr<IMeterFeed> mFeed;
  std::vector<IPoint> mPoints;
  int mUniformTicks = IMeterFeed::kHistoryLength;  // how long every value in the window has been the same
  int mTraces = -1;                                // which channels are drawn
};
