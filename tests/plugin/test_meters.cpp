// The meters against known signals: steady sines through the static curve, keys, silence, disabled channels,
// linking and the host's bypass; and a reader that falls behind.
#include <gtest/gtest.h>

#include <cmath>

#include "TamsorTestKit.h"

namespace {

constexpr double kRate = 44100.0;

// A sine of `db` dB peak at 1 kHz; its mean square is 3 dB lower.
std::vector<double> Sine(double db, int frames) {
  std::vector<double> x(static_cast<size_t>(frames));
  const double a = std::pow(10.0, db / 20.0);
  for (int t = 0; t < frames; ++t) x[static_cast<size_t>(t)] = a * std::sin(2.0 * M_PI * 1000.0 * t / kRate);
  return x;
}

// The expander's curve in dB of gain at a steady power `levelDb` (color 0), written out from its formula.
double CurveGainDb(double levelDb, double thresholdDb, double ratio, double softnessExponent) {
  const double below = thresholdDb - levelDb;  // L
  const double knee = std::sqrt(below * below + std::pow(10.0, softnessExponent));
  return 20.0 * ((knee + below) / -40.0) * (ratio - 1.0);
}

struct Fixture {
  TamsorProbe plug;
  Signal sig;
  MeterReader reader;

  explicit Fixture(const Settings& s, int frames = 44100) {
    Apply(plug, s);
    sig = MakeSignal(frames, 1);
  }
  // Runs the whole signal in 64-frame blocks and answers what its last quarter read.
  MeterValues Run() {
    const int settle = sig.frames * 3 / 4;
    Signal head = sig, tail = sig;
    head.frames = settle;
    RunBlocks(plug, head, {64});
    for (int c = 0; c < 4; ++c) tail.in[c].erase(tail.in[c].begin(), tail.in[c].begin() + settle);
    for (int c = 0; c < 2; ++c) tail.out[c].erase(tail.out[c].begin(), tail.out[c].begin() + settle);
    tail.frames = sig.frames - settle;
    reader.Skip(plug.GetMeters());
    RunBlocks(plug, tail, {64});
    MeterValues v;
    EXPECT_TRUE(reader.Take(plug.GetMeters(), v));
    return v;
  }
};

Settings Plain() {
  Settings s;
  for (ChannelSettings& c : s.ch) c = {10, 10, 10, 0, 2, -2, 0, 0.1, 0};
  s.dryWet = 1.0;
  return s;
}

TEST(TamsorMeters, SteadySinesReadTheStaticCurveAndTheirOwnLevel) {
  // Levels close enough to the threshold for the gain table's steps to stay far below 0.1 dB.
  const struct {
    double sineDb, thresholdDb, ratio, softness;
  } cases[] = {{-20, -14, 2, -2}, {-12, -6, 3, -1}, {-30, -24, 1.5, 0}, {-10, -10, 2, -4}, {-6, -12, 4, -2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.sineDb << " dB into " << k.thresholdDb << " dB, ratio " << k.ratio);
    Settings s = Plain();
    for (ChannelSettings& c : s.ch) c.threshold = k.thresholdDb, c.ratio = k.ratio, c.softness = k.softness;
    Fixture f(s);
    f.sig.in[0] = Sine(k.sineDb, f.sig.frames);
    f.sig.in[1] = Sine(k.sineDb - 6.0, f.sig.frames);
    const MeterValues v = f.Run();
    for (int c = 0; c < 2; ++c) {
      const double power = k.sineDb - 6.0 * c - 10.0 * std::log10(2.0);
      EXPECT_NEAR(v.db[kDetector1 + c], power, 0.1) << "channel " << c + 1;
      EXPECT_NEAR(v.db[kReduction1 + c], -CurveGainDb(power, k.thresholdDb, k.ratio, k.softness), 0.1)
          << "channel " << c + 1;
      EXPECT_TRUE(v.DetectorShown(c));
    }
    // The output is the input times the gain: its peak is the sine's peak less the reduction.
    EXPECT_NEAR(v.db[kOutput1], k.sineDb - v.db[kReduction1], 0.1);
  }
}

TEST(TamsorMeters, TheKeyLevelFollowsTheKeyAndASilentKeyReadsSilence) {
  Settings s = Plain();
  s.sidechain = true;
  for (ChannelSettings& c : s.ch) c.threshold = -20;
  Fixture f(s);
  f.plug.InChannels()[2].connected = true;
  f.plug.InChannels()[3].connected = true;
  f.sig.in[0] = Sine(-3, f.sig.frames);
  f.sig.in[1] = Sine(-3, f.sig.frames);
  f.sig.in[2] = Sine(-24, f.sig.frames);
  f.sig.in[3].assign(f.sig.in[3].size(), 0.0);  // connected, fed silence, as some hosts do
  const MeterValues v = f.Run();
  EXPECT_NEAR(v.db[kDetector1], -24 - 10 * std::log10(2.0), 0.1);
  EXPECT_NEAR(v.db[kReduction1], -CurveGainDb(-24 - 10 * std::log10(2.0), -20, 2, -2), 0.1);
  // Silence closes the expander completely: the reduction reads the meter's end, the key reads silence.
  EXPECT_EQ(v.db[kDetector2], kMeterFloorDb);
  EXPECT_EQ(v.db[kReduction2], kMeterRows[kReduction2].max);
}

TEST(TamsorMeters, WhatRunsNoExpanderReducesNothing) {
  const struct {
    const char* what;
    bool enable1, enable2, link, middleSide;
  } cases[] = {
      {"channel 1 disabled", false, true, false, false},
      {"channel 2 disabled, middle/side", true, false, false, true},
      {"both disabled, linked", false, false, true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Settings s = Plain();
    s.enable1 = k.enable1, s.enable2 = k.enable2, s.link = k.link, s.middleSide = k.middleSide;
    for (ChannelSettings& c : s.ch) c.threshold = -10;
    Fixture f(s, 8192);
    for (int c = 0; c < 2; ++c) f.sig.in[c] = Sine(-30, f.sig.frames);  // well below the threshold
    const MeterValues v = f.Run();
    const bool enabled[2] = {k.enable1, k.enable2};
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(v.Expanding(c), enabled[c]) << c;
      if (enabled[c]) {
        EXPECT_GT(v.db[kReduction1 + c], 10.0) << c;
      } else {
        EXPECT_EQ(v.db[kReduction1 + c], 0.0) << c;
        EXPECT_FALSE(v.DetectorShown(c)) << c;
      }
    }
  }
}

TEST(TamsorMeters, ARangeLimitsTheReductionItShows) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked" : "unlinked");
    Settings s = Plain();
    s.link = linked;
    for (ChannelSettings& c : s.ch) c.threshold = 0, c.ratio = 4;
    Fixture f(s, 22050);
    f.plug.SetValue(Tamsor::kRange1, 12.0);
    f.plug.SetValue(Tamsor::kRange2, 18.0);  // unused while linked
    for (int c = 0; c < 2; ++c) f.sig.in[c] = Sine(-40, f.sig.frames);  // the curve alone would take 100 dB
    const MeterValues v = f.Run();
    EXPECT_NEAR(v.db[kReduction1], 12.0, 0.01);
    EXPECT_NEAR(v.db[kReduction2], linked ? 12.0 : 18.0, 0.01);
    EXPECT_NEAR(v.db[kOutput1], -40.0 - 12.0, 0.1) << "what the output lost";
  }
}

