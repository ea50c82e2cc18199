// The state record given to setState: any length, any bytes, delivered by a stream that may hand them over a few
// at a time. The answer and the record read back must be exactly what the restore rules make of the input, and the
// plug-in must go on producing finite samples.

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

  tresult SetState(const std::vector<uint8_t>& bytes, int32_t chunk) {
    vst3host::MemoryStream s(bytes);
    s.setMaxChunk(chunk);
    return plug.ctl()->setControllerState(&s);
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
  FUZZ_CHECK(f.SetState(f.baseline, 0) == kResultOk, "restoring the initial state");
  const tresult answer = f.SetState(std::vector<uint8_t>(data, data + size), static_cast<int32_t>(size % 7));

  // The model: the whole values the stream holds are read over the current ones, and each is clamped to its
  // parameter's range (a NaN keeps the current value). A stream ending inside a value or inside the bypass word
  // is damaged: the whole values before it stay applied, the bypass is kept, and the answer is false.
  const size_t whole = std::min<size_t>(size, 192) / 8 * 8;
  const bool damaged = (size < 192 && size % 8 != 0) || (size > 192 && size < kStateSize);
  FUZZ_CHECK(answer == (damaged ? kResultFalse : kResultOk), "setState of %zu bytes answered %d", size, answer);
  uint8_t expected[kStateSize];
  std::memcpy(expected, f.baseline.data(), kStateSize);
  std::memcpy(expected, data, whole);
  if (size >= kStateSize) {
    const bool bypass = data[192] | data[193] | data[194] | data[195];
    const uint8_t word[4] = {static_cast<uint8_t>(bypass), 0, 0, 0};
    std::memcpy(expected + 192, word, 4);
  }
  const std::vector<uint8_t> got = f.plug.GetState();
  for (int i = 0; i < kNumParams; ++i) {
    const double v = ReadDouble(expected + 8 * i);
    const double model = std::isnan(v) ? ReadDouble(f.baseline.data() + 8 * i) : std::clamp(v, f.min[i], f.max[i]);
    const double actual = ReadDouble(got.data() + 8 * i);
    FUZZ_CHECK(actual == model, "parameter %d: stored %.17g, expected %.17g", i, actual, model);
  }
  FUZZ_CHECK(std::memcmp(got.data() + 192, expected + 192, 4) == 0, "bypass word %02x%02x%02x%02x", got[192],
             got[193], got[194], got[195]);

  // Whatever was restored, a bounded input gives finite output.
  vst3::ProcessData d = vst3host::processData(&f.in, &f.out, 256);
  FUZZ_CHECK(f.plug.proc()->process(d) == kResultOk, "process");
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < 256; ++t)
      FUZZ_CHECK(std::isfinite(f.out.channel(0, c)[t]), "output %d at %d is %g", c, t, f.out.channel(0, c)[t]);
  return 0;
}
