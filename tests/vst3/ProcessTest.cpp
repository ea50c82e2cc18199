// The processing contract: block-time parameter changes, bypass and presets, bus mapping, sample sizes,
// long blocks, null and aliased buffers.
#include <algorithm>
#include <functional>
#include <limits>

#include "TestHost.h"
#include "host/vst3/hosting/BackgroundWork.h"
#include "support/AllocationCounter.h"

namespace vst3test {
namespace {

using Settings = std::vector<std::pair<ParamID, double>>;
using Output = std::array<std::vector<double>, 2>;

// Fully processed, below threshold: a quiet signal is clearly attenuated.
const Settings kAudible = {{kDryWet, 1.0}, {kThreshold1, 0.5}, {kThreshold2, 0.5}};

// Main channels: quiet sines; side-chain channels: loud ones.
double Signal(int channel, int i) {
  const double amplitude = channel < 2 ? 0.05 : 0.9;
  return static_cast<float>(amplitude * std::sin(2.0 * M_PI * i / (37.0 + 11.0 * channel)));
}

struct Render {
  Settings settings = kAudible;
  int32_t sampleSize = kSample64;
  SpeakerArrangement arrangement = kArrAmbi1stOrder;
  int32_t inChannels = 4;  // channels passed on input bus 0
  int32_t maxBlock = 256;
  int32_t frames = 256;  // per process call
  int32_t calls = 8;
  std::function<double(int, int)> signal = Signal;
  // Adjusts the buses (AudioBuses<Sample>*) before each call: null pointers, aliasing.
  std::function<void(int call, void* in, void* out)> tweak;
  const std::vector<uint8_t>* restore = nullptr;  // a state set before the set-up
  std::vector<uint8_t>* save = nullptr;           // receives the state after the last call
};

class ProcessTest : public HostTest {
 protected:
  // A fresh instance renders the signal; the output channels come back (their storage, whatever was nulled).
  template <class Sample>
  Output RenderNew(const Render& r) {
    auto inst = vst3host::Instance::create(*module, kTamsorCid, &host, error);
    EXPECT_TRUE(inst) << error;
    if (!inst) return {};
    if (r.restore) {
      vst3host::MemoryStream s(*r.restore);
      EXPECT_EQ(inst->controller()->setControllerState(&s), kResultOk);
    }
    inst->activateDefaultBuses();
    EXPECT_EQ(inst->start({kRealtime, r.sampleSize, r.maxBlock, 44100.0}, {r.arrangement}, {kArrStereo}), kResultOk);
    vst3host::ParameterChanges changes;
    for (const auto& [id, v] : r.settings) changes.add(id, v);
    ProcessData flush{};
    flush.symbolicSampleSize = r.sampleSize;
    flush.inputParameterChanges = &changes;
    EXPECT_EQ(inst->processor()->process(flush), kResultOk);
    // Shape settings rebuild the gain tables in the background; let them finish so renders compare.
    vst3host::waitForBackgroundWork();

    AudioBuses<Sample> in({r.inChannels}, r.frames), out({2}, r.frames);
    Output result;
    for (int call = 0; call < r.calls; ++call) {
      if (r.tweak) r.tweak(call, &in, &out);
      for (int c = 0; c < r.inChannels; ++c)
        if (Sample* p = in.pointers(0)[c])
          for (int i = 0; i < r.frames; ++i) p[i] = static_cast<Sample>(r.signal(c, call * r.frames + i));
      ProcessData d{};
      d.symbolicSampleSize = r.sampleSize;
      d.numSamples = r.frames;
      d.numInputs = 1;
      d.numOutputs = 1;
      d.inputs = in.data();
      d.outputs = out.data();
      EXPECT_EQ(inst->processor()->process(d), kResultOk);
      for (int c = 0; c < 2; ++c)
        result[c].insert(result[c].end(), out.channel(0, c), out.channel(0, c) + r.frames);
    }
    if (r.save) {
      vst3host::MemoryStream s;
      EXPECT_EQ(inst->controller()->getControllerState(&s), kResultOk);
      *r.save = s.bytes();
    }
    return result;
  }

  static void ExpectNear(const Output& a, const Output& b, double tolerance, const char* what) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(a[c].size(), b[c].size()) << what;
      for (size_t i = 0; i < a[c].size(); ++i)
        ASSERT_NEAR(a[c][i], b[c][i], tolerance) << what << ": channel " << c << ", sample " << i;
    }
  }

