// The test host: loads the built bundle and drives one instance through its interfaces only.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/vst3/Utf16.h"
#include "host/vst3/abi/vst3.h"
#include "host/vst3/hosting/AudioBuses.h"
#include "host/vst3/hosting/HostContext.h"
#include "host/vst3/hosting/Instance.h"
#include "host/vst3/hosting/MemoryStream.h"
#include "host/vst3/hosting/Module.h"
#include "host/vst3/hosting/ParameterChanges.h"

namespace vst3test {

using namespace vst3;
using vst3host::AudioBuses;

constexpr Uid kTamsorCid = makeUid(0xF2AEE70D, 0x00DE4F4E, 0x51766F74, 0x69647279);
constexpr ParamID kPreset = 0x70727374;  // 'prst'
constexpr ParamID kBypass = 0x62706173;  // 'bpas'
// Parameters of the 196-byte record; the later ones travel in the state's tail.
constexpr int kNumParams = 24;
constexpr int kStateSize = 196;
constexpr int kNumTailParams = 10;
// prst, bpas, every plug-in parameter but the side-chain switch, then the six meters.
constexpr int kNumHostParams = 2 + kNumParams - 1 + kNumTailParams + 6;
constexpr size_t kTailSize = 12 + 8 * kNumTailParams + 4;

// Plug-in parameter indices used by the tests.
enum : ParamID {
  kMiddleSide = 0,
  kLink = 1,
  kEnable1 = 2,
  kEnable2 = 3,
  kRms1 = 4,
  kAttack1 = 5,
  kThreshold1 = 7,
  kRatio1 = 8,
  kMakeup1 = 12,
  kThreshold2 = 16,
  kMakeup2 = 21,
  kRange1 = 24,
  kHold1 = 25,
  kHighPass1 = 26,
  kLowPass1 = 27,
  kRange2 = 28,
  kHold2 = 29,
  kHighPass2 = 30,
  kLowPass2 = 31,
  kListen = 32,
  kLookahead = 33,
  kFirstUnknownId = 34,
  kSidechain = 22,
  kDryWet = 23,
};

// Builds the value from little-endian bytes by shifting, so the result doesn't depend on the
// machine's byte order: 00 00 00 00 00 00 F0 3F reads as 1.0. A position with fewer than 8 bytes
// after it makes at() throw std::out_of_range.
inline double ReadDouble(const std::vector<uint8_t>& bytes, size_t pos) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(bytes.at(pos + static_cast<size_t>(i))) << (8 * i);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The inverse of ReadDouble. It overwrites in place and never grows the vector, so the caller must
// size it first.
inline void WriteDouble(std::vector<uint8_t>& bytes, size_t pos, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes.at(pos + static_cast<size_t>(i)) = static_cast<uint8_t>(bits >> (8 * i));
}

// A sine of the given amplitude and period (samples), starting at sample `start`.
template <class Sample>
void FillSine(Sample* out, int frames, double amplitude, double period, int start = 0) {
  // The phase comes from start + i, so a signal cut into blocks stays continuous if start is the
  // number of frames already produced: 0, then 256, then 512 for blocks of 256.
  for (int i = 0; i < frames; ++i)
    out[i] = static_cast<Sample>(amplitude * std::sin(2.0 * M_PI * (start + i) / period));
}

// Sums in double even for float samples. A sine of amplitude 1 over whole periods gives about
// 0.707, and zero frames give 0 instead of a division by zero.
template <class Sample>
double Rms(const Sample* x, int frames) {
  double s = 0.0;
  for (int i = 0; i < frames; ++i) s += static_cast<double>(x[i]) * static_cast<double>(x[i]);
  return frames > 0 ? std::sqrt(s / frames) : 0.0;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = vst3host::Module::load(TAMSOR_BUNDLE, error);
    ASSERT_TRUE(module) << error;
    plug = vst3host::Instance::create(*module, kTamsorCid, &host, error);
    ASSERT_TRUE(plug) << error;
    ASSERT_TRUE(plug->singleComponent());
    ASSERT_EQ(ctl()->setComponentHandler(&handler), kResultOk);
  }

  // The instance goes before the module, because the code that its destruction runs lives in the
  // loaded bundle.
  void TearDown() override {
    plug.reset();
    module.reset();
  }

  IComponent* comp() const { return plug->component(); }
  IAudioProcessor* proc() const { return plug->processor(); }
  IEditController* ctl() const { return plug->controller(); }

  // Default buses activated, the arrangement (inputs 4 or 2 channels, stereo out) asked, processing started.
  void Start(int32_t sampleSize, int32_t maxBlock = 512, SpeakerArrangement input = kArrAmbi1stOrder,
             bool activateBuses = true) {
    // Activation comes before start. Passing false for activateBuses leaves the activation state
    // as the test set it.
    if (activateBuses) plug->activateDefaultBuses();
    ProcessSetup setup{kRealtime, sampleSize, maxBlock, 44100.0};
    ASSERT_EQ(plug->start(setup, {input}, {kArrStereo}), kResultOk);
  }

  template <class Sample>
  tresult Process(AudioBuses<Sample>* in, AudioBuses<Sample>* out, int32_t frames,
                  IParameterChanges* changes = nullptr) {
    ProcessData d = vst3host::processData(in, out, frames, changes);
    return proc()->process(d);
  }

  // Applies parameter changes the way hosts do between blocks: a flush of 0 samples without buses.
  void Flush(std::initializer_list<std::pair<ParamID, double>> values) {
    vst3host::ParameterChanges changes;
    for (const auto& [id, v] : values) ASSERT_TRUE(changes.add(id, v));
    // The sample type is spelled out because it can't be deduced from two null pointers.
    ASSERT_EQ(Process<double>(nullptr, nullptr, 0, &changes), kResultOk);
  }

  std::vector<uint8_t> GetState() {
    vst3host::MemoryStream s;
    EXPECT_EQ(ctl()->getControllerState(&s), kResultOk);
    return s.bytes();
  }
  // The 196-byte record at the head of the state.
  std::vector<uint8_t> GetRecord() {
    std::vector<uint8_t> s = GetState();
    s.resize(std::min(s.size(), static_cast<size_t>(kStateSize)));
    return s;
  }

  double Plain(ParamID id) { return ctl()->normalizedParamToPlain(id, ctl()->getParamNormalized(id)); }

  // Members are destroyed in reverse order, so the instance goes first, then the module, then the
  // handler and host context that the instance was given.
  std::string error;
  vst3host::HostApplication host;
  vst3host::ComponentHandler handler;
  std::unique_ptr<vst3host::Module> module;
  std::unique_ptr<vst3host::Instance> plug;
};

}  // namespace vst3test
