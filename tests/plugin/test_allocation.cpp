#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "TamsorTestKit.h"

// The replacements pair malloc with free; the warning cannot see through operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts every allocation of this test program while `gCounting` is set.
namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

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
      gAllocations = 0;
      gCounting = true;
      for (int block = 0; block < 3; ++block) plug.ProcessBlock(ins, outs, 512);
      gCounting = false;
      if (round == 1) {
        EXPECT_EQ(gAllocations.load(), 0) << "wiring " << wiring;
        total += gAllocations.load();
      }
    }
  }
  // The counter does see allocations.
  gAllocations = 0;
  gCounting = true;
  void* volatile p = operator new(8);
  operator delete(p);
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 1);
  EXPECT_EQ(total, 0);
}

}  // namespace
