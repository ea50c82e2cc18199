#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>

#include "TamsorTestKit.h"

namespace {

constexpr double kTolerance = 1e-12;
const std::vector<int> kBlocks = {256, 100, 37, 512, 1, 13};

double Change(const Signal& sig) {
  return std::max(MaxDifference(sig.out[0], sig.in[0]), MaxDifference(sig.out[1], sig.in[1]));
}

// Runs a fresh signal through the plug-in and through the reference; answers the plug-in's result.
Signal ExpectMatchesReference(TamsorProbe& plug, const Settings& s, uint32_t seed, bool connected3 = false,
                              bool connected4 = false) {
  plug.InChannels()[2].connected = connected3;
  plug.InChannels()[3].connected = connected4;
  Signal actual = MakeSignal(4096, seed);
  Signal expected = actual;
  RunBlocks(plug, actual, kBlocks);
  Reference(s, plug.SampleRate()).Process(expected, connected3, connected4);
  for (int c = 0; c < 2; ++c) EXPECT_LE(MaxDifference(actual.out[c], expected.out[c]), kTolerance) << "output " << c;
  return actual;
}

TEST(TamsorProcessing, ConstructionWiresLeftRightUnlinkedBothEnabled) {
  TamsorProbe plug;
  const Settings s;
  const std::vector<double> values = s.Values();
  for (int i = Tamsor::kRms1; i < Tamsor::kNumRecordParams; ++i) plug.SetValue(i, values[i]);  // switches untouched
  plug.WaitForTables();

  // Zero and negative block lengths compute nothing and leave the state alone.
  Signal probe = MakeSignal(16, 1);
  probe.out[0].assign(16, 7.0);
  {
    std::lock_guard<std::recursive_mutex> lock(plug.PluginLock());
    double* ins[4] = {probe.in[0].data(), probe.in[1].data(), probe.in[2].data(), probe.in[3].data()};
    double* outs[2] = {probe.out[0].data(), probe.out[1].data()};
    plug.ProcessBlock(ins, outs, 0);
    plug.ProcessBlock(ins, outs, -3);
  }
  EXPECT_EQ(probe.out[0], std::vector<double>(16, 7.0));

  EXPECT_GT(Change(ExpectMatchesReference(plug, s, 2)), 0.01);
}

// Every wiring is reached from every other one, the switches changed in varying orders.
TEST(TamsorProcessing, EveryWiringFollowsTheSwitchesWhateverTheOrder) {
  TamsorProbe plug;
  Apply(plug, Settings{});
  plug.Prime(512);
  Signal warm = MakeSignal(64, 5);
  int changed[4];
  for (int from = 0; from < 16; ++from) {
    for (int to = 0; to < 16; ++to) {
      for (int i = 0; i < 4; ++i) plug.SetValue(Tamsor::kMiddleSide + i, (from >> i) & 1);
      RunBlocks(plug, warm, {64});
      std::array<int, 4> order = {0, 1, 2, 3};
      for (int k = (from * 16 + to) % 24; k > 0; --k) std::next_permutation(order.begin(), order.end());
      int n = 0;
      for (int i : order)
        if (((from ^ to) >> i) & 1) changed[n++] = i;
      for (int k = 0; k < n; ++k) plug.SetValue(Tamsor::kMiddleSide + changed[k], (to >> changed[k]) & 1);
      plug.ResetDsp();

      Settings s;
      s.middleSide = to & 1, s.link = to & 2, s.enable1 = to & 4, s.enable2 = to & 8;
      SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
      const Signal out = ExpectMatchesReference(plug, s, 10 + to);
      if (s.enable1 || s.enable2) {
        EXPECT_GT(Change(out), 0.01);
      }
      if (HasFailure()) return;
    }
  }
}

TEST(TamsorProcessing, DisabledChannelPassesItsInput) {
  TamsorProbe plug;
  Settings s;
  s.dryWet = 1.0;
  Apply(plug, s);
  plug.Prime(512);
  for (int disabled = 0; disabled < 2; ++disabled) {
    plug.SetValue(Tamsor::kEnable1, disabled != 0);
    plug.SetValue(Tamsor::kEnable2, disabled != 1);
    Signal sig = MakeSignal(1500, 3);
    RunBlocks(plug, sig, kBlocks);
    EXPECT_EQ(sig.out[disabled], sig.in[disabled]);
    EXPECT_GT(MaxDifference(sig.out[1 - disabled], sig.in[1 - disabled]), 0.01);
  }
  // Any dry/wet proportion d mixes the input with itself: d x + (1 - d) x.
  plug.SetValue(Tamsor::kDryWet, 0.37);
  Signal sig = MakeSignal(1500, 4);
  RunBlocks(plug, sig, kBlocks);
  EXPECT_LE(MaxDifference(sig.out[1], sig.in[1]), 1e-15);
}

TEST(TamsorProcessing, MiddleSideWithBothChannelsDisabledReturnsTheInput) {
  TamsorProbe plug;
  Settings s;
  s.middleSide = true, s.enable1 = false, s.enable2 = false, s.dryWet = 1.0;
  Apply(plug, s);
  plug.Prime(512);
  Signal sig = MakeSignal(2000, 6);
  RunBlocks(plug, sig, kBlocks);
  for (int c = 0; c < 2; ++c) EXPECT_LE(MaxDifference(sig.out[c], sig.in[c]), 1e-12);
}

TEST(TamsorProcessing, LinkedChannelsShareOneGain) {
  TamsorProbe plug;
  Settings s;
  s.dryWet = 1.0;
  Apply(plug, s);
  plug.Prime(512);
  plug.SetValue(Tamsor::kLink, 1);  // also gives channel 2 the makeup of channel 1
  plug.ResetDsp();
  Signal sig = MakeSignal(2000, 7);
  RunBlocks(plug, sig, kBlocks);
  double largest = 0.0;
  for (int t = 0; t < sig.frames; ++t) {
    // out_c = gain * makeup * in_c for both channels, so out_0 * in_1 = out_1 * in_0.
    EXPECT_NEAR(sig.out[0][t] * sig.in[1][t], sig.out[1][t] * sig.in[0][t], 1e-15) << t;
    largest = std::max(largest, std::fabs(sig.out[0][t] - sig.in[0][t]));
  }
  EXPECT_GT(largest, 0.01);
}

TEST(TamsorProcessing, SidechainKeysOnlyConnectedChannels) {
  struct Case {
    double sidechain;
    bool connected3, connected4;
  };
  const Case cases[] = {{0, true, true}, {0.5, false, false}, {0.5, true, false}, {0.5, false, true}, {1, true, true}};
  TamsorProbe plug;
  Apply(plug, Settings{});
  plug.Prime(512);
  std::vector<Signal> results;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sidechain << " " << c.connected3 << c.connected4);
    plug.SetValue(Tamsor::kSidechain, c.sidechain);
    plug.ResetDsp();
    Settings s;
    s.sidechain = c.sidechain >= 0.5;
    results.push_back(ExpectMatchesReference(plug, s, 8, c.connected3, c.connected4));
  }
  // Switch on without side-chain audio sounds exactly like switch off; keyed channels differ.
  EXPECT_EQ(results[1].out, results[0].out);
  EXPECT_GT(MaxDifference(results[2].out[0], results[0].out[0]), 0.01);
  EXPECT_EQ(results[2].out[1], results[0].out[1]);
  EXPECT_EQ(results[3].out[0], results[0].out[0]);
  EXPECT_GT(MaxDifference(results[3].out[1], results[0].out[1]), 0.01);
}

