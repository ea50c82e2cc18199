// process() allocates and frees nothing, from the very first block after each processing set-up on. The program's
// own operator new and delete replace the library's, for the loaded module too, and count calls while armed.
// Nothing is warmed up: every set-up is followed at once by the measured blocks, which go through every wiring,
// change every parameter (curve shapes, presets and the bypass included) and vary their length up to the maximum.
// Before a shape change or a preset the table rebuilds are let finish (uncounted), so that the change starts a
// rebuild rather than only restarting one that runs.

#include "TestHost.h"
#include "host/vst3/hosting/BackgroundWork.h"
#include "support/AllocationCounter.h"

namespace vst3test {
namespace {

// One normalised value for every host parameter, switches and threshold included, in an order that also switches
// the bypass on and off again, recalls each preset and engages every later control and turns it off again.
const std::pair<ParamID, double> kChanges[] = {
    {kRms1, 0.3},     {kAttack1, 0.6},  {6, 0.2},          {kThreshold1, 0.4}, {kRatio1, 0.7},  {9, 0.35},
    {10, 0.8},        {11, 0.25},       {12, 0.5},         {kBypass, 1.0},     {kBypass, 0.0},  {13, 0.45},
    {14, 0.15},       {15, 0.9},        {kThreshold2, 0.6}, {17, 0.05},        {18, 0.75},      {19, 0.1},
    {20, 0.95},       {21, 0.3},        {kDryWet, 0.6},     {kPreset, 0.0},    {kRatio1, 0.2},  {kPreset, 0.4},
    {17, 0.9},        {kPreset, 0.8},   {9, 0.9},          {10, 0.2},          {11, 0.7},       {kPreset, 0.99},
    // The later controls, each engaged and off again; the lookahead changing length while it plays.
    {kLookahead, 0.5}, {kRange1, 0.3},  {kHold1, 0.4},     {kHighPass1, 0.5},  {kLowPass1, 0.6}, {kListen, 1.0},
    {kLookahead, 1.0}, {kRange2, 0.2},  {kHold2, 0.7},     {kHighPass2, 0.2},  {kLowPass2, 0.3}, {kListen, 0.0},
    {kLookahead, 0.1}, {kRange1, 1.0},  {kHold1, 0.0},     {kHighPass1, 0.0},  {kLowPass1, 1.0}, {kLookahead, 0.0},
};

bool StartsRebuild(ParamID id) { return id == kPreset || (id >= 8 && id <= 11) || (id >= 17 && id <= 20); }

// The five switches: middle/side, link, enable 1, enable 2, side-chain.
constexpr ParamID kSwitches[] = {kMiddleSide, kLink, kEnable1, kEnable2, kSidechain};

struct HostSetup {
  double rate;
  int32_t maxBlock;
};

// A rate change with a longer maximum, the same again (hosts re-run set-up on every re-activation), and a rate
// change to a shorter maximum.
constexpr HostSetup kSetups[] = {{44100.0, 512}, {48000.0, 1024}, {48000.0, 1024}, {44100.0, 256}};

class AllocationTest : public HostTest {
 protected:
  template <class Sample>
  void Check(int32_t sampleSize) {
    plug->activateDefaultBuses();
    const int32_t longest = 1024;
    AudioBuses<Sample> in({4}, longest), out({2}, longest);
    for (int c = 0; c < 4; ++c) FillSine(in.channel(0, c), longest, 0.3, 30.0 + 7 * c);
    vst3host::ParameterChanges changes;
    int block = 0;
    for (const HostSetup& setup : kSetups) {
      SCOPED_TRACE(testing::Message() << "set-up at " << setup.rate << " Hz, at most " << setup.maxBlock);
      plug->stop();
      ASSERT_EQ(plug->start({kRealtime, sampleSize, setup.maxBlock, setup.rate}, {kArrAmbi1stOrder}, {kArrStereo}),
                kResultOk);
      const int32_t max = setup.maxBlock;
      const int32_t lengths[] = {max, 1, 37, max - 1, 0, 128, max / 2 + 3, max};
      long heapCalls = 0;
      allocation_counter::arm();
      for (int k = 0; k < 64; ++k, ++block) {
        changes.clear();
        for (int s = 0; s < 5; ++s) changes.add(kSwitches[s], ((block >> s) & 1) ? 1.0 : 0.0);
        const auto& [id, value] = kChanges[block % std::size(kChanges)];
        changes.add(id, value);
        if (StartsRebuild(id)) {
          heapCalls += allocation_counter::disarm();
          vst3host::waitForBackgroundWork();
          allocation_counter::arm();
        }
        Process(&in, &out, lengths[k % std::size(lengths)], &changes);
      }
      Process<Sample>(nullptr, nullptr, 0, &changes);
      changes.clear();
      changes.add(kBypass, 0.0);
      changes.add(kDryWet, 1.0);
      Process(&in, &out, max, &changes);
      EXPECT_EQ(heapCalls + allocation_counter::disarm(), 0);
      EXPECT_NE(out.channel(0, 0)[max - 1], 0.0);
    }
  }
};

// The counter sees what the module itself allocates: the view is made inside it.
TEST_F(AllocationTest, TheCounterSeesTheModulesOwnAllocations) {
  allocation_counter::arm();
  IPlugView* view = ctl()->createView("editor");
  const long made = allocation_counter::disarm();
  ASSERT_NE(view, nullptr);
  view->release();
  EXPECT_GT(made, 0);
}

TEST_F(AllocationTest, ProcessDoesNotAllocate32) { Check<float>(kSample32); }
TEST_F(AllocationTest, ProcessDoesNotAllocate64) { Check<double>(kSample64); }

}  // namespace
}  // namespace vst3test
