/*
 * Runs a two-channel chain from a pointer source through a history-keeping filter into two mono
 * endpoints, all driven by one global sink, and counts allocations. A first pass at the longest
 * length runs before the counter is armed, so later passes must fit in the storage it left.
 */
#include <vector>

#include <gtest/gtest.h>

#include <dsp/core/InPointerFilter.h>
#include <dsp/core/OutPointerFilter.h>
#include <dsp/core/PipelineGlobalSinkFilter.h>

#include "TestFilters.h"
#include "support/AllocationCounter.h"

TEST(Allocation, PassesNoLongerThanTheLongestSoFarAllocateNothing)
{
  using namespace brelt_test;
  std::vector<double> in(2 * 512, 0.25), out(2 * 512);
  Brelt::InPointerFilter source(nullptr, 2, 0, false);
  SumRecorder mid("mid", nullptr, 2, 2, 0, 1); // keeps history: exercises the in-place move
  Brelt::OutPointerFilter sink_left(nullptr, 1, 0, false), sink_right(nullptr, 1, 0, false);
  mid.connect_input(0, source, 0);
  mid.connect_input(1, source, 1);
  sink_left.connect_input(0, mid, 0);
  sink_right.connect_input(0, mid, 1);
  Brelt::PipelineGlobalSinkFilter sink;
  sink.add_filter(sink_left);
  sink.add_filter(sink_right);
  set_rate({&source, &mid, &sink_left, &sink_right, &sink}, 48000);
  // Recording allocates, so it must be off before the counter is armed.
  mid.recording = false;

  auto pass = [&](int64_t n) {
    source.set_pointer(in.data(), n);
    sink_left.set_pointer(out.data(), n);
    sink_right.set_pointer(out.data() + n, n);
    sink.process(n);
  };
  pass(512); // the longest block sizes the buffers
  allocation_counter::arm();
  for(int64_t n : {512, 256, 300, 1, 512, 300})
  {
    pass(n);
  }
  EXPECT_EQ(0, allocation_counter::disarm());
  // Both inputs hold 0.25 and the filter adds them.
  EXPECT_DOUBLE_EQ(0.5, out[0]);
}