TEST(TamsorMeters, LinkedChannelsShowOneDetectorAndOneReduction) {
  Settings s = Plain();
  s.link = true;
  for (ChannelSettings& c : s.ch) c.threshold = -14;
  Fixture f(s);
  f.sig.in[0] = Sine(-20, f.sig.frames);
  f.sig.in[1] = Sine(-20, f.sig.frames);
  const MeterValues v = f.Run();
  // One detector on the sum of both powers: 3 dB above either.
  const double sum = -20 - 10 * std::log10(2.0) + 10 * std::log10(2.0);
  EXPECT_TRUE(v.DetectorShown(0));
  EXPECT_FALSE(v.DetectorShown(1));
  EXPECT_NEAR(v.db[kDetector1], sum, 0.1);
  EXPECT_NEAR(v.db[kReduction1], -CurveGainDb(sum, -14, 2, -2), 0.1);
  EXPECT_EQ(v.db[kReduction2], v.db[kReduction1]);
}

TEST(TamsorMeters, TheHostsBypassReadsNoReductionAndTheOutputsPeaks) {
  TamsorProbe plug;
  std::vector<double> left = Sine(-6, 64), right(64, 0.0);
  double* outs[2] = {left.data(), right.data()};
  MeterReader reader;
  plug.MeterBypassedBlock(outs, 64);
  MeterValues v;
  ASSERT_TRUE(reader.Take(plug.GetMeters(), v));
  EXPECT_EQ(v.db[kReduction1], 0.0);
  EXPECT_EQ(v.db[kReduction2], 0.0);
  EXPECT_EQ(v.db[kDetector1], kMeterFloorDb);
  EXPECT_NEAR(v.db[kOutput1], -6.0, 0.01);  // 64 samples of 1 kHz reach the peak within 0.01 dB
  EXPECT_EQ(v.db[kOutput2], kMeterFloorDb);
  EXPECT_TRUE(v.flags & MeterBlock::kBypassed);
  EXPECT_FALSE(reader.Take(plug.GetMeters(), v)) << "nothing new was written";
}