  static double Level(const Output& o, int c) { return Rms(o[c].data(), static_cast<int>(o[c].size())); }
};

TEST_F(ProcessTest, BypassSwitchesAboveOneHalf) {
  Start(kSample64);
  Flush({{kDryWet, 1.0}, {kThreshold1, 0.5}, {kThreshold2, 0.5}});
  AudioBuses<double> in({4}, 512), out({2}, 512);
  for (int c = 0; c < 4; ++c) FillSine(in.channel(0, c), 512, 0.05, 41.0);

  const struct {
    double value;
    bool bypassed;
  } cases[] = {{0.5, false}, {0.5001, true}, {0.0, false}, {1.0, true}};
  for (const auto& k : cases) {
    vst3host::ParameterChanges changes;
    changes.add(kBypass, k.value);
    ASSERT_EQ(Process(&in, &out, 512, &changes), kResultOk);
    EXPECT_EQ(ctl()->getParamNormalized(kBypass), k.bypassed ? 1.0 : 0.0) << k.value;
    bool same = true;
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 512; ++i) same = same && out.channel(0, c)[i] == in.channel(0, c)[i];
    EXPECT_EQ(same, k.bypassed) << k.value;
  }
}

// Hosts send the bypass only when it changes, so a new set-up (a buffer size or rate change) keeps it, and the
// audio stays bypassed.
TEST_F(ProcessTest, BypassSurvivesANewSetUp) {
  Start(kSample64);
  Flush({{kDryWet, 1.0}, {kThreshold1, 0.5}, {kThreshold2, 0.5}, {kBypass, 1.0}});
  const ProcessSetup setups[] = {{kRealtime, kSample64, 512, 44100.0},
                                 {kRealtime, kSample64, 128, 44100.0},
                                 {kRealtime, kSample32, 256, 48000.0}};
  for (const ProcessSetup& setup : setups) {
    SCOPED_TRACE(testing::Message() << setup.maxSamplesPerBlock << " frames at " << setup.sampleRate);
    plug->stop();
    ASSERT_EQ(plug->start(setup), kResultOk);
    EXPECT_EQ(ctl()->getParamNormalized(kBypass), 1.0);
    const auto passesInput = [&](auto zero) {
      using Sample = decltype(zero);
      const int n = setup.maxSamplesPerBlock;
      AudioBuses<Sample> in({4}, n), out({2}, n);
      for (int c = 0; c < 4; ++c) FillSine(in.channel(0, c), n, 0.05, 41.0);
      EXPECT_EQ(Process(&in, &out, n), kResultOk);
      bool same = true;
      for (int c = 0; c < 2; ++c) same = same && std::equal(in.channel(0, c), in.channel(0, c) + n, out.channel(0, c));
      return same;
    };
    const bool same = setup.symbolicSampleSize == kSample64 ? passesInput(0.0) : passesInput(0.0f);
    EXPECT_TRUE(same) << "the audio is processed again";
  }
}

// Linked, channel 2 takes Makeup ch1: in the session, after reopening it, and whatever its own grayed
// Makeup ch2 control is set to.
TEST_F(ProcessTest, LinkedProjectReopensAsSaved) {
  const double plus12 = ctl()->plainParamToNormalized(kMakeup1, 12.0);
  Output sessions[2];
  for (int automated = 0; automated < 2; ++automated) {
    SCOPED_TRACE(automated ? "Makeup ch2 automated" : "Makeup ch2 untouched");
    Render saving;
    saving.settings.insert(saving.settings.end(), {{kLink, 1.0}, {kMakeup1, plus12}});
    if (automated) saving.settings.push_back({kMakeup2, 0.8});
    std::vector<uint8_t> state;
    saving.save = &state;
    sessions[automated] = RenderNew<double>(saving);
    Render reopening;
    reopening.settings = {};
    reopening.restore = &state;
    EXPECT_EQ(RenderNew<double>(reopening), sessions[automated]);
  }
  EXPECT_EQ(sessions[1], sessions[0]);
  EXPECT_GT(Level(sessions[0], 1), 2.0 * Level(RenderNew<double>({}), 1));  // the +12 dB is heard
}

