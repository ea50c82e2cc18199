// run(): the same samples as the VST 3 face's 32-bit path, whatever the block lengths, and no allocation.
#include <xmmintrin.h>

#include <algorithm>
#include <limits>

#include "Lv2Host.h"
#include "Reference.h"
#include "host/vst3/hosting/BackgroundWork.h"
#include "support/AllocationCounter.h"

namespace lv2test {
namespace {

// Settings away from the defaults for every control that shapes the sound, channel 2 unlike channel 1.
const std::pair<const char*, float> kSettings[] = {
    {"rms_ch1", 5.0f},         {"attack_ch1", 2.0f},      {"release_ch1", 60.0f},    {"threshold_ch1", -30.0f},
    {"ratio_ch1", 3.0f},       {"softness_ch1", -1.0f},   {"color_ch1", 0.2f},       {"quality_ch1", 0.05f},
    {"makeup_gain_ch1", 3.0f}, {"rms_ch2", 8.0f},         {"attack_ch2", 5.0f},      {"release_ch2", 25.0f},
    {"threshold_ch2", -24.0f}, {"ratio_ch2", 6.0f},       {"softness_ch2", -2.5f},   {"color_ch2", -0.1f},
    {"quality_ch2", 0.15f},    {"makeup_gain_ch2", 6.0f}, {"dry_wet", 0.8f},
};

struct Mode {
  const char* name;
  float middleSide, link, enable1, enable2, sideChain;
};

const Mode kModes[] = {
    {"left/right", 0, 0, 1, 1, 0},           {"middle/side", 1, 0, 1, 1, 0},
    {"linked", 0, 1, 1, 1, 0},               {"channel 1 off", 0, 0, 0, 1, 0},
    {"middle/side, channel 2 off", 1, 0, 1, 0, 0}, {"both channels off", 0, 0, 0, 0, 0},
    {"side-chain", 0, 0, 1, 1, 1},           {"side-chain, middle/side, linked", 1, 1, 1, 1, 1},
};

void Configure(Plug& plug, const Mode& m) {
  for (const auto& [symbol, value] : kSettings) plug.Control(symbol) = value;
  plug.Control("middle_side_processing") = m.middleSide;
  plug.Control("link_channels") = m.link;
  plug.Control("enable_channel_1") = m.enable1;
  plug.Control("enable_channel_2") = m.enable2;
  plug.Control("side_chain") = m.sideChain;
}

// Runs of every kind: single samples, odd lengths, the maximum, longer than the maximum (processed in pieces).
const std::vector<uint32_t> kIrregularRuns = {1, 100, 511, 512, 1300, 37, 4096, 2};

TEST(Lv2Process, MatchesTheVst3FloatPathBitForBitInEveryMode) {
  const Channels in = SteppedInput(30000);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    Plug plug(512);
    ASSERT_TRUE(plug.ok());
    Configure(plug, m);
    plug.Run(0);
    vst3host::waitForBackgroundWork();
    const Channels lv2 = RenderLv2(plug, in, kIrregularRuns);
    const Channels vst3 = RenderVst3(plug.Record(), in);
    EXPECT_EQ(FirstDifference(lv2, vst3), SIZE_MAX);
    if (m.enable1 || m.enable2) {
      EXPECT_NE(FirstDifference(lv2, Channels(in.begin(), in.begin() + 2)), SIZE_MAX) << "passed through unchanged";
    }
  }
}

// The meter ports read, run for run, what the VST 3 face sends as its output parameters for the same blocks.
TEST(Lv2Process, MeterPortsCarryTheVst3OutputParameters) {
  const Channels in = SteppedInput(30000);
  for (const Mode& m : {kModes[0], kModes[2], kModes[4], kModes[6]}) {
    SCOPED_TRACE(m.name);
    Plug plug(512);
    ASSERT_TRUE(plug.ok());
    Configure(plug, m);
    plug.Run(0);
    vst3host::waitForBackgroundWork();
    std::vector<std::vector<double>> vst3;
    RenderVst3(plug.Record(), in, 512, &vst3);
    Channels out(2, std::vector<float>(512));
    size_t block = 0;
    for (uint32_t done = 0; done < in[0].size(); done += 512, ++block) {
      const uint32_t n = std::min<uint32_t>(512, static_cast<uint32_t>(in[0].size()) - done);
      for (uint32_t c = 0; c < 4; ++c) plug.Connect(c, const_cast<float*>(&in[c][done]));
      for (uint32_t c = 0; c < 2; ++c) plug.Connect(4 + c, out[c].data());
      plug.Run(n);
      ASSERT_LT(block, vst3.size());
      ASSERT_EQ(vst3[block].size(), kNumMeterPorts);
      for (uint32_t k = 0; k < kNumMeterPorts; ++k)
        ASSERT_NEAR(plug.Control(kFirstMeterPort + k), vst3[block][k], 1e-4) << "block " << block << ", meter " << k;
    }
    EXPECT_EQ(block, vst3.size());
    // The signal steps across the thresholds: the reductions moved.
    double lowest = 1e9, highest = -1e9;
    for (const auto& row : vst3) lowest = std::min(lowest, row[0]), highest = std::max(highest, row[0]);
    EXPECT_GT(highest - lowest, 6.0);
  }
}

// Without a maximum from the host a long run is processed in pieces; bypassed, the main input passes through.
TEST(Lv2Process, LongRunsWithoutAHostMaximumAndTheBypass) {
  const Channels in = SteppedInput(20000);
  Plug plug(0);
  ASSERT_TRUE(plug.ok());
  Configure(plug, kModes[7]);
  plug.Run(0);
  vst3host::waitForBackgroundWork();
  EXPECT_EQ(FirstDifference(RenderLv2(plug, in, {20000}), RenderVst3(plug.Record(), in)), SIZE_MAX);

  plug.Control("enabled") = 0.0f;
  EXPECT_EQ(FirstDifference(RenderLv2(plug, in, {700}), Channels(in.begin(), in.begin() + 2)), SIZE_MAX);
}

// A host's absurd maximum block length is not reserved; runs of any length still match the VST 3 face.
TEST(Lv2Process, AnAbsurdMaximumBlockIsNotReserved) {
  const Channels in = SteppedInput(20000);
  allocation_counter::refuse_larger_than(size_t{64} << 20);
  Plug plug(std::numeric_limits<int32_t>::max());
  allocation_counter::refuse_larger_than(0);
  ASSERT_TRUE(plug.ok());
  Configure(plug, kModes[0]);
  plug.Run(0);
  vst3host::waitForBackgroundWork();
  EXPECT_EQ(FirstDifference(RenderLv2(plug, in, {20000}), RenderVst3(plug.Record(), in)), SIZE_MAX);
}

// Side-chain ports are optional: left unconnected, the detectors follow the main input.
TEST(Lv2Process, UnconnectedSideChainFollowsTheMainInput) {
  const Channels in = SteppedInput(8192);
  Plug withSideChain(512), without(512);
  ASSERT_TRUE(withSideChain.ok() && without.ok());
  Configure(withSideChain, kModes[0]);
  Configure(without, kModes[6]);
  withSideChain.Run(0);
  without.Run(0);
  vst3host::waitForBackgroundWork();
  const Channels expected = RenderLv2(withSideChain, in, {512});
  Channels out(2, std::vector<float>(in[0].size()));
  for (uint32_t done = 0; done < in[0].size(); done += 512) {
    for (uint32_t c = 0; c < 2; ++c) without.Connect(c, const_cast<float*>(&in[c][done]));
    for (uint32_t c = 2; c < 4; ++c) without.Connect(c, nullptr);
    for (uint32_t c = 0; c < 2; ++c) without.Connect(4 + c, &out[c][done]);
    without.Run(512);
  }
  EXPECT_EQ(FirstDifference(out, expected), SIZE_MAX);
}

// run() gives the host back its own floating-point control word: after control changes, a run longer than the
// maximum and a bypassed run.
TEST(Lv2Process, TheHostsControlWordComesBackAfterEveryRun) {
  constexpr unsigned kHostWord = 0x1F80 | 0x6000;  // every exception masked, rounding toward zero
  const Channels in = SteppedInput(1300);
  Plug plug(512);
  ASSERT_TRUE(plug.ok());
  const unsigned saved = _mm_getcsr();
  std::vector<unsigned> after;
  for (const auto& [symbol, v] : {std::pair<const char*, float>{"threshold_ch1", -20.0f}, {"enabled", 0.0f}}) {
    plug.Control(symbol) = v;
    _mm_setcsr(kHostWord);
    RenderLv2(plug, in, {1300});
    after.push_back(_mm_getcsr());
    _mm_setcsr(saved);
  }
  EXPECT_EQ(after, std::vector<unsigned>(2, kHostWord));
}

// From the first run on: control changes that rewire the graph or set plain values, bypass, runs of every length
// up to twice the maximum. Nothing is warmed up, since instantiation sizes every filter for the longest block.
// The latency output follows the lookahead at every run; the audio is delayed by exactly that much.
TEST(Lv2Process, LookaheadReportsItsLatencyAndDelaysTheAudio) {
  Plug plug(512, 48000.0);
  ASSERT_TRUE(plug.ok());
  // A gain of 1 for any level above silence, reached within 1 ms of attack from the start's 0.
  plug.Control("ratio_ch1") = plug.Control("ratio_ch2") = 1.0f;
  plug.Control("attack_ch1") = plug.Control("attack_ch2") = 1.0f;
  plug.Control("lookahead") = 5.0f;
  Channels in(4, std::vector<float>(20000, 0.0f));
  for (size_t i = 0; i < in[0].size(); ++i) in[0][i] = in[1][i] = 0.5f + 0.25f * std::sin(0.05f * i);
  const Channels out = RenderLv2(plug, in, {333});
  EXPECT_EQ(plug.Control(kLatencyPort), 240.0f);
  for (size_t i = 0; i < 240; ++i) ASSERT_EQ(out[0][i], 0.0f) << i;
  for (size_t i = 10000; i < in[0].size(); ++i) ASSERT_EQ(out[0][i], in[0][i - 240]) << i;
  plug.Control("lookahead") = 0.0f;
  plug.Run(0);
  EXPECT_EQ(plug.Control(kLatencyPort), 0.0f);
}

TEST(Lv2Process, RunAllocatesNothing) {
  const Channels in = SteppedInput(1024);
  Channels out(2, std::vector<float>(1024));
  Plug plug(512);
  ASSERT_TRUE(plug.ok());
  for (uint32_t c = 0; c < 4; ++c) plug.Connect(c, const_cast<float*>(in[c].data()));
  for (uint32_t c = 0; c < 2; ++c) plug.Connect(4 + c, out[c].data());

  const std::pair<const char*, float> changes[] = {
      {"dry_wet", 0.7f},         {"threshold_ch1", -20.0f},    {"makeup_gain_ch2", 4.0f},
      {"middle_side_processing", 1}, {"link_channels", 1},     {"enable_channel_1", 0},
      {"enabled", 0},            {"enabled", 1},               {"rms_ch1", 20.0f}};
  allocation_counter::arm();
  for (const auto& [symbol, v] : changes) {
    plug.Control(symbol) = v;
    plug.Run(512);
    plug.Run(3);
  }
  plug.Run(1024);
  plug.Run(0);
  EXPECT_EQ(allocation_counter::disarm(), 0);
}

}  // namespace
}  // namespace lv2test
