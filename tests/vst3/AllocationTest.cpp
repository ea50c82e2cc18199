// process() allocates nothing in steady state. The program's own operator new replaces the library's, for the
// loaded module too, and counts calls while armed. Blocks keep the maximum size and every wiring is warmed up
// first: the filters grow their buffers for a block longer than their last one and on their first pass.

#include "TestHost.h"
#include "support/AllocationCounter.h"

namespace vst3test {
namespace {

class AllocationTest : public HostTest {
 protected:
  template <class Sample>
  void Check(int32_t sampleSize) {
    Start(sampleSize, 256);
    AudioBuses<Sample> in({4}, 512), out({2}, 512);
    for (int c = 0; c < 4; ++c) FillSine(in.channel(0, c), 512, 0.3, 30.0 + c);
    vst3host::ParameterChanges changes;
    const std::pair<ParamID, double> warmUp[] = {{kSidechain, 1.0}, {kMiddleSide, 1.0}, {kLink, 1.0},
                                                 {kMiddleSide, 0.0}, {kLink, 0.0}};
    for (const auto& [id, v] : warmUp) {
      changes.clear();
      changes.add(id, v);
      ASSERT_EQ(Process(&in, &out, 256, &changes), kResultOk);
      ASSERT_EQ(Process(&in, &out, 256), kResultOk);
    }

    // Settings that change no curve shape, rewiring, bypassed blocks, a block of twice the maximum, a flush.
    const std::pair<ParamID, double> blocks[] = {{kDryWet, 0.7}, {kThreshold1, 0.3}, {kMiddleSide, 1.0},
                                                 {kLink, 1.0},   {kBypass, 1.0},     {kBypass, 0.0}};
    allocation_counter::arm();
    for (const auto& [id, v] : blocks) {
      changes.clear();
      changes.add(id, v);
      Process(&in, &out, 256, &changes);
      Process(&in, &out, 256);
    }
    Process(&in, &out, 512);
    Process<Sample>(nullptr, nullptr, 0, &changes);
    EXPECT_EQ(allocation_counter::disarm(), 0);
    EXPECT_NE(out.channel(0, 0)[10], 0.0);
  }
};

TEST_F(AllocationTest, ProcessDoesNotAllocate32) { Check<float>(kSample32); }
TEST_F(AllocationTest, ProcessDoesNotAllocate64) { Check<double>(kSample64); }

}  // namespace
}  // namespace vst3test