// Whether a table rebuild has finished depends on the machine's load, so it must not be heard: an
// instance whose expanders never finish one (their workers stopped after the restore, as a starved
// rebuild would leave them) renders what one with finished tables renders, bit for bit. The cases
// reach far below the threshold, where a table entry spans several dB and entry 0 silences.
TEST(TamsorProcessing, UnfinishedTablesSoundAsFinishedOnes) {
  struct Case {
    double threshold, ratio, softness, color;
    bool link;
  };
  const Case cases[] = {
      {0, 0.5, -2, 0, false}, {0, 4, -2, 0.25, false}, {-18, 3, -1, 0.2, false},
      {-40, 2, -4, -0.5, false}, {-10, 1.7, -3, 0.1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << ", ratio " << c.ratio << ", link " << c.link);
    Settings s;
    s.link = c.link;
    for (ChannelSettings& ch : s.ch) {
      ch.threshold = c.threshold, ch.ratio = c.ratio, ch.softness = c.softness, ch.color = c.color;
    }
    Signal finished = MakeSignal(6000, 21);
    Signal unfinished = finished;
    TamsorProbe a, b;
    Apply(a, s);
    Apply(b, s);
    b.expanderFilter1.stop_recomputation();
    b.expanderFilter2.stop_recomputation();
    ASSERT_TRUE(b.expanderFilter1.is_recomputing());
    ASSERT_TRUE(b.expanderFilter2.is_recomputing());
    RunBlocks(a, finished, {256, 37});
    RunBlocks(b, unfinished, {256, 37});
    for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(MaxDifference(unfinished.out[ch], finished.out[ch]), 0.0) << "output " << ch;
  }
}

