/*
 * Makes the test signal, renders it through the VST 3 bundle or an LV2 instance, and finds the
 * first sample where two renders differ. Vst3Record supplies a state record, which RenderVst3
 * loads into a new instance of the same class. The functions share no state: the VST 3 ones load
 * the module anew on each call, while RenderLv2 continues with whatever state the caller's plug
 * has.
 */
#include "Reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "host/vst3/hosting/AudioBuses.h"
#include "host/vst3/hosting/BackgroundWork.h"
#include "host/vst3/hosting/HostContext.h"
#include "host/vst3/hosting/Instance.h"
#include "host/vst3/hosting/MemoryStream.h"
#include "host/vst3/hosting/Module.h"
#include "host/vst3/hosting/ParameterChanges.h"
#include "Lv2Host.h"

namespace lv2test {

Channels SteppedInput(int frames) {
  Channels in(4, std::vector<float>(static_cast<size_t>(frames)));
  const double levelsDb[] = {-6, -48, -20, -36, -12, -60, -28};
  for (int c = 0; c < 4; ++c) {
    const int step = c < 2 ? 2205 : 3100;
    for (int i = 0; i < frames; ++i) {
      // Each channel starts one table entry later than the one before: channel 0 goes from -6 to
      // -48 dB at sample 2205, channel 2 from -20 to -36 dB at sample 3100.
      const double db = levelsDb[static_cast<size_t>((i / step + c) % 7)];
      const double a = std::pow(10.0, db / 20.0);
      // The divisors are periods in samples: 97, 110, 55 and 62 for channels 0 to 3.
      in[static_cast<size_t>(c)][static_cast<size_t>(i)] =
          static_cast<float>(a * std::sin(2.0 * M_PI * i / (c < 2 ? 97.0 + 13 * c : 41.0 + 7 * c)));
    }
  }
  return in;
}

Channels RenderVst3(const std::vector<uint8_t>& record, const Channels& in, int block,
                    std::vector<std::vector<double>>* meters) {
  using namespace vst3;
  constexpr Uid kCid = makeUid(0xF2AEE70D, 0x00DE4F4E, 0x51766F74, 0x69647279);
  const int frames = static_cast<int>(in[0].size());
  // Zero-filled, so a failed load returns silence of the full length.
  Channels out(2, std::vector<float>(static_cast<size_t>(frames)));
  std::string error;
  auto module = vst3host::Module::load(TAMSOR_BUNDLE, error);
  EXPECT_TRUE(module) << error;
  if (!module) return out;
  // Declared before the instance, which is given its address, so that it is destroyed after it.
  vst3host::HostApplication host;
  auto plug = vst3host::Instance::create(*module, kCid, &host, error);
  EXPECT_TRUE(plug) << error;
  if (!plug) return out;
  plug->activateDefaultBuses();
  ProcessSetup setup{kOffline, kSample32, block, 44100.0};
  EXPECT_EQ(plug->start(setup, {kArrAmbi1stOrder}, {kArrStereo}), kResultOk);
  vst3host::MemoryStream state(record);
  EXPECT_EQ(plug->controller()->setControllerState(&state), kResultOk);
  // Without this wait the first blocks could run before that work ends, and the result would
  // depend on timing.
  vst3host::waitForBackgroundWork();

  vst3host::AudioBuses<float> ins({4}, block), outs({2}, block);
  for (int done = 0; done < frames; done += block) {
    // The last block may be shorter: 1100 frames in blocks of 512 give 512, 512 and 76.
    const int n = std::min(block, frames - done);
    for (int c = 0; c < 4; ++c) std::copy_n(&in[static_cast<size_t>(c)][static_cast<size_t>(done)], n, ins.channel(0, c));
    ProcessData d = vst3host::processData(&ins, &outs, n, nullptr, kOffline);
    // New for each block, so a meter row holds no points from earlier blocks.
    vst3host::ParameterChanges outChanges;
    d.outputParameterChanges = &outChanges;
    EXPECT_EQ(plug->processor()->process(d), kResultOk);
    if (meters) {
      std::vector<double>& row = meters->emplace_back();
      for (int32_t i = 0; i < plug->controller()->getParameterCount(); ++i) {
        ParameterInfo info{};
        plug->controller()->getParameterInfo(i, info);
        for (int32_t q = 0; q < outChanges.getParameterCount(); ++q) {
          IParamValueQueue* queue = outChanges.getParameterData(q);
          int32_t offset = 0;
          ParamValue v = 0;
          // Only a queue's first point is read. A parameter without one adds nothing, so a row's
          // index is not a parameter index.
          if (queue->getParameterId() == info.id && queue->getPoint(0, offset, v) == kResultOk)
            row.push_back(plug->controller()->normalizedParamToPlain(info.id, v));
        }
      }
    }
    for (int c = 0; c < 2; ++c) std::copy_n(outs.channel(0, c), n, &out[static_cast<size_t>(c)][static_cast<size_t>(done)]);
  }
  return out;
}

std::vector<uint8_t> Vst3Record(double preset) {
  using namespace vst3;
  constexpr Uid kCid = makeUid(0xF2AEE70D, 0x00DE4F4E, 0x51766F74, 0x69647279);
  std::string error;
  auto module = vst3host::Module::load(TAMSOR_BUNDLE, error);
  EXPECT_TRUE(module) << error;
  if (!module) return {};
  vst3host::HostApplication host;
  auto plug = vst3host::Instance::create(*module, kCid, &host, error);
  EXPECT_TRUE(plug) << error;
  if (!plug) return {};
  if (preset >= 0.0) {
    plug->activateDefaultBuses();
    EXPECT_EQ(plug->start({kRealtime, kSample32, 512, 44100.0}, {kArrAmbi1stOrder}, {kArrStereo}), kResultOk);
    vst3host::ParameterChanges changes;
    EXPECT_TRUE(changes.add(0x70727374, preset));  // 'prst'
    // A block of no samples and no buffers delivers the parameter change without rendering audio.
    ProcessData d = vst3host::processData<float>(nullptr, nullptr, 0, &changes);
    EXPECT_EQ(plug->processor()->process(d), kResultOk);
  }
  vst3host::MemoryStream state;
  EXPECT_EQ(plug->controller()->getControllerState(&state), kResultOk);
  return state.bytes();
}

Channels RenderLv2(Plug& plug, const Channels& in, const std::vector<uint32_t>& runs) {
  const auto frames = static_cast<uint32_t>(in[0].size());
  Channels out(2, std::vector<float>(frames));
  // The run list must hold a length above zero, or the loop cannot advance. Runs of 64 and 1 over
  // 100 frames give 64, 1 and 35.
  for (uint32_t done = 0, k = 0; done < frames; ++k) {
    const uint32_t n = std::min(runs[k % runs.size()], frames - done);
    for (uint32_t c = 0; c < 4; ++c) plug.Connect(c, const_cast<float*>(&in[c][done]));
    for (uint32_t c = 0; c < 2; ++c) plug.Connect(4 + c, &out[c][done]);
    plug.Run(n);
    done += n;
  }
  return out;
}

// Compares bits, so 0.0 and -0.0 differ while identical NaNs match. `b` must be at least as large
// as `a`. With 1000 frames, sample 5 of channel 1 gives 1005.
size_t FirstDifference(const Channels& a, const Channels& b) {
  for (size_t c = 0; c < a.size(); ++c)
    for (size_t i = 0; i < a[c].size(); ++i)
      if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0) return c * a[c].size() + i;
  return SIZE_MAX;
}

}  // namespace lv2test
