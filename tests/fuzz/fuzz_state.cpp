// The state given to setState: any length, any bytes, delivered by a stream that may hand them over a few at a
// time; after a whole record, perhaps a tail of the later values (seeds carry good and broken ones). The answer and
// the state read back must be exactly what the restore rules make of the input, and the plug-in must go on
// producing finite samples.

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
  double min[kNumAllParams], max[kNumAllParams];
  vst3host::AudioBuses<double> in{{4}, 256}, out{{2}, 256};

  Fixture() {
    baseline = plug.GetState();
    for (int i = 0; i < kNumAllParams; ++i) {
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

uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// What follows a whole record: no tail (bytes that do not start with the tag, or none), a good one (its
// values), or a broken one: cut anywhere, the tag included, a length that is no whole number of values or
// above 64 KiB, version 0, or a failed check.
enum class Tail { kNone, kGood, kBroken };
Tail ModelTail(const uint8_t* p, size_t n, std::vector<double>& values) {
  static const uint8_t kTag[4] = {'T', 'm', 's', 't'};
  if (n == 0 || std::memcmp(p, kTag, std::min<size_t>(n, 4)) != 0) return Tail::kNone;
  if (n < 12) return Tail::kBroken;
  const uint32_t length = Word(p + 8);
  if (length % 8 != 0 || length > 65536 || Word(p + 4) == 0 || n < 16 + length) return Tail::kBroken;
  if (Crc32(p + 4, 8 + length) != Word(p + 12 + length)) return Tail::kBroken;
  for (uint32_t k = 0; k < length; k += 8) values.push_back(ReadDouble(p + 12 + k));
  return Tail::kGood;
}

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
  // is damaged: the whole values before it stay applied, the bypass is kept, and the answer is false. After a
  // whole record and bypass word, a good tail gives the values it holds of the later parameters, the rest (all
  // without a tail) at their defaults, which the baseline holds; a broken tail refuses the whole state.
  std::vector<double> tailValues;
  const Tail tail = size >= kStateSize ? ModelTail(data + kStateSize, size - kStateSize, tailValues) : Tail::kNone;
  const size_t whole = tail == Tail::kBroken ? 0 : std::min<size_t>(size, 192) / 8 * 8;
  const bool damaged = (size < 192 && size % 8 != 0) || (size > 192 && size < kStateSize) || tail == Tail::kBroken;
  FUZZ_CHECK(answer == (damaged ? kResultFalse : kResultOk), "setState of %zu bytes answered %d", size, answer);
  std::vector<uint8_t> expected = f.baseline;
  std::memcpy(expected.data(), data, whole);
  if (size >= kStateSize && tail != Tail::kBroken) {
    const bool bypass = data[192] | data[193] | data[194] | data[195];
    const uint8_t word[4] = {static_cast<uint8_t>(bypass), 0, 0, 0};
    std::memcpy(expected.data() + 192, word, 4);
  }
  const std::vector<uint8_t> got = f.plug.GetState();
  FUZZ_CHECK(got.size() == f.baseline.size(), "state of %zu bytes", got.size());
  for (int i = 0; i < kNumAllParams; ++i) {
    const size_t at = ValueOffset(i);
    const double v = i < kNumParams ? ReadDouble(expected.data() + at)
                     : static_cast<size_t>(i - kNumParams) < tailValues.size() ? tailValues[static_cast<size_t>(i - kNumParams)]
                                                                               : ReadDouble(f.baseline.data() + at);
    const double model = std::isnan(v) ? ReadDouble(f.baseline.data() + at) : std::clamp(v, f.min[i], f.max[i]);
    const double actual = ReadDouble(got.data() + at);
    FUZZ_CHECK(actual == model, "parameter %d: stored %.17g, expected %.17g", i, actual, model);
  }
  FUZZ_CHECK(std::memcmp(got.data() + 192, expected.data() + 192, 4) == 0, "bypass word %02x%02x%02x%02x", got[192],
             got[193], got[194], got[195]);

  // Whatever was restored, a bounded input gives finite output.
  vst3::ProcessData d = vst3host::processData(&f.in, &f.out, 256);
  FUZZ_CHECK(f.plug.proc()->process(d) == kResultOk, "process");
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < 256; ++t)
      FUZZ_CHECK(std::isfinite(f.out.channel(0, c)[t]), "output %d at %d is %g", c, t, f.out.channel(0, c)[t]);
  return 0;
}