TEST_F(ProcessTest, PresetParameterSelectsFactoryPresets) {
  Start(kSample64);
  handler.clear();  // the first activation's request to read the values
  Flush({{kPreset, 0.34}});  // preset 1: middle/side
  EXPECT_EQ(Plain(kMiddleSide), 1.0);
  EXPECT_EQ(Plain(kEnable1), 1.0);
  Flush({{kEnable1, 0.0}});
  Flush({{kPreset, 1.0}});  // past the last preset: nothing applied
  EXPECT_EQ(Plain(kEnable1), 0.0);
  EXPECT_EQ(Plain(kMiddleSide), 1.0);
  Flush({{kEnable1, 1.0}});
  Flush({{kPreset, 0.999}});  // preset 2: parallel, side-chain switch 0.5, both channels off
  const auto state = GetState();
  EXPECT_EQ(ReadDouble(state, 8 * kMiddleSide), 0.0);
  EXPECT_EQ(ReadDouble(state, 8 * kEnable1), 0.0);
  EXPECT_EQ(ReadDouble(state, 8 * kEnable2), 0.0);
  EXPECT_EQ(ReadDouble(state, 8 * kSidechain), 0.5);
  EXPECT_TRUE(handler.events().empty());  // nothing goes to the component handler from the audio thread
}

