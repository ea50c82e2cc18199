// Whole-plug-in regression: renders in every mode, in 32- and 64-bit and at several block sizes, must hash
// to the checksums recorded in fixtures/golden-renders.txt, bit for bit.
//
// Windows builds compare with the same checksums, except for the cases listed in GOLDEN_RENDERS_PLATFORM: the
// 64-bit renders, which the C runtime's exp, pow and log10 (one or two units in the last place away from
// glibc's for some arguments, in the test's signal as in the plug-in) change below float precision.
//
// TAMSOR_GOLDEN_WRITE=FILE makes the test write the checksums of the build under test to FILE instead of
// comparing. The committed file was written so by a build of the code before any change meant to leave the
// output as it was.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "TestHost.h"
#include "host/vst3/hosting/BackgroundWork.h"

namespace vst3test {
namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 2 * kRate;

struct Mode {
  const char* name;
  std::vector<std::pair<int, double>> switches;  // plain values over kBase
  bool key;                                      // four input channels, key on 3 and 4
};

// Plain values of every parameter: two differently set channels, partly wet, times that differ, so that a
// render depends on each setting.
constexpr double kBase[kNumParams] = {0, 0, 1, 1,
                                      10, 3, 80, -30, 4, -1, 0.2, 0.05, 6,
                                      5, 20, 40, -24, 3, -2.5, -0.1, 0.15, 3,
                                      0, 0.8};

const Mode kModes[] = {
    {"left-right", {}, false},
    {"middle-side", {{kMiddleSide, 1}}, false},
    {"linked", {{kLink, 1}}, false},
    {"keyed", {{kSidechain, 1}}, true},
    {"keyed-middle-side", {{kSidechain, 1}, {kMiddleSide, 1}}, true},
    {"channel-2-off", {{kEnable2, 0}}, false},
    {"middle-side-channel-1-off", {{kMiddleSide, 1}, {kEnable1, 0}}, false},
};

// Block sizes of a render, repeated until the end; the last one cycles through odd sizes.
const std::vector<std::vector<int>> kBlockings = {{32}, {64}, {512}, {4096}, {13, 511, 1, 813}};

// Main channels: noise sweeping between about -60 and 0 dBFS; key channels: noise on other sweeps.
double SignalSample(int channel, int t, uint32_t& seed) {
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  const double noise = seed * (2.0 / 4294967296.0) - 1.0;
  const double db = -30.0 + 30.0 * std::sin(2.0 * M_PI * t / (kRate * (0.35 + 0.2 * channel)) + channel);
  return noise * std::pow(10.0, db / 20.0);
}

std::vector<uint8_t> StateRecord(const Mode& mode) {
  std::vector<uint8_t> bytes(kStateSize, 0);
  double v[kNumParams];
  std::copy(std::begin(kBase), std::end(kBase), v);
  for (const auto& [index, value] : mode.switches) v[index] = value;
  for (int i = 0; i < kNumParams; ++i) WriteDouble(bytes, 8 * static_cast<size_t>(i), v[i]);
  return bytes;
}

uint64_t Fnv1a(uint64_t h, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

std::string CaseName(const Mode& mode, int bits, const std::vector<int>& blocks) {
  std::ostringstream s;
  s << mode.name << '/' << bits;
  for (size_t i = 0; i < blocks.size(); ++i) s << (i ? ',' : '/') << blocks[i];
  return s.str();
}

class GoldenTest : public HostTest {
 protected:
  // A fresh instance set up as tamsor-render sets it up, the settings restored as a state, tables rebuilt;
  // answers the hash of both output channels as the host receives them, channel after channel.
  template <class Sample>
  uint64_t Render(const Mode& mode, const std::vector<int>& blocks) {
    constexpr bool k32 = std::is_same<Sample, float>::value;
    auto inst = vst3host::Instance::create(*module, kTamsorCid, &host, error);
    EXPECT_TRUE(inst) << error;
    if (!inst) return 0;
    int maxBlock = 0;
    for (int b : blocks) maxBlock = std::max(maxBlock, b);
    inst->activateDefaultBuses();
    inst->component()->activateBus(kAudio, kInput, 0, 1);
    const ProcessSetup setup{kOffline, k32 ? kSample32 : kSample64, maxBlock, static_cast<double>(kRate)};
    EXPECT_EQ(inst->start(setup, {mode.key ? kArrAmbi1stOrder : kArrStereo}, {kArrStereo}), kResultOk);
    vst3host::MemoryStream state(StateRecord(mode));
    EXPECT_EQ(inst->controller()->setControllerState(&state), kResultOk);
    vst3host::waitForBackgroundWork();

    const int channels = mode.key ? 4 : 2;
    std::vector<std::vector<Sample>> signal(static_cast<size_t>(channels), std::vector<Sample>(kFrames));
    uint32_t seed = 0x9E3779B9u;
    for (int t = 0; t < kFrames; ++t)
      for (int c = 0; c < channels; ++c) signal[static_cast<size_t>(c)][static_cast<size_t>(t)] =
          static_cast<Sample>(SignalSample(c, t, seed));

    AudioBuses<Sample> in({channels}, maxBlock), out({2}, maxBlock);
    std::vector<std::vector<Sample>> rendered(2);
    for (int pos = 0, b = 0; pos < kFrames; ++b) {
      const int n = std::min(blocks[static_cast<size_t>(b) % blocks.size()], kFrames - pos);
      for (int c = 0; c < channels; ++c)
        std::copy_n(signal[static_cast<size_t>(c)].data() + pos, n, in.channel(0, c));
      ProcessData d = vst3host::processData(&in, &out, n, nullptr, kOffline);
      EXPECT_EQ(inst->processor()->process(d), kResultOk);
      for (int c = 0; c < 2; ++c) rendered[static_cast<size_t>(c)].insert(rendered[static_cast<size_t>(c)].end(),
                                                                           out.channel(0, c), out.channel(0, c) + n);
      pos += n;
    }
    uint64_t h = 0xcbf29ce484222325ull;
    for (const auto& ch : rendered) h = Fnv1a(h, ch.data(), ch.size() * sizeof(Sample));
    return h;
  }

  std::map<std::string, uint64_t> RenderAll() {
    std::map<std::string, uint64_t> sums;
    for (const Mode& mode : kModes)
      for (const auto& blocks : kBlockings) {
        sums[CaseName(mode, 64, blocks)] = Render<double>(mode, blocks);
        sums[CaseName(mode, 32, blocks)] = Render<float>(mode, blocks);
      }
    return sums;
  }
};

TEST_F(GoldenTest, RendersMatchTheRecordedChecksums) {
  const std::map<std::string, uint64_t> sums = RenderAll();
  if (const char* path = std::getenv("TAMSOR_GOLDEN_WRITE")) {
    std::ofstream file(path);
    file << "# case (mode/bits/block sizes) and FNV-1a 64 of the output channels as the host receives them\n";
    for (const auto& [name, h] : sums) {
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016" PRIx64, h);
      file << name << ' ' << hex << '\n';
    }
    ASSERT_TRUE(file.good()) << path;
    GTEST_SKIP() << "checksums written to " << path;
  }

  std::map<std::string, uint64_t> recorded;
  const auto read = [&recorded](const char* path) {
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << path;
    for (std::string line; std::getline(file, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      std::string name, hex;
      s >> name >> hex;
      recorded[name] = std::stoull(hex, nullptr, 16);
    }
  };
  read(GOLDEN_RENDERS);
  const size_t shared = recorded.size();
#ifdef GOLDEN_RENDERS_PLATFORM
  read(GOLDEN_RENDERS_PLATFORM);
#endif
  ASSERT_EQ(recorded.size(), shared) << "the platform's file names cases that are not rendered";
  ASSERT_EQ(recorded.size(), sums.size()) << "the recorded cases are not the rendered ones";
  for (const auto& [name, h] : sums) {
    ASSERT_TRUE(recorded.count(name)) << name << " is not recorded";
    EXPECT_EQ(recorded[name], h) << name << " renders other samples than recorded";
  }
}

}  // namespace
}  // namespace vst3test
