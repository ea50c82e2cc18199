#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "TamsorTestKit.h"
#include "support/AllocationCounter.h"

namespace {

// Once ResetDsp has sized the processing for the longest block, blocks allocate and free nothing: not
// the first one, not the first pass of a wiring, not after a parameter change of any kind (curve
// shapes, presets, the lookahead and the steps it wires in or out included), at any length up to the maximum.
// Nothing is warmed up.
TEST(TamsorProcessing, NothingAllocatesOnceSizedForTheLongestBlock) {
  TamsorProbe plug;
  plug.InChannels()[2].connected = plug.InChannels()[3].connected = true;
  Signal sig = MakeSignal(1024, 40);
  double* ins[4] = {sig.in[0].data(), sig.in[1].data(), sig.in[2].data(), sig.in[3].data()};
  double* outs[2] = {sig.out[0].data(), sig.out[1].data()};
  const int switches[] = {Tamsor::kMiddleSide, Tamsor::kLink,      Tamsor::kEnable1,
                          Tamsor::kEnable2,    Tamsor::kSidechain, Tamsor::kListen};
  // A rate change with a longer maximum, then the same set-up again.
  const struct {
    double rate;
    int maxBlock;
  } setups[] = {{44100, 512}, {48000, 1024}, {48000, 1024}};
  int step = 0;
  for (const auto& setup : setups) {
    SCOPED_TRACE(testing::Message() << setup.rate << " Hz, at most " << setup.maxBlock);
    plug.SetSampleRate(setup.rate);
    plug.SetMaxBlockSize(setup.maxBlock);
    plug.ResetDsp();
    const int lengths[] = {setup.maxBlock, 1, 37, setup.maxBlock - 1, 0, 128, setup.maxBlock / 2 + 3};
    std::lock_guard<std::recursive_mutex> lock(plug.PluginLock());
    allocation_counter::arm();
    for (int k = 0; k < 2 * 32; ++k, ++step) {
      for (int s = 0; s < 6; ++s) plug.SetValue(switches[s], (step >> s) & 1);
      const int p = step % (Tamsor::kNumParams + 1);
      if (p == Tamsor::kNumParams) {
        plug.ApplyPreset(step % Tamsor::kNumPresets);
      } else {
        const IParam* param = plug.GetParam(p);
        plug.SetValue(p, param->Min() + (param->Max() - param->Min()) * ((step * 37) % 100) / 99.0);
      }
      plug.ProcessBlock(ins, outs, lengths[k % std::size(lengths)]);
    }
    EXPECT_EQ(allocation_counter::disarm(), 0);
  }
  // The counter does see allocations and frees.
  allocation_counter::arm();
  void* volatile p = operator new(8);
  operator delete(p);
  EXPECT_EQ(allocation_counter::disarm(), 2);
}

// The audio thread measures into the meters while the editor's thread takes them, as its timer does: neither
// allocates, and the editor sees what was measured. The editor starts reading only once the ring holds settled
// blocks alone, as a late timer does: what it shows must be the settled reduction, not the follower's rise out
// of its cleared history in the first blocks.
TEST(TamsorProcessing, MetersAllocateNothingWhileTheEditorReadsThem) {
  TamsorProbe plug;
  // Every block below the threshold: each reading shows a reduction.
  plug.SetValue(Tamsor::kDryWet, 1.0);
  plug.SetValue(Tamsor::kThreshold1, 0.0);
  plug.SetValue(Tamsor::kRatio1, 4.0);
  plug.WaitForTables();
  plug.SetMaxBlockSize(256);
  plug.ResetDsp();
  Signal sig = MakeSignal(256, 41);
  double* ins[4] = {sig.in[0].data(), sig.in[1].data(), sig.in[2].data(), sig.in[3].data()};
  double* outs[2] = {sig.out[0].data(), sig.out[1].data()};
  // The thread's own start and end allocate and free: the count covers only the reading, between them. The
  // counter counts the threads that armed it, into one total.
  std::atomic<int> phase{0};  // 0: reader arming, 1: read, 2: stop reading, 3: done reading, 4: counted, may end
  std::atomic<bool> readerArmed{false};
  std::atomic<int> taken{0};
  double deepest = 0.0;
  std::thread editor([&] {
    MeterValues v;
    allocation_counter::arm();
    readerArmed = true;
    while (phase < 1) std::this_thread::yield();
    while (phase < 2) {
      if (plug.TakeEditorMeters(v)) {
        deepest = std::max(deepest, v.db[kReduction1]);
        ++taken;
      }
    }
    allocation_counter::disarm();
    phase = 3;
    while (phase < 4) std::this_thread::yield();
  });
  while (!readerArmed) std::this_thread::yield();
  constexpr int kSettled = Meters::kCapacity;
  constexpr int kEditorStart = 2 * Meters::kCapacity;
  double lowestSettled = HUGE_VAL;
  allocation_counter::arm();
  for (int b = 0; b < 20000 || taken < 10; ++b) {
    if (b == kEditorStart) phase = 1;
    std::lock_guard<std::recursive_mutex> lock(plug.PluginLock());
    plug.ProcessBlock(ins, outs, 64 + b % 3);
    if (b >= kSettled) lowestSettled = std::min(lowestSettled, plug.attackReleaseFilter1.get_block_minimum(0));
  }
  phase = 2;
  while (phase < 3) std::this_thread::yield();
  EXPECT_EQ(allocation_counter::disarm(), 0);
  phase = 4;
  editor.join();
  EXPECT_GT(deepest, 1.0);
  // The ring keeps single precision.
  EXPECT_LE(deepest, ClampMeter(kReduction1, -AmplitudeDb(lowestSettled)) + 1e-4);
}

}  // namespace