// A preset applied with a block reports every value it set back with that block, so the host's display follows.
TEST_F(ProcessTest, APresetReportsEveryValueToTheHost) {
  Start(kSample64);
  AudioBuses<double> in({4}, 64), out({2}, 64);
  vst3host::ParameterChanges changes, reported;
  ASSERT_TRUE(changes.add(kPreset, 0.34));  // preset 1: middle/side
  ProcessData d = vst3host::processData(&in, &out, 64, &changes);
  d.outputParameterChanges = &reported;
  ASSERT_EQ(proc()->process(d), kResultOk);
  // Every block with audio also carries the meters, the read-only parameters; they are left out here.
  auto readOnly = [&](ParamID id) {
    for (int32_t i = 0; i < ctl()->getParameterCount(); ++i) {
      ParameterInfo info{};
      if (ctl()->getParameterInfo(i, info) == kResultOk && info.id == id) return (info.flags & 0x2) != 0;
    }
    return false;
  };
  auto reportedValues = [&] {
    int32_t n = 0;
    for (int32_t i = 0; i < reported.getParameterCount(); ++i) n += !readOnly(reported.getParameterData(i)->getParameterId());
    return n;
  };
  std::vector<ParamID> ids;
  for (int32_t i = 0; i < reported.getParameterCount(); ++i) {
    IParamValueQueue* q = reported.getParameterData(i);
    if (readOnly(q->getParameterId())) continue;
    int32_t offset = -1;
    ParamValue value = -1;
    ASSERT_EQ(q->getPointCount(), 1);
    ASSERT_EQ(q->getPoint(0, offset, value), kResultOk);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(value, ctl()->getParamNormalized(q->getParameterId())) << q->getParameterId();
    ids.push_back(q->getParameterId());
  }
  std::vector<ParamID> expected;  // every host parameter of the plug-in's own
  for (int32_t i = 0; i < ctl()->getParameterCount(); ++i) {
    ParameterInfo info{};
    ASSERT_EQ(ctl()->getParameterInfo(i, info), kResultOk);
    if (info.id != kPreset && info.id != kBypass && !(info.flags & 0x2)) expected.push_back(info.id);
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(Plain(kMiddleSide), 1.0);

  // Without a preset, and for a preset index that applies nothing, nothing is reported.
  for (double v : {-1.0, 1.0}) {
    reported.clear();
    changes.clear();
    if (v >= 0) {
      ASSERT_TRUE(changes.add(kPreset, v));
    }
    ASSERT_EQ(proc()->process(d), kResultOk);
    EXPECT_EQ(reportedValues(), 0) << v;
  }
}

TEST_F(ProcessTest, OnlyTheLastPointOfAQueueCountsAndUnknownIdsAreIgnored) {
  const auto before = GetState();
  vst3host::ParameterChanges changes;
  int32_t index = 0;
  IParamValueQueue* q = changes.addParameterData(kDryWet, index);
  ASSERT_NE(q, nullptr);
  for (const auto& [offset, v] : {std::pair<int32_t, double>{0, 0.2}, {10, 0.7}, {20, 0.4}})
    ASSERT_EQ(q->addPoint(offset, v, index), kResultOk);
  changes.add(24, 1.0);
  changes.add(0x80000000u, 1.0);
  changes.add(0xFFFFFFFFu, 1.0);
  changes.addParameterData(kMiddleSide, index);  // a queue without points
  // A parameter flush before any processing set-up still applies the changes.
  ASSERT_EQ(Process<double>(nullptr, nullptr, 0, &changes), kResultOk);
  EXPECT_DOUBLE_EQ(Plain(kDryWet), 0.4);
  auto after = GetState();
  WriteDouble(after, 8 * kDryWet, ReadDouble(before, 8 * kDryWet));
  EXPECT_EQ(after, before);
}

// Hosts send automation again with every block; a value the parameter already had through the host is set
// and acted on all the same when a state, or the controller, changed the parameter in between.
TEST_F(ProcessTest, AValueSentAgainAppliesAfterAnotherPathChangedTheParameter) {
  Start(kSample64);
  AudioBuses<double> in({4}, 256), out({2}, 256);
  for (int c = 0; c < 4; ++c) FillSine(in.channel(0, c), 256, 0.05, 37.0);
  auto attenuated = [&] {
    EXPECT_EQ(Process(&in, &out, 256), kResultOk);
    return Rms(out.channel(0, 0), 256) < 0.9 * Rms(in.channel(0, 0), 256);
  };
  Flush({{kDryWet, 1.0}, {kThreshold1, 1.0}, {kThreshold2, 1.0}});  // 29 dB below the threshold
  EXPECT_TRUE(attenuated());

  auto state = GetState();
  WriteDouble(state, 8 * kDryWet, 0.0);
  vst3host::MemoryStream dry(state);
  ASSERT_EQ(ctl()->setControllerState(&dry), kResultOk);
  EXPECT_FALSE(attenuated());
  Flush({{kDryWet, 1.0}});
  EXPECT_TRUE(attenuated());

  ASSERT_EQ(ctl()->setParamNormalized(kDryWet, 0.25), kResultOk);
  Flush({{kDryWet, 1.0}});
  EXPECT_EQ(Plain(kDryWet), 1.0);
  EXPECT_TRUE(attenuated());
}

TEST_F(ProcessTest, ParameterFlushWithNoBusesAfterSetUp) {
  Start(kSample32);
  Flush({{kThreshold1, 0.25}, {kSidechain, 1.0}});
  EXPECT_DOUBLE_EQ(Plain(kThreshold1), -30.0);
  EXPECT_EQ(ReadDouble(GetState(), 8 * kSidechain), 1.0);
  ASSERT_EQ(Process<float>(nullptr, nullptr, 0, nullptr), kResultOk);
}

TEST_F(ProcessTest, ThirtyTwoBitMatchesSixtyFourBit) {
  Render r;
  const Output out64 = RenderNew<double>(r);
  r.sampleSize = kSample32;
  const Output out32 = RenderNew<float>(r);
  ExpectNear(out32, out64, 1e-6, "32 against 64 bit");
  EXPECT_LT(Level(out64, 0), 0.5 * 0.05 / std::sqrt(2.0));  // really processed
}

TEST_F(ProcessTest, SideChainKeysTheDetectorsThroughTheFourChannelBus) {
  Render quietKey;
  quietKey.signal = [](int c, int i) { return c < 2 ? Signal(c, i) : 0.0; };
  Render loudKey;

  // Switch off: the side-chain channels change nothing.
  ExpectNear(RenderNew<double>(quietKey), RenderNew<double>(loudKey), 1e-12, "side-chain off");

  quietKey.settings.push_back({kSidechain, 1.0});
  loudKey.settings.push_back({kSidechain, 1.0});
  const Output quiet = RenderNew<double>(quietKey), loud = RenderNew<double>(loudKey);
  for (int c = 0; c < 2; ++c) EXPECT_GT(Level(loud, c), 3.0 * Level(quiet, c)) << c;

  // Only two channels passed on the 4-channel bus: the detectors read the main inputs.
  Render twoChannels = loudKey;
  twoChannels.inChannels = 2;
  Render off;
  off.inChannels = 2;
  ExpectNear(RenderNew<double>(twoChannels), RenderNew<double>(off), 1e-12, "side-chain not delivered");

  // A stereo input bus: the same.
  Render stereo = loudKey;
  stereo.arrangement = kArrStereo;
  ExpectNear(RenderNew<double>(stereo), RenderNew<double>(off), 1e-12, "stereo bus");
}

TEST_F(ProcessTest, OnlyTheFirstFourOfSixInputChannelsAreUsed) {
  Render four;
  four.settings.push_back({kSidechain, 1.0});
  Render six = four;
  six.inChannels = 6;
  six.signal = [](int c, int i) { return c < 4 ? Signal(c, i) : std::numeric_limits<double>::quiet_NaN(); };
  ExpectNear(RenderNew<double>(six), RenderNew<double>(four), 1e-12, "six channels");
}

TEST_F(ProcessTest, LongBlocksAreProcessedInPiecesOfTheMaximum) {
  for (int32_t size : {kSample64, kSample32}) {
    Render pieces;
    pieces.sampleSize = size;
    pieces.frames = 100;
    pieces.calls = 20;
    Render longCalls = pieces;
    longCalls.frames = 1000;  // the announced maximum is 256
    longCalls.calls = 2;
    const Output a = size == kSample64 ? RenderNew<double>(longCalls) : RenderNew<float>(longCalls);
    const Output b = size == kSample64 ? RenderNew<double>(pieces) : RenderNew<float>(pieces);
    ExpectNear(a, b, 1e-12, size == kSample64 ? "64 bit" : "32 bit");
  }
}

// A host may announce any maximum: an absurd one reserves no more than a sensible one, and blocks longer than
// what is reserved are processed in pieces with the same result.
TEST_F(ProcessTest, AnAbsurdMaximumBlockIsAcceptedWithoutReservingIt) {
  Render huge;
  huge.maxBlock = std::numeric_limits<int32_t>::max();
  huge.frames = 20000;
  huge.calls = 2;
  Render sized = huge;
  sized.maxBlock = 20000;
  allocation_counter::refuse_larger_than(size_t{64} << 20);
  const Output a = RenderNew<double>(huge);
  allocation_counter::refuse_larger_than(0);
  ExpectNear(a, RenderNew<double>(sized), 1e-12, "in pieces");
}

TEST_F(ProcessTest, NullChannelsCountAsNotConnected) {
  for (int32_t size : {kSample64, kSample32}) {
    auto render = [&](const Render& r) { return size == kSample64 ? RenderNew<double>(r) : RenderNew<float>(r); };
    auto pointers = [size](void* buses) -> void** {
      return size == kSample64 ? reinterpret_cast<void**>(static_cast<AudioBuses<double>*>(buses)->pointers(0))
                               : reinterpret_cast<void**>(static_cast<AudioBuses<float>*>(buses)->pointers(0));
    };
    // The left input delivered in the first call only, then null: it reads as silence from then on.
    Render silentLeft;
    silentLeft.sampleSize = size;
    silentLeft.signal = [](int c, int i) { return c == 0 && i >= 256 ? 0.0 : Signal(c, i); };
    Render nullLeft = silentLeft;
    nullLeft.signal = Signal;
    nullLeft.tweak = [&](int call, void* in, void*) {
      if (call == 1) pointers(in)[0] = nullptr;
    };
    ExpectNear(render(nullLeft), render(silentLeft), 1e-12, "null input channel");

    // A null output channel is skipped; the other is still delivered, the nulled storage untouched.
    Render plain;
    plain.sampleSize = size;
    Render nullOut = plain;
    nullOut.tweak = [&](int call, void*, void* out) {
      if (call > 0) return;
      pointers(out)[1] = nullptr;
      if (size == kSample64)
        std::fill_n(static_cast<AudioBuses<double>*>(out)->channel(0, 1), 256, 7.0);
      else
        std::fill_n(static_cast<AudioBuses<float>*>(out)->channel(0, 1), 256, 7.0f);
    };
    const Output normal = render(plain);
    const Output skipped = render(nullOut);
    for (size_t i = 0; i < skipped[0].size(); ++i) {
      ASSERT_NEAR(skipped[0][i], normal[0][i], 1e-12) << i;
      ASSERT_EQ(skipped[1][i], 7.0) << i;
    }
  }
}

TEST_F(ProcessTest, AliasedSixtyFourBitBuffersGiveTheOutOfPlaceResult) {
  // Each input in its own output's memory, and crossed: input 1 in output 0's memory, input 0 in output 1's.
  for (bool crossed : {false, true})
    for (bool bypass : {false, true}) {
      Render apart;
      if (bypass) apart.settings.push_back({kBypass, 1.0});
      Render aliased = apart;
      aliased.tweak = [crossed](int call, void* in, void* out) {
        if (call > 0) return;
        auto* i = static_cast<AudioBuses<double>*>(in);
        auto* o = static_cast<AudioBuses<double>*>(out);
        for (int c = 0; c < 2; ++c) i->pointers(0)[c] = o->channel(0, crossed ? 1 - c : c);
      };
      ExpectNear(RenderNew<double>(aliased), RenderNew<double>(apart), 1e-12,
                 crossed ? (bypass ? "crossed, bypassed" : "crossed") : (bypass ? "in place, bypassed" : "in place"));
    }
}

TEST_F(ProcessTest, ChannelPointersMovedWithinTheSameArraysAreFollowed) {
  // Hosts may keep their bus records and pointer arrays and change only the pointers in them.
  auto check = [this](auto zero, int32_t size) {
    using S = decltype(zero);
    Render plain;
    plain.sampleSize = size;
    const Output expected = RenderNew<S>(plain);

    // Odd calls deliver the inputs from other memory.
    std::vector<std::vector<S>> spare(4, std::vector<S>(256));
    Render movedIn = plain;
    movedIn.tweak = [&spare](int call, void* in, void*) {
      auto* i = static_cast<AudioBuses<S>*>(in);
      for (int c = 0; c < 4; ++c) i->pointers(0)[c] = call % 2 ? spare[c].data() : i->channel(0, c);
    };
    ExpectNear(RenderNew<S>(movedIn), expected, 0.0, "inputs moved");

    // Even calls in place, odd calls apart.
    Render toggled = plain;
    toggled.tweak = [](int call, void* in, void* out) {
      auto* i = static_cast<AudioBuses<S>*>(in);
      auto* o = static_cast<AudioBuses<S>*>(out);
      for (int c = 0; c < 2; ++c) i->pointers(0)[c] = call % 2 ? i->channel(0, c) : o->channel(0, c);
    };
    ExpectNear(RenderNew<S>(toggled), expected, 0.0, "in place on every other call");

    // Odd calls write the outputs crossed: the storage of channel 0 receives channel 1.
    Render crossed = plain;
    crossed.tweak = [](int call, void*, void* out) {
      auto* o = static_cast<AudioBuses<S>*>(out);
      for (int c = 0; c < 2; ++c) o->pointers(0)[c] = o->channel(0, call % 2 ? 1 - c : c);
    };
    Output swapped = expected;
    for (int call = 1; call < plain.calls; call += 2)
      std::swap_ranges(swapped[0].begin() + call * plain.frames, swapped[0].begin() + (call + 1) * plain.frames,
                       swapped[1].begin() + call * plain.frames);
    ExpectNear(RenderNew<S>(crossed), swapped, 0.0, "outputs crossed on every other call");
  };
  check(0.0, kSample64);
  check(0.0f, kSample32);
}

TEST_F(ProcessTest, AnOutputBusNeverActivatedIsLeftUntouched) {
  Start(kSample32, 512, kArrAmbi1stOrder, false);
  ASSERT_EQ(comp()->activateBus(kAudio, kInput, 0, 1), kResultOk);
  AudioBuses<float> in({4}, 512), out({2}, 512);
  for (int c = 0; c < 4; ++c) FillSine(in.channel(0, c), 512, 0.5, 50.0);
  out.fill(7.0f);
  vst3host::ParameterChanges changes;
  changes.add(kDryWet, 1.0);
  ASSERT_EQ(Process(&in, &out, 512, &changes), kResultOk);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 512; ++i) ASSERT_EQ(out.channel(0, c)[i], 7.0f);
  EXPECT_EQ(Plain(kDryWet), 1.0);  // the block itself still happened

  ASSERT_EQ(comp()->activateBus(kAudio, kOutput, 0, 1), kResultOk);
  ASSERT_EQ(Process(&in, &out, 512), kResultOk);
  EXPECT_NE(out.channel(0, 0)[100], 7.0f);
}

TEST_F(ProcessTest, SetupRefusesWhatCannotBeProcessed) {
  plug->activateDefaultBuses();
  const ProcessSetup bad[] = {
      {kRealtime, 2, 512, 44100.0}, {kRealtime, kSample32, 0, 44100.0}, {kRealtime, kSample32, 512, 0.0},
      {kRealtime, kSample64, 512, std::numeric_limits<double>::quiet_NaN()}};
  for (ProcessSetup s : bad) EXPECT_EQ(proc()->setupProcessing(s), kResultFalse) << s.symbolicSampleSize;
  // Nothing was set up: a block with audio is ignored, output untouched.
  AudioBuses<double> in({4}, 64), out({2}, 64);
  out.fill(7.0);
  ASSERT_EQ(Process(&in, &out, 64), kResultOk);
  EXPECT_EQ(out.channel(0, 0)[0], 7.0);
  EXPECT_EQ(proc()->setProcessing(1), kResultOk);
  EXPECT_EQ(proc()->setProcessing(0), kResultOk);
}

}  // namespace
}  // namespace vst3test