TEST(TamsorMeters, AReaderCombinesTheBlocksSinceItsLastLook) {
  Meters meters;
  MeterReader reader;
  const auto block = [](double gain, double power, double peak) {
    MeterBlock b;
    b.gain[0] = b.gain[1] = gain;
    b.power[0] = b.power[1] = power;
    b.peak[0] = b.peak[1] = peak;
    return b;
  };
  meters.Publish(block(0.5, 0.01, 0.1));
  meters.Publish(block(0.1, 0.001, 0.5));
  meters.Publish(block(0.9, 0.1, NAN));
  MeterValues v;
  ASSERT_TRUE(reader.Take(meters, v));
  EXPECT_NEAR(v.db[kReduction1], 20.0, 1e-4);  // the deepest
  EXPECT_NEAR(v.db[kDetector1], -10.0, 1e-4);  // the highest
  EXPECT_NEAR(v.db[kOutput1], -6.0206, 1e-3);  // the highest; NaN never shows

  // Fallen far behind: only the ring's newer part counts, and the oldest loud block is gone.
  meters.Publish(block(0.001, 1.0, 1.0));
  for (uint32_t i = 0; i < 2 * Meters::kCapacity; ++i) meters.Publish(block(1.0, 1e-4, 0.01));
  ASSERT_TRUE(reader.Take(meters, v));
  EXPECT_NEAR(v.db[kReduction1], 0.0, 1e-4);
  EXPECT_NEAR(v.db[kDetector1], -40.0, 1e-3);
  EXPECT_NEAR(v.db[kOutput1], -40.0, 1e-3);
}

TEST(TamsorMeters, DecibelsAreCloseToTheLogarithmEverywhere) {
  for (double x = 1e-300; x < 1e300; x *= 1.37) {
    ASSERT_NEAR(AmplitudeDb(x), 20.0 * std::log10(x), 1e-3) << x;
    ASSERT_NEAR(PowerDb(x), 10.0 * std::log10(x), 1e-3) << x;
  }
  EXPECT_EQ(AmplitudeDb(0.0), -HUGE_VAL);
  EXPECT_EQ(AmplitudeDb(-1.0), -HUGE_VAL);
  EXPECT_EQ(AmplitudeDb(NAN), -HUGE_VAL);
  EXPECT_EQ(PowerDb(HUGE_VAL), HUGE_VAL);
  EXPECT_EQ(ClampMeter(kOutput1, 100.0), kMeterRows[kOutput1].max);
}

}  // namespace
