// Offline rendering speed of tamsor-render's core on the built bundle, as a ratio to real time: a stereo file at
// 48 kHz with a stereo side-chain key, expander working, float WAV in and out.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/vst3/hosting/BackgroundWork.h"
#include "tools/tamsor-render/audio_file.h"
#include "tools/tamsor-render/options.h"
#include "tools/tamsor-render/plugin.h"
#include "tools/tamsor-render/progress.h"
#include "tools/tamsor-render/render.h"
#include "tools/tamsor-render/settings.h"

namespace {

constexpr int kRate = 48000;
// Should stay a whole number: writeNoise truncates it to count one-second blocks, while the
// real-time counter uses it untruncated, so a fraction would skew the ratio.
constexpr double kSeconds = 60.0;

std::string scratch(const char* name) { return "/tmp/bench-render-" + std::to_string(getpid()) + "-" + name; }

void writeNoise(const std::string& path, uint32_t seed) {
  std::vector<double> block(2 * kRate);
  render::AtomicFile file(path);
  render::AudioWriter w(file, kRate, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  for (int s = 0; s < static_cast<int>(kSeconds); ++s) {
    for (size_t i = 0; i < block.size(); ++i) {
      // Xorshift generator, so the files hold the same noise on every run. A seed of 0 would stay
      // 0 and give a constant instead of noise.
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      // Maps the 32-bit value to about -0.5..0.5, then applies a gain that changes each second
      // between 0.1 and 1.1, so peaks stay within 0.55. At s = 0 the gain is 0.6 and samples lie
      // within 0.3 of zero.
      block[i] = (static_cast<double>(seed) / 4294967296.0 - 0.5) * (0.6 + 0.5 * std::sin(s * 0.9));
    }
    w.write(block.data(), kRate);
  }
  w.finish();
  file.commit();
}

void BM_RenderStereoWithKey(benchmark::State& state) {
  const int precision = static_cast<int>(state.range(0));
  const std::string in = scratch("in.wav"), key = scratch("key.wav"), out = scratch("out.wav");
  writeNoise(in, 1);
  writeNoise(key, 2);
  render::PluginModule module(TAMSOR_BUNDLE);
  for (auto _ : state) {
    state.PauseTiming();
    auto plugin = module.instantiate();
    render::Layout layout;
    layout.key = true;
    layout.precision = precision;
    plugin->configure(layout);
    render::applySettings(*plugin, module.classId(),
                          render::parseOptions({"--set", "Side-chain=on", "--set", "Dry/Wet=1", "--set", "Threshold ch1=-20",
                                                "--set", "Threshold ch2=-20", "--list-params"}));
    // Work still running in the background would otherwise overlap the timed section and compete
    // with the render.
    vst3host::waitForBackgroundWork();
    render::AudioReader input(in, "input"), keyed(key, "key");
    render::AtomicFile file(out);
    render::AudioWriter writer(file, kRate, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    render::ProgressBar quiet(0, kRate, false);
    state.ResumeTiming();
    render::renderFile(*plugin, input, &keyed, writer, nullptr, quiet);
    // Finishing the writer is timed along with the render.
    writer.finish();
  }
  // Rendered seconds per measured second: 10 iterations taking 20 s in total give 600 / 20 = 30.
  // UseRealTime makes the divisor wall-clock time.
  state.counters["x_real_time"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  unlink(in.c_str());
  unlink(key.c_str());
}
BENCHMARK(BM_RenderStereoWithKey)->Arg(64)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
