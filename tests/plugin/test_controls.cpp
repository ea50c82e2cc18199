// Range, hold, side-chain filters, listen and lookahead, each against a signal where its effect is known.
#include <gtest/gtest.h>

#include <cmath>

#include "TamsorTestKit.h"

namespace {

constexpr double kRate = 48000;

// An instance at 48 kHz, fully wet and unlinked, with the given plain values, tables rebuilt.
void Prepare(TamsorProbe& plug, std::initializer_list<std::pair<int, double>> values) {
  plug.SetSampleRate(kRate);
  plug.SetMaxBlockSize(512);
  plug.ResetDsp();
  for (const auto& [idx, v] : values) plug.SetValue(idx, v);
  plug.WaitForTables();
}

Signal Constant(int frames, double level) {
  Signal s;
  s.frames = frames;
  for (auto& c : s.in) c.assign(frames, level);
  for (auto& o : s.out) o.assign(frames, 0.0);
  return s;
}

// The gain applied to channel c at sample t (fully wet, no makeup).
double Gain(const Signal& s, int c, int t) { return s.out[c][t] / s.in[c][t]; }

// The Butterworth sections written out in direct form I, at 48 kHz.
std::vector<double> DirectBiquad(const std::vector<double>& x, bool highPass, double f) {
  const double w = 2 * M_PI * f / kRate, c = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
  const double b0 = highPass ? (1 + c) / 2 : (1 - c) / 2, b1 = highPass ? -(1 + c) : 1 - c;
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t k = 0; k < x.size(); ++k) {
    y[k] = (b0 * x[k] + b1 * x1 + b0 * x2 + 2 * c * y1 - (1 - alpha) * y2) / (1 + alpha);
    x2 = x1, x1 = x[k], y2 = y1, y1 = y[k];
  }
  return y;
}

TEST(TamsorControls, RangeBoundsTheReduction) {
  // 60 dB below a threshold at ratio 4: 180 dB of reduction without a range.
  for (double range : {100.0, 12.0, 40.0}) {
    TamsorProbe plug;
    Prepare(plug, {{Tamsor::kThreshold1, -10}, {Tamsor::kThreshold2, -10}, {Tamsor::kRatio1, 4}, {Tamsor::kRatio2, 4},
                 {Tamsor::kRange1, range}, {Tamsor::kRange2, range}, {Tamsor::kDryWet, 1}});
    Signal s = MakeSignal(24000, 5);
    for (auto& c : s.in)
      for (int t = 12000; t < s.frames; ++t) c[t] *= 0.001;
    RunBlocks(plug, s, {64});
    double deepest = 0;
    for (int c = 0; c < 2; ++c)
      for (int t = 2000; t < s.frames; ++t) deepest = std::min(deepest, 20 * std::log10(std::abs(Gain(s, c, t))));
    if (range >= 100)
      EXPECT_LT(deepest, -100) << "no limit";
    else
      EXPECT_NEAR(deepest, -range, 1e-9) << range;
  }
}

// Key loud, then 60 dB down at sample 4800: the gain stays exactly open for the hold (50 ms, 2400 samples at
// 48 kHz), then releases.
TEST(TamsorControls, HoldKeepsTheGainOpenForItsTimeThenReleases) {
  for (double hold : {0.0, 50.0}) {
    TamsorProbe plug;
    Prepare(plug, {{Tamsor::kRms1, 0}, {Tamsor::kAttack1, 1}, {Tamsor::kRelease1, 1}, {Tamsor::kThreshold1, -20},
                 {Tamsor::kRatio1, 4}, {Tamsor::kHold1, hold}, {Tamsor::kDryWet, 1}});
    Signal s = Constant(12000, 1.0);
    for (auto& c : s.in)
      for (int t = 4800; t < s.frames; ++t) c[t] = 0.001;
    RunBlocks(plug, s, {64, 13, 512});
    const double open = Gain(s, 0, 4799);
    const int held = static_cast<int>(hold * kRate / 1000);
    for (int t = 4800; t < 4800 + held; ++t) ASSERT_EQ(Gain(s, 0, t), open) << t;
    EXPECT_LT(Gain(s, 0, 4800 + held), open);
    EXPECT_LT(Gain(s, 0, 4800 + held + 480), 0.01 * open);  // released within 10 ms
  }
}

