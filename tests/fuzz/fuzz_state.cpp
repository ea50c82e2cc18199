// The state record given to setState: any length, any bytes, delivered by a stream that may hand them over a few
// at a time. The record read back must be exactly what the restore rules make of the input, and the plug-in must
// go on producing finite samples.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FuzzHost.h"
#include "host/vst3/hosting/AudioBuses.h"

using namespace fuzzhost;

namespace {

struct Fixture {
  Plug plug;
  std::vector<uint8_t> baseline;  // the record after initialisation: preset 0, not bypassed
  double min[kNumParams], max[kNumParams];
  vst3host::AudioBuses<double> in{{4}, 256}, out{{2}, 256};

  Fixture() {
    baseline = plug.GetState();
    for (int i = 0; i < kNumParams; ++i) {
      min[i] = plug.ctl()->normalizedParamToPlain(static_cast<ParamID>(i), 0.0);
      max[i] = plug.ctl()->normalizedParamToPlain(static_cast<ParamID>(i), 1.0);
    }
    plug.instance->activateDefaultBuses();
    FUZZ_CHECK(plug.instance->start({kRealtime, kSample64, 256, 48000.0}) == kResultOk, "set-up");
    for (int c = 0; c < 4; ++c)
      for (int t = 0; t < 256; ++t) in.channel(0, c)[t] = 0.5 * std::sin(0.05 * (c + 1) * t);
  }

  void SetState(const std::vector<uint8_t>& bytes, int32_t chunk) {
    vst3host::MemoryStream s(bytes);
    s.setMaxChunk(chunk);
    FUZZ_CHECK(plug.ctl()->setControllerState(&s) == kResultOk, "setState of %zu bytes", bytes.size());
  }
};

Fixture& TheFixture() {
  static Fixture* f = new Fixture;  // lives as long as the process, like the module
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = TheFixture();
  const std::vector<uint8_t> record(data, data + size);
  f.SetState(f.baseline, 0);
  f.SetState(record, static_cast<int32_t>(size % 7));

  // The model: 192 bytes read over the current values, then a bypass word read over zeros; a NaN keeps the
  // current value, anything else is clamped to the parameter's range.
  uint8_t merged[kStateSize];
  std::memcpy(merged, f.baseline.data(), 192);
  std::memset(merged + 192, 0, 4);
  std::memcpy(merged, data, std::min<size_t>(size, kStateSize));
  const std::vector<uint8_t> got = f.plug.GetState();
  for (int i = 0; i < kNumParams; ++i) {
    const double v = ReadDouble(merged + 8 * i);
    const double expected = std::isnan(v) ? ReadDouble(f.baseline.data() + 8 * i) : std::clamp(v, f.min[i], f.max[i]);
    const double actual = ReadDouble(got.data() + 8 * i);
    FUZZ_CHECK(actual == expected, "parameter %d: stored %.17g, expected %.17g", i, actual, expected);
  }
  const bool bypass = merged[192] | merged[193] | merged[194] | merged[195];
  const uint8_t word[4] = {static_cast<uint8_t>(bypass), 0, 0, 0};
  FUZZ_CHECK(std::memcmp(got.data() + 192, word, 4) == 0, "bypass word %02x%02x%02x%02x", got[192], got[193],
             got[194], got[195]);

  // Whatever was restored, a bounded input gives finite output.
  vst3::ProcessData d{};
  d.processMode = kRealtime;
  d.symbolicSampleSize = kSample64;
  d.numSamples = 256;
  d.numInputs = 1;
  d.numOutputs = 1;
  d.inputs = f.in.data();
  d.outputs = f.out.data();
  FUZZ_CHECK(f.plug.proc()->process(d) == kResultOk, "process");
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < 256; ++t)
      FUZZ_CHECK(std::isfinite(f.out.channel(0, c)[t]), "output %d at %d is %g", c, t, f.out.channel(0, c)[t]);
  return 0;
}
