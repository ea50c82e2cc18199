#include <gtest/gtest.h>


#include "TamsorTestKit.h"
#include "support/AllocationCounter.h"

namespace {

// Once every wiring has run at a block length, no wiring allocates at that length, not even in
// its first block after a rewiring. (A block longer than the previous one on a filter grows its
// buffers; equal lengths are the steady state.)
TEST(TamsorProcessing, SteadyStateAllocatesNothing) {
  TamsorProbe plug;
  Apply(plug, Settings{});
  plug.Prime(512);
  plug.InChannels()[2].connected = plug.InChannels()[3].connected = true;
  plug.SetValue(Tamsor::kSidechain, 1);
  Signal sig = MakeSignal(512, 40);
  double* ins[4] = {sig.in[0].data(), sig.in[1].data(), sig.in[2].data(), sig.in[3].data()};
  double* outs[2] = {sig.out[0].data(), sig.out[1].data()};
  // The first round sizes the detector buffers that ResetDsp dropped; the second must not allocate.
  long total = 0;
  for (int round = 0; round < 2; ++round) {
    for (int wiring = 0; wiring < 16; ++wiring) {
      for (int i = 0; i < 4; ++i) plug.SetValue(Tamsor::kMiddleSide + i, (wiring >> i) & 1);
      std::lock_guard<std::recursive_mutex> lock(plug.PluginLock());
      allocation_counter::arm();
      for (int block = 0; block < 3; ++block) plug.ProcessBlock(ins, outs, 512);
      const long allocations = allocation_counter::disarm();
      if (round == 1) {
        EXPECT_EQ(allocations, 0) << "wiring " << wiring;
        total += allocations;
      }
    }
  }
  // The counter does see allocations.
  allocation_counter::arm();
  void* volatile p = operator new(8);
  operator delete(p);
  EXPECT_EQ(allocation_counter::disarm(), 1);
  EXPECT_EQ(total, 0);
}

}  // namespace
