// Cost of Tamsor::ProcessBlock against one fused per-sample loop doing the same arithmetic
// (power -> table gain -> attack/release -> gain x audio -> makeup -> dry/wet). The counter
// "ratio" is the plug-in's time over the fused loop's, measured block by block in turn.
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugin/Tamsor.h"

namespace {

constexpr int kTableSize = 131072;
constexpr double kResolution = 1024.0;

struct Channel {
  double memory, attack, release, thresholdReciprocal, makeup;
  const std::vector<double>* table;
  double power = 0.0, gain = 0.0;

  double Gain(double level) const {
    const double v = (thresholdReciprocal * level) * kResolution;
    return (*table)[v > -1.0 && v < kTableSize ? static_cast<int>(v) : kTableSize - 1];
  }
  double Smooth(double x) {
    const double g = x < gain ? release : attack;
    gain = (1.0 - g) * x + g * gain;
    return gain;
  }
};

// The same expander, hand-fused, with the factors the plug-in's parameters give.
class Fused {
 public:
  Fused(const Tamsor& plug, bool middleSide, bool link) : mMiddleSide(middleSide), mLink(link) {
    const double fs = plug.SampleRate();
    for (int c = 0; c < 2; ++c) {
      const int base = c ? Tamsor::kRms2 : Tamsor::kRms1;
      auto value = [&](int offset) {
        const IParam* p = plug.GetParam(base + offset);
        return p ? p->Value() : 0.0;
      };
      const double ratio = value(4), softness = std::pow(10.0, value(5)), color = value(6), quality = value(7);
      mTable[c].resize(kTableSize);
      for (int i = 0; i < kTableSize; ++i) {
        const double u = i / kResolution;
        if (u == 0.0) {
          mTable[c][i] = 0.0;
          continue;
        }
        const double L = std::log10(u) * -10.0, S = L * L, K = std::sqrt(S + softness);
        mTable[c][i] = std::pow(10.0, ((K + L) / -40.0) * (ratio - 1.0)) + std::exp(-(S * quality)) * color;
      }
      mCh[c] = {value(0) == 0.0 ? 0.0 : std::exp(-1000.0 / (fs * value(0))),
                std::exp(-1.0 / (value(2) * 0.001 * fs)),
                std::exp(-1.0 / (value(1) * 0.001 * fs)),
                1.0 / std::pow(10.0, value(3) / 10.0),
                std::pow(10.0, value(8) / 20.0),
                &mTable[c]};
    }
    mDryWet = plug.GetParam(Tamsor::kDryWet)->Value();
  }

  void Process(double** in, double** out, int n) {
    const double h = std::sqrt(0.5), d = mDryWet;
    Channel& c1 = mCh[0];
    Channel& c2 = mCh[1];
    for (int t = 0; t < n; ++t) {
      const double L = in[0][t], R = in[1][t];
      const double a1 = mMiddleSide ? h * (L + R) : L, a2 = mMiddleSide ? h * (L - R) : R;
      c1.power = c1.memory * c1.power + ((1.0 - c1.memory) * a1) * a1;
      c2.power = c2.memory * c2.power + ((1.0 - c2.memory) * a2) * a2;
      double g1, g2;
      if (mLink) {
        g1 = g2 = c1.Smooth(c1.Gain(c1.power + c2.power));
      } else {
        g1 = c1.Smooth(c1.Gain(c1.power));
        g2 = c2.Smooth(c2.Gain(c2.power));
      }
      double y1 = c1.makeup * (g1 * a1), y2 = c2.makeup * (g2 * a2);
      if (mMiddleSide) {
        const double m = y1, s = y2;
        y1 = h * (m + s), y2 = h * (m - s);
      }
      out[0][t] = d * y1 + (1.0 - d) * L;
      out[1][t] = d * y2 + (1.0 - d) * R;
    }
  }

 private:
  bool mMiddleSide, mLink;
  std::vector<double> mTable[2];
  Channel mCh[2];
  double mDryWet;
};

// range(0): frames per block; range(1): 0 = default wiring, 1 = linked middle/side.
void BM_ProcessBlock(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool modes = state.range(1) != 0;
  Tamsor plug;
  for (int i = 0; i < Tamsor::kNumParams; ++i) plug.ParameterChanged(i);  // the defaults reach the filters
  plug.GetParam(Tamsor::kMiddleSide)->Set(modes);
  plug.GetParam(Tamsor::kLink)->Set(modes);
  plug.ParameterChanged(Tamsor::kMiddleSide);
  plug.ParameterChanged(Tamsor::kLink);
  Fused fused(plug, modes, modes);

  std::vector<double> buffers[6];
  for (auto& b : buffers) b.resize(n);
  for (int t = 0; t < n; ++t) {
    buffers[0][t] = 0.5 * std::sin(0.01 * t);
    buffers[1][t] = 0.3 * std::sin(0.017 * t + 1.0);
  }
  double* ins[4] = {buffers[0].data(), buffers[1].data(), buffers[0].data(), buffers[1].data()};
  double* outs[2] = {buffers[2].data(), buffers[3].data()};
  double* fusedOuts[2] = {buffers[4].data(), buffers[5].data()};

  // Let the tables rebuilt by the parameter changes finish, and the buffers settle.
  using Clock = std::chrono::steady_clock;
  std::lock_guard<std::recursive_mutex> lock(plug.PluginLock());
  for (const auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(200);)
    plug.ProcessBlock(ins, outs, n);

  Clock::duration plugTime{}, fusedTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    plug.ProcessBlock(ins, outs, n);
    const auto t1 = Clock::now();
    fused.Process(ins, fusedOuts, n);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(outs[0][n - 1]);
    benchmark::DoNotOptimize(fusedOuts[0][n - 1]);
    plugTime += t1 - t0;
    fusedTime += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ratio"] = std::chrono::duration<double>(plugTime).count() /
                            std::chrono::duration<double>(fusedTime).count();
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ProcessBlock)->ArgsProduct({{64, 512}, {0, 1}})->ArgNames({"frames", "linked_ms"})->UseManualTime();

}  // namespace