// A shape change on a running instance: the blocks while its table is rebuilt equal those of an
// instance whose table was already finished. Each attempt takes a shape no table exists for yet, and the
// settled instance takes it only afterwards (it would otherwise share its table at once).
TEST(TamsorProcessing, ShapeChangeSoundsTheSameWhileTheTableIsRebuilt) {
  TamsorProbe plug, settled;
  Settings s;
  Apply(plug, s);
  Apply(settled, s);
  bool sawRebuild = false;
  for (int attempt = 0; attempt < 20 && !sawRebuild; ++attempt) {
    const double ratio = 4.5 + 0.01 * attempt;
    Signal expected = MakeSignal(256, 9);
    Signal actual = expected;
    plug.SetValue(Tamsor::kRatio1, ratio);
    plug.ResetDsp();
    RunBlocks(plug, actual, {256});
    // Still rebuilding after the block means it was rebuilding when the block began.
    sawRebuild = plug.expanderFilter1.is_recomputing();
    settled.SetValue(Tamsor::kRatio1, ratio);
    settled.WaitForTables();
    settled.ResetDsp();
    RunBlocks(settled, expected, {256});
    for (int c = 0; c < 2; ++c) EXPECT_EQ(MaxDifference(actual.out[c], expected.out[c]), 0.0) << "output " << c;
  }
  EXPECT_TRUE(sawRebuild);
}

// Channels and instances of one curve shape hold one table: a preset's, and a session's copies. An instance
// destroyed leaves the others' table and output as they were.
TEST(TamsorProcessing, ChannelsAndInstancesOfOneShapeShareATable) {
  auto first = std::make_unique<TamsorProbe>();
  TamsorProbe second, reference;
  Settings differing;
  Apply(reference, differing);
  first->ApplyPreset(0);
  second.ApplyPreset(0);
  first->WaitForTables();
  second.WaitForTables();
  const Brelt::GainTable* table = first->expanderFilter1.get_table();
  EXPECT_EQ(first->expanderFilter2.get_table(), table);
  EXPECT_EQ(second.expanderFilter1.get_table(), table);
  EXPECT_EQ(second.expanderFilter2.get_table(), table);
  EXPECT_NE(reference.expanderFilter1.get_table(), reference.expanderFilter2.get_table());

  Apply(*first, differing);
  Apply(second, differing);
  EXPECT_EQ(second.expanderFilter1.get_table(), reference.expanderFilter1.get_table());
  EXPECT_EQ(second.expanderFilter2.get_table(), reference.expanderFilter2.get_table());
  first.reset();
  Signal expected = MakeSignal(4000, 5);
  Signal actual = expected;
  RunBlocks(reference, expected, {256});
  RunBlocks(second, actual, {256});
  for (int c = 0; c < 2; ++c) EXPECT_EQ(MaxDifference(actual.out[c], expected.out[c]), 0.0) << "output " << c;
}