// With listen on, the output is the detector signal after its filters: here a 50 Hz and 3 kHz key through the
// high-pass, then the low-pass, exactly as the sections computed directly. Linked, channel 2 takes channel 1's.
TEST(TamsorControls, ListenOutputsTheFilteredKey) {
  struct Case {
    double hp1, lp1, hp2, lp2;
    bool link;
  } cases[] = {{100, 20000, 0, 2000, false}, {100, 1000, 0, 20000, true}};
  for (const Case& k : cases) {
    TamsorProbe plug;
    Prepare(plug, {{Tamsor::kLink, k.link}, {Tamsor::kHighPass1, k.hp1}, {Tamsor::kLowPass1, k.lp1},
                 {Tamsor::kHighPass2, k.hp2}, {Tamsor::kLowPass2, k.lp2}, {Tamsor::kSidechain, 1}, {Tamsor::kListen, 1}});
    plug.InChannels()[2].connected = plug.InChannels()[3].connected = true;
    Signal s = MakeSignal(9600, 3);
    for (int c = 2; c < 4; ++c)
      for (int t = 0; t < s.frames; ++t)
        s.in[c][t] = std::sin(2 * M_PI * 50 * t / kRate) + 0.3 * std::sin(2 * M_PI * 3000 * t / kRate + c);
    RunBlocks(plug, s, {64, 1, 300});
    const double hp[2] = {k.hp1, k.link ? k.hp1 : k.hp2}, lp[2] = {k.lp1, k.link ? k.lp1 : k.lp2};
    for (int c = 0; c < 2; ++c) {
      std::vector<double> expected = s.in[2 + c];
      if (hp[c] > 0) expected = DirectBiquad(expected, true, hp[c]);
      if (lp[c] < 20000) expected = DirectBiquad(expected, false, lp[c]);
      for (int t = 0; t < s.frames; ++t) ASSERT_NEAR(s.out[c][t], expected[t], 1e-12) << c << " " << t;
    }
    // The 50 Hz key lowered by the high-pass's response: about 12.3 dB at 100 Hz.
    double peak = 0;
    for (int t = 4800; t < s.frames; ++t) peak = std::max(peak, std::abs(DirectBiquad(s.in[2], true, 100)[t]));
    EXPECT_LT(peak, 0.3 + std::pow(10.0, -12.0 / 20));
  }
}

// Side-chain filters at their off positions are no filters at all: the same samples as an instance that never
// had them, after being on and off again before the first block.
TEST(TamsorControls, FiltersOffAreBitIdenticalToNoFilter) {
  TamsorProbe plain, toggled;
  Prepare(plain, {{Tamsor::kDryWet, 1}});
  Prepare(toggled, {{Tamsor::kDryWet, 1}, {Tamsor::kHighPass1, 300}, {Tamsor::kLowPass2, 500}, {Tamsor::kHold1, 20},
                  {Tamsor::kRange2, 6}, {Tamsor::kLookahead, 3}, {Tamsor::kListen, 1}});
  for (int idx : {Tamsor::kHighPass1, Tamsor::kLowPass2, Tamsor::kHold1, Tamsor::kRange2, Tamsor::kLookahead, Tamsor::kListen})
    toggled.SetValue(idx, toggled.GetParam(idx)->Default());
  Signal a = MakeSignal(6000, 11), b = a;
  RunBlocks(plain, a, {64});
  RunBlocks(toggled, b, {64});
  EXPECT_EQ(a.out, b.out);
}

// Gain 1 everywhere (ratio 1; the follower settles within 3e-15 of it): the output is the input delayed by the
// reported latency, the dry side of a half-and-half mix too, so the two stay in phase.
TEST(TamsorControls, LookaheadDelaysTheAudioByTheReportedLatency) {
  TamsorProbe plug;
  Prepare(plug, {{Tamsor::kRatio1, 1}, {Tamsor::kRatio2, 1}, {Tamsor::kAttack1, 1}, {Tamsor::kAttack2, 1},
               {Tamsor::kLookahead, 5}, {Tamsor::kDryWet, 0.5}});
  ASSERT_EQ(plug.LatencySamples(), 240);
  Signal s = MakeSignal(12000, 8);
  RunBlocks(plug, s, {64, 7, 512});
  for (int c = 0; c < 2; ++c) {
    for (int t = 0; t < 240; ++t) ASSERT_EQ(s.out[c][t], 0.0) << t;
    for (int t = 4800; t < s.frames; ++t) ASSERT_NEAR(s.out[c][t], s.in[c][t - 240], 1e-14) << c << " " << t;
  }
  plug.SetValue(Tamsor::kLookahead, 10);
  EXPECT_EQ(plug.LatencySamples(), 480);
  plug.SetValue(Tamsor::kLookahead, 0);
  EXPECT_EQ(plug.LatencySamples(), 0);

  // Taken out and wired in again over silence, the delay plays none of what it held before.
  Signal silence = Constant(4800, 0.0);
  RunBlocks(plug, silence, {64});
  plug.SetValue(Tamsor::kLookahead, 5);
  RunBlocks(plug, silence, {64});
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < silence.frames; ++t) ASSERT_EQ(silence.out[c][t], 0.0) << c << " " << t;
}

// Listening, no expander is in the outputs' path: the meters show no reduction and no detector, and the
// output level is that of the key the outputs carry.
TEST(TamsorControls, ListeningMetersShowWhatTheOutputsCarry) {
  TamsorProbe plug;
  Prepare(plug, {{Tamsor::kThreshold1, -10}, {Tamsor::kThreshold2, -10}, {Tamsor::kDryWet, 1}, {Tamsor::kListen, 1}});
  Signal s = Constant(4800, 0.05);  // far below the threshold
  MeterReader reader;
  reader.Skip(plug.GetMeters());
  RunBlocks(plug, s, {64});
  MeterValues v;
  ASSERT_TRUE(reader.Take(plug.GetMeters(), v));
  for (int c = 0; c < 2; ++c) {
    EXPECT_FALSE(v.Expanding(c)) << c;
    EXPECT_FALSE(v.DetectorShown(c)) << c;
    EXPECT_EQ(v.db[kReduction1 + c], 0.0) << c;
    EXPECT_NEAR(v.db[kOutput1 + c], 20 * std::log10(0.05), 0.01) << c;
    EXPECT_EQ(s.out[c][100], 0.05) << c;
  }
}

// A gate closed on near-silence and a burst at sample 9600: with 5 ms of lookahead the gain is already open when
// the burst comes out; without, its first samples are cut.
TEST(TamsorControls, LookaheadOpensTheGainBeforeATransient) {
  for (double lookahead : {0.0, 5.0}) {
    TamsorProbe plug;
    Prepare(plug, {{Tamsor::kRms1, 0.5}, {Tamsor::kAttack1, 1}, {Tamsor::kThreshold1, -20}, {Tamsor::kRatio1, 10},
                 {Tamsor::kLookahead, lookahead}, {Tamsor::kDryWet, 1}});
    Signal s = Constant(19200, 1e-4);
    for (int t = 9600; t < s.frames; ++t) s.in[0][t] = 0.5 * (t % 2 ? 1 : -1);
    RunBlocks(plug, s, {64});
    const int arrives = 9600 + plug.LatencySamples();
    const double gain = Gain(s, 0, arrives);
    if (lookahead > 0)
      EXPECT_GT(gain, 0.95);
    else
      EXPECT_LT(gain, 0.1);
  }
}

}  // namespace