// One NaN or infinite sample on a main or side-chain input, as a faulty upstream plug-in may send:
// from the next block on the output is finite, and once the followers have settled it is that of
// an instance that never saw the sample.
TEST(TamsorProcessing, RecoversFromANonFiniteInputSample) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {std::nan(""), inf, -inf}) {
    for (int channel : {0, 3}) {
      SCOPED_TRACE(testing::Message() << bad << " on input " << channel);
      Settings s;
      s.sidechain = channel >= 2;
      for (ChannelSettings& c : s.ch) c.rms = c.attack = c.release = 1;  // short memories settle soon
      Signal outs[2];
      for (int fresh = 0; fresh < 2; ++fresh) {
        TamsorProbe plug;
        Apply(plug, s);
        plug.InChannels()[2].connected = plug.InChannels()[3].connected = s.sidechain;
        outs[fresh] = MakeSignal(4096, 13);
        if (fresh) {
          for (auto& in : outs[fresh].in) in.erase(in.begin(), in.begin() + 512);
          outs[fresh].frames -= 512;
        } else {
          outs[fresh].in[channel][300] = bad;
        }
        RunBlocks(plug, outs[fresh], {256});
      }
      for (int c = 0; c < 2; ++c) {
        for (int t = 512; t < 4096; ++t) ASSERT_TRUE(std::isfinite(outs[0].out[c][t])) << c << " " << t;
        for (int t = 3072; t < 4096; ++t) ASSERT_NEAR(outs[0].out[c][t], outs[1].out[c][t - 512], 1e-12) << c << " " << t;
      }
    }
  }
}

// The first switch into a wiring that brings in filters never computed before sounds exactly like
// the same switch on an instance that has already run in that wiring.
TEST(TamsorProcessing, FirstSwitchIntoAWiringComputesItWhole) {
  for (int param : {Tamsor::kMiddleSide, Tamsor::kLink}) {
    SCOPED_TRACE(param == Tamsor::kMiddleSide ? "middle/side" : "link");
    Signal outs[2];
    for (int primed = 0; primed < 2; ++primed) {
      TamsorProbe plug;
      Apply(plug, Settings{});
      if (primed) {
        plug.SetValue(param, 1);
        Signal silence = MakeSignal(256, 11);
        for (auto& in : silence.in) in.assign(256, 0.0);
        RunBlocks(plug, silence, {256});
        plug.SetValue(param, 0);
        plug.ResetDsp();
      }
      Signal first = MakeSignal(256, 11);
      RunBlocks(plug, first, {256});
      plug.SetValue(param, 1);
      outs[primed] = MakeSignal(256, 12);
      RunBlocks(plug, outs[primed], {256});
    }
    EXPECT_EQ(outs[0].out, outs[1].out);
  }
}

}  // namespace

namespace {

// Unlinked, whatever the other switches, the two detectors (power, expander gain, attack/release) run as one
// chain; linked, the powers also feed the link sum and stay apart. Apply gain, makeup and dry/wet run as a
// second chain (three filters folded) unless middle/side puts the reconversion between makeup and mix.
TEST(TamsorProcessing, DetectorsAndOutputRunAsChains) {
  struct Case {
    bool middleSide, link, sidechain;
    int chained;
  };
  const Case cases[] = {{false, false, false, 7}, {true, false, false, 4}, {false, false, true, 7}, {false, true, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "middle/side " << c.middleSide << ", link " << c.link << ", side-chain "
                                    << c.sidechain);
    TamsorProbe plug;
    Settings s;
    s.middleSide = c.middleSide, s.link = c.link, s.sidechain = c.sidechain;
    Apply(plug, s);
    plug.InChannels()[2].connected = plug.InChannels()[3].connected = c.sidechain;
    Signal sig = MakeSignal(1024, 3);
    RunBlocks(plug, sig, {256});
    EXPECT_EQ(plug.sinkFilter.chained_filters(), c.chained);
  }
}

}  // namespace
