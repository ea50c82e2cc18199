// Tamsor against one fused per-sample loop of exactly the same arithmetic (detector -> power -> table
// gain -> attack/release -> gain x audio -> makeup -> dry/wet), checked bit for bit before timing.
//
// BM_Plugin times, round by round in one run: the fused loop, the bundle through IAudioProcessor::process
// in 64-bit and in 32-bit (loaded with dlopen and set up the way tamsor-render does), and Tamsor::ProcessBlock
// alone. BM_SilenceAfterLoud times the bundle on silence that follows a loud passage, so that the detector
// states have decayed into subnormal numbers, against the same bundle on the signal. All figures are per
// sample per channel; the program ends with one table of the ratios. Every contender works out of a host's
// buffers of one block, filled and emptied around each call outside the time taken.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <malloc.h>
#include <unistd.h>

#include "host/vst3/abi/vst3.h"
#include "host/vst3/hosting/AudioBuses.h"
#include "host/vst3/hosting/BackgroundWork.h"
#include "host/vst3/hosting/HostContext.h"
#include "host/vst3/hosting/Instance.h"
#include "host/vst3/hosting/MemoryStream.h"
#include "host/vst3/hosting/Module.h"
#include "host/vst3/hosting/ParameterChanges.h"
#include "plugin/Tamsor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int kTableSize = 131072;
constexpr double kResolution = 1024.0;
constexpr int kSignalFrames = 1 << 17;  // a multiple of every block size
constexpr vst3::Uid kTamsorCid = vst3::makeUid(0xF2AEE70D, 0x00DE4F4E, 0x51766F74, 0x69647279);

enum Mode { kLeftRight, kMiddleSide, kLinked, kKeyed, kModes };
const char* const kModeNames[kModes] = {"left/right", "middle/side", "linked", "keyed"};

// The 24 plain values of the state record: defaults, Dry/Wet 1, thresholds -30 dB, ratios 4, and the mode's switches.
std::array<double, Tamsor::kNumRecordParams> Settings(Mode mode) {
  std::array<double, Tamsor::kNumRecordParams> v = {0, 0, 1, 1, 10, 10, 10, -30, 4, -2, 0, 0.1, 0,
                                              10, 10, 10, -30, 4, -2, 0, 0.1, 0, 0, 1};
  v[Tamsor::kMiddleSide] = mode == kMiddleSide;
  v[Tamsor::kLink] = mode == kLinked;
  v[Tamsor::kSidechain] = mode == kKeyed;
  return v;
}

// Channels 0 and 1: noise whose level sweeps between -60 and 0 dBFS; 2 and 3: a key of the same kind
// on another sweep. `silentFrom` frames on, everything is digital silence.
std::array<std::vector<double>, 4> MakeSignal(int frames, int silentFrom = kSignalFrames) {
  std::array<std::vector<double>, 4> s;
  uint32_t seed = 0x2545F491u;
  for (int c = 0; c < 4; ++c) {
    s[c].resize(static_cast<size_t>(frames));
    for (int t = 0; t < frames; ++t) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      const double noise = seed * (2.0 / 4294967296.0) - 1.0;
      const double db = -30.0 + 30.0 * std::sin(2.0 * M_PI * t / (kRate * (0.7 + 0.3 * c)) + c);
      s[c][static_cast<size_t>(t)] = t < silentFrom ? noise * std::pow(10.0, db / 20.0) : 0.0;
    }
  }
  return s;
}

// The plug-in's per-sample factors of a time ms: power memory (0 ms: no smoothing), attack/release.
double SmoothingFactor(double ms) { return ms == 0.0 ? 0.0 : std::exp(-1000.0 / (kRate * ms)); }
double TimeFactor(double ms) { return std::exp(-1.0 / (ms * 0.001 * kRate)); }

// Below the table's first entry: 32 steps per octave of v = u · resolution from the top bits of v, down to
// 2^-30 of an entry, their curve values after the table's entries.
constexpr uint64_t kBelowBase = (1023 - 30) << 5;
constexpr uint32_t kBelow = 30 * 32;
// The entry for v whose truncation to int32 is i (0x80000000 for NaN and outside int32).
uint32_t Entry(uint32_t i, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const auto step = static_cast<uint32_t>(bits >> 47) - static_cast<uint32_t>(kBelowBase);
  const auto last = static_cast<uint32_t>(kTableSize - 1);
  return i == 0 ? (step < kBelow ? static_cast<uint32_t>(kTableSize) + step : 0) : i < last ? i : last;
}

struct Channel {
  double memory, attack, release, thresholdReciprocal, makeup;
  std::vector<double> table;
  double power = 0.0, gain = 0.0;

  double Gain(double level) const {
    const double v = (thresholdReciprocal * level) * kResolution;
    const uint32_t i = v > -1.0 && v < kTableSize ? static_cast<uint32_t>(static_cast<int32_t>(v)) : kTableSize - 1;
    return table[Entry(i, v)];
  }
  double Smooth(double x) {
    const double g = x < gain ? release : attack;
    gain = (1.0 - g) * x + g * gain;
    return gain;
  }
};

// Both channels' factors as the parameter hook gives them for the mode's settings, with their tables.
std::array<Channel, 2> MakeChannels(Mode mode) {
  const auto v = Settings(mode);
  std::array<Channel, 2> ch;
  for (int c = 0; c < 2; ++c) {
    const double* p = &v[static_cast<size_t>(c ? Tamsor::kRms2 : Tamsor::kRms1)];
    const double ratio = p[4], softness = std::pow(10.0, p[5]), color = p[6], quality = p[7];
    Channel& x = ch[static_cast<size_t>(c)];
    x.table.resize(kTableSize + kBelow);
    for (int i = 0; i < kTableSize + static_cast<int>(kBelow); ++i) {
      const int j = i - kTableSize;
      const double u = i < kTableSize ? i / kResolution : std::ldexp(1 + (j % 32) / 32.0, j / 32 - 30) / kResolution;
      if (u == 0.0) {
        x.table[static_cast<size_t>(i)] = 0.0;
        continue;
      }
      const double L = std::log10(u) * -10.0, S = L * L, K = std::sqrt(S + softness);
      x.table[static_cast<size_t>(i)] =
          std::pow(10.0, ((K + L) / -40.0) * (ratio - 1.0)) + std::exp(-(S * quality)) * color;
    }
    x.memory = SmoothingFactor(p[0]);
    x.attack = TimeFactor(p[1]);
    x.release = TimeFactor(p[2]);
    x.thresholdReciprocal = 1.0 / std::pow(10.0, p[3] / 10.0);
    x.makeup = std::pow(10.0, p[8] / 20.0);
  }
  return ch;
}

// The expander hand-fused into one loop, with the factors the parameter hook gives for these settings.
class Fused {
 public:
  explicit Fused(Mode mode) : mMode(mode), mDryWet(Settings(mode)[Tamsor::kDryWet]) {
    const auto ch = MakeChannels(mode);
    mCh[0] = ch[0];
    mCh[1] = ch[1];
  }

  // in: main left, right, key left, right.
  void Process(const double* const* in, double* const* out, int n) {
    const double h = std::sqrt(0.5), d = mDryWet;
    const bool ms = mMode == kMiddleSide, link = mMode == kLinked;
    const int key = mMode == kKeyed ? 2 : 0;
    Channel& c1 = mCh[0];
    Channel& c2 = mCh[1];
    for (int t = 0; t < n; ++t) {
      const double L = in[0][t], R = in[1][t], kL = in[key][t], kR = in[key + 1][t];
      const double a1 = ms ? h * (L + R) : L, a2 = ms ? h * (L - R) : R;
      const double k1 = ms ? h * (kL + kR) : kL, k2 = ms ? h * (kL - kR) : kR;
      c1.power = c1.memory * c1.power + ((1.0 - c1.memory) * k1) * k1;
      c2.power = c2.memory * c2.power + ((1.0 - c2.memory) * k2) * k2;
      double g1, g2;
      if (link) {
        g1 = g2 = c1.Smooth(c1.Gain(c1.power + c2.power));
      } else {
        g1 = c1.Smooth(c1.Gain(c1.power));
        g2 = c2.Smooth(c2.Gain(c2.power));
      }
      double y1 = c1.makeup * (g1 * a1), y2 = c2.makeup * (g2 * a2);
      if (ms) {
        const double m = y1, s = y2;
        y1 = h * (m + s), y2 = h * (m - s);
      }
      out[0][t] = d * y1 + (1.0 - d) * L;
      out[1][t] = d * y2 + (1.0 - d) * R;
    }
  }

 private:
  Mode mMode;
  Channel mCh[2];
  double mDryWet;
};

// The fused loop with both channels in the two lanes of one SSE2 register (lane 0: channel 1). Every
// operation is the fused loop's, lane by lane, so each channel comes out bit for bit the same; linked, both
// lanes run channel 1's detector on the summed powers.
class TwoLane {
 public:
  explicit TwoLane(Mode mode) : mMode(mode), mCh(MakeChannels(mode)) {
    const Channel& a = mCh[0];
    const Channel& b = mode == kLinked ? mCh[0] : mCh[1];
    mTable[0] = a.table.data();
    mTable[1] = b.table.data();
    mMemory = _mm_set_pd(mCh[1].memory, mCh[0].memory);
    mFresh = _mm_set_pd(1.0 - mCh[1].memory, 1.0 - mCh[0].memory);
    mThreshold = _mm_set_pd(b.thresholdReciprocal, a.thresholdReciprocal);
    mAttack = _mm_set_pd(b.attack, a.attack);
    mRelease = _mm_set_pd(b.release, a.release);
    mMakeup = _mm_set_pd(mCh[1].makeup, mCh[0].makeup);
    mDryWet = Settings(mode)[Tamsor::kDryWet];
  }

  void Process(const double* const* in, double* const* out, int n) {
    switch (mMode) {
      case kLeftRight: return Loop<false, false, false>(in, out, n);
      case kMiddleSide: return Loop<true, false, false>(in, out, n);
      case kLinked: return Loop<false, true, false>(in, out, n);
      default: return Loop<false, false, true>(in, out, n);
    }
  }

 private:
  // The mode decided at compile time, and every factor in a local, so that nothing is reloaded per sample
  // for fear the stores alias it.
  template <bool ms, bool link, bool keyed>
  void Loop(const double* const* in, double* const* out, int n) {
    const __m128d h = _mm_set1_pd(std::sqrt(0.5)), d = _mm_set1_pd(mDryWet), dry = _mm_set1_pd(1.0 - mDryWet);
    const __m128d resolution = _mm_set1_pd(kResolution), one = _mm_set1_pd(1.0);
    const __m128d negateHigh = _mm_set_pd(-0.0, 0.0);
    const __m128d memory = mMemory, freshPower = mFresh, threshold = mThreshold, attack = mAttack,
                  release = mRelease, makeup = mMakeup;
    const __m128d attackFresh = _mm_sub_pd(one, attack), releaseFresh = _mm_sub_pd(one, release);
    const double* const table0 = mTable[0];
    const double* const table1 = mTable[1];
    const double *const l = in[0], *const r = in[1], *const kl = in[keyed ? 2 : 0], *const kr = in[keyed ? 3 : 1];
    double *const o0 = out[0], *const o1 = out[1];
    // (x0 + x1, x0 - x1): x0 - x1 is x0 + (-x1) exactly.
    auto sumDifference = [&](__m128d x) {
      return _mm_add_pd(_mm_unpacklo_pd(x, x), _mm_xor_pd(_mm_unpackhi_pd(x, x), negateHigh));
    };
    __m128d power = mPower, gain = mGain;
    for (int t = 0; t < n; ++t) {
      const __m128d x = _mm_set_pd(r[t], l[t]);
      __m128d k = keyed ? _mm_set_pd(kr[t], kl[t]) : x;
      __m128d a = x;
      if (ms) {
        a = _mm_mul_pd(h, sumDifference(x));
        k = _mm_mul_pd(h, sumDifference(k));
      }
      power = _mm_add_pd(_mm_mul_pd(memory, power), _mm_mul_pd(_mm_mul_pd(freshPower, k), k));
      const __m128d level = link ? _mm_add_pd(power, _mm_shuffle_pd(power, power, 1)) : power;
      const __m128d v = _mm_mul_pd(_mm_mul_pd(threshold, level), resolution);
      const __m128i i = _mm_cvttpd_epi32(v);
      const auto i0 = static_cast<uint32_t>(_mm_cvtsi128_si32(i));
      const auto i1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1)));
      const __m128d g = _mm_set_pd(table1[Entry(i1, _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)))], table0[Entry(i0, _mm_cvtsd_f64(v))]);
      const __m128d falling = _mm_cmplt_pd(g, gain);
      const __m128d factor = _mm_or_pd(_mm_and_pd(falling, release), _mm_andnot_pd(falling, attack));
      const __m128d fresh = _mm_or_pd(_mm_and_pd(falling, releaseFresh), _mm_andnot_pd(falling, attackFresh));
      gain = _mm_add_pd(_mm_mul_pd(fresh, g), _mm_mul_pd(factor, gain));
      __m128d y = _mm_mul_pd(makeup, _mm_mul_pd(gain, a));
      if (ms) y = _mm_mul_pd(h, sumDifference(y));
      const __m128d o = _mm_add_pd(_mm_mul_pd(d, y), _mm_mul_pd(dry, x));
      _mm_storel_pd(&o0[t], o);
      _mm_storeh_pd(&o1[t], o);
    }
    mPower = power;
    mGain = gain;
  }

  Mode mMode;
  std::array<Channel, 2> mCh;
  const double* mTable[2];
  __m128d mMemory, mFresh, mThreshold, mAttack, mRelease, mMakeup;
  __m128d mPower = _mm_setzero_pd(), mGain = _mm_setzero_pd();
  double mDryWet;
};

// The plain plug-in class, set from the same record through the same path as a state restore.
class Plain {
 public:
  explicit Plain(Mode mode) : mPlug(std::make_unique<Tamsor>()) {
    StateChunk chunk;
    for (double v : Settings(mode)) chunk.AppendDouble(v);
    mPlug->UnserializeParams(chunk, 0);
    for (int i = 0; i < 4; ++i) mPlug->InChannels()[static_cast<size_t>(i)].connected = true;
  }
  // A fresh instance as a host starts it (its first preset), measuring into its meters or not.
  explicit Plain(bool meters) : mPlug(std::make_unique<Tamsor>()) {
    mPlug->ApplyPreset(0);
    mPlug->EnableMeters(meters);
    for (int i = 0; i < 2; ++i) mPlug->InChannels()[static_cast<size_t>(i)].connected = true;
  }
  Tamsor& Plug() { return *mPlug; }
  void Process(const double* const* in, double* const* out, int n) {
    double* ins[4] = {const_cast<double*>(in[0]), const_cast<double*>(in[1]), const_cast<double*>(in[2]),
                      const_cast<double*>(in[3])};
    double* outs[2] = {out[0], out[1]};
    std::lock_guard<std::recursive_mutex> lock(mPlug->PluginLock());
    mPlug->ProcessBlock(ins, outs, n);
  }

 private:
  std::unique_ptr<Tamsor> mPlug;
};

// A contender run the way the bundle is: out of a host's own buffers of one block, which the host fills
// before each call and empties after it, outside the time taken.
template <class P>
class Hosted {
 public:
  template <class A>
  Hosted(A arg, int block) : mWho(arg) {
    for (auto& c : mIn) c.resize(static_cast<size_t>(block));
    for (auto& c : mOut) c.resize(static_cast<size_t>(block));
  }
  void Process(const double* const* in, double* const* out, int n) {
    Load(in, n);
    Run(n);
    Store(out, n);
  }
  void Load(const double* const* in, int n) {
    for (int c = 0; c < 4; ++c) std::copy_n(in[c], n, mIn[c].data());
  }
  void Store(double* const* out, int n) {
    for (int c = 0; c < 2; ++c) std::copy_n(mOut[c].data(), n, out[c]);
  }
  void Run(int n) {
    const double* in[4] = {mIn[0].data(), mIn[1].data(), mIn[2].data(), mIn[3].data()};
    double* out[2] = {mOut[0].data(), mOut[1].data()};
    mWho.Process(in, out, n);
  }
  P& Who() { return mWho; }

 private:
  P mWho;
  std::vector<double> mIn[4], mOut[2];
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_plugin: %s\n", what.c_str());
  std::abort();
}

vst3host::Module& Bundle() {
  static std::unique_ptr<vst3host::Module> module = [] {
    std::string error;
    // Another build's bundle, to compare with, when TAMSOR_BENCH_BUNDLE names one.
    const char* other = std::getenv("TAMSOR_BENCH_BUNDLE");
    const std::string path = other && *other ? other : TAMSOR_BUNDLE;
    auto m = vst3host::Module::load(path, error);
    if (!m) Fail(path + ": " + error);
    return m;
  }();
  return *module;
}

// Another build's bundle to time beside this one (TAMSOR_BASELINE_BUNDLE), or null.
vst3host::Module* BaselineBundle() {
  static std::unique_ptr<vst3host::Module> module = []() -> std::unique_ptr<vst3host::Module> {
    const char* path = std::getenv("TAMSOR_BASELINE_BUNDLE");
    if (!path || !*path) return nullptr;
    std::string error;
    auto m = vst3host::Module::load(path, error);
    if (!m) Fail(std::string(path) + ": " + error);
    return m;
  }();
  return module.get();
}
// The bundle the next Bundled is made from, when not Bundle().
vst3host::Module* gNextBundle = nullptr;

// The bundle as tamsor-render drives it: offline, stereo in and out (four inputs with the key), bus 0
// active, maximum block = the block timed, settings as a state record.
template <class Sample>
class Bundled {
 public:
  // `settings`: the state record's values; none leaves the instance at its first factory preset.
  Bundled(Mode mode, int block) : Bundled(mode, block, Settings(mode)) {}
  Bundled(Mode mode, int block, const std::array<double, Tamsor::kNumRecordParams>* settings)
      : mIn({mode == kKeyed ? 4 : 2}, block), mOut({2}, block) {
    Start(mode, block, settings);
  }
  Bundled(Mode mode, int block, const std::array<double, Tamsor::kNumRecordParams>& settings)
      : Bundled(mode, block, &settings) {}

  void Start(Mode mode, int block, const std::array<double, Tamsor::kNumRecordParams>* settings) {
    std::string error;
    mInstance = vst3host::Instance::create(gNextBundle ? *gNextBundle : Bundle(), kTamsorCid, &mHost, error);
    if (!mInstance) Fail(error);
    mInstance->activateDefaultBuses();
    mInstance->component()->activateBus(vst3::kAudio, vst3::kInput, 0, 1);
    mInstance->component()->activateBus(vst3::kAudio, vst3::kOutput, 0, 1);
    const vst3::ProcessSetup setup{vst3::kOffline, k32 ? vst3::kSample32 : vst3::kSample64, block, kRate};
    if (mInstance->start(setup, {mode == kKeyed ? vst3::kArrAmbi1stOrder : vst3::kArrStereo}, {vst3::kArrStereo}) !=
        vst3::kResultOk)
      Fail("the bundle refused the processing set-up");
    mChannels = mode == kKeyed ? 4 : 2;
    if (!settings) return;
    vst3host::MemoryStream state;
    for (double v : *settings) {
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      for (int i = 0; i < 8; ++i) {
        uint8_t byte = static_cast<uint8_t>(bits >> (8 * i));
        state.write(&byte, 1, nullptr);
      }
    }
    uint8_t bypass[4] = {};
    state.write(bypass, 4, nullptr);
    state.rewind();
    if (mInstance->controller()->setControllerState(&state) != vst3::kResultOk) Fail("the bundle refused the settings");
  }
  // Plain values for parameters by index, delivered with a block of no samples, as a host automates them.
  void Set(std::initializer_list<std::pair<int, double>> values) {
    vst3host::ParameterChanges changes;
    for (const auto& [id, v] : values)
      changes.add(static_cast<vst3::ParamID>(id),
                  mInstance->controller()->plainParamToNormalized(static_cast<vst3::ParamID>(id), v));
    vst3::ProcessData d{};
    d.processMode = vst3::kOffline;
    d.symbolicSampleSize = k32 ? vst3::kSample32 : vst3::kSample64;
    d.inputParameterChanges = &changes;
    mInstance->processor()->process(d);
  }
  // Parameter changes that every later call delivers (null: none).
  void SetChanges(vst3::IParameterChanges* changes) { mChanges = changes; }

  void Process(const double* const* in, double* const* out, int n) {
    Load(in, n);
    Run(n);
    Store(out, n);
  }
  // The host's side of a block: its samples into the buffers process() reads, and out of those it writes.
  void Load(const double* const* in, int n) {
    for (int c = 0; c < mChannels; ++c) Copy(in[c], mIn.channel(0, c), n);
  }
  void Store(double* const* out, int n) {
    for (int c = 0; c < 2; ++c) Copy(mOut.channel(0, c), out[c], n);
  }
  // process() alone, on what the host's buffers hold.
  void Run(int n) {
    vst3::ProcessData d{};
    d.processMode = vst3::kOffline;
    d.symbolicSampleSize = k32 ? vst3::kSample32 : vst3::kSample64;
    d.numSamples = n;
    d.numInputs = 1;
    d.numOutputs = 1;
    d.inputs = mIn.data();
    d.outputs = mOut.data();
    d.inputParameterChanges = mChanges;
    mInstance->processor()->process(d);
  }

 private:
  static constexpr bool k32 = std::is_same<Sample, float>::value;
  template <class A, class B>
  static void Copy(const A* from, B* to, int n) {
    for (int i = 0; i < n; ++i) to[i] = static_cast<B>(from[i]);
  }

  vst3host::HostApplication mHost{"bench_plugin"};
  std::unique_ptr<vst3host::Instance> mInstance;
  vst3host::AudioBuses<Sample> mIn, mOut;
  int mChannels = 2;
  vst3::IParameterChanges* mChanges = nullptr;
};

// Output buffers of one contender over a whole signal.
struct Outputs {
  std::vector<double> ch[2];
  Outputs() {
    for (auto& c : ch) c.resize(kSignalFrames);
  }
  double* ptr(int c, int offset) { return ch[c].data() + offset; }
};

// `blocks` consecutive blocks of n frames of the signal from frame `start` on (wrapping round), as a host
// sends them, into the same frames of `out`; with `hot`, the block at `start` `blocks` times over, so that
// its samples and the table entries it needs stay in the caches.
template <class P>
void Round(P& who, const std::array<std::vector<double>, 4>& signal, Outputs& out, int start, int n, int blocks,
           bool hot = false) {
  for (int b = 0, p = start; b < blocks; ++b, p = hot ? p : (p + n) % kSignalFrames) {
    const double* in[4] = {signal[0].data() + p, signal[1].data() + p, signal[2].data() + p, signal[3].data() + p};
    double* o[2] = {out.ptr(0, p), out.ptr(1, p)};
    who.Process(in, o, n);
  }
}

// What an interval between two clock readings with nothing in it measures: about 28 ns on this kind of
// machine, as much as a 32-frame block's interface work. The median of many, taken once.
Clock::duration ClockCost() {
  static const Clock::duration cost = [] {
    std::vector<Clock::duration> v;
    for (int i = 0; i < 2001; ++i) {
      Clock::duration d{};
      for (int j = 0; j < 50; ++j) {
        const auto t0 = Clock::now();
        d += Clock::now() - t0;
      }
      v.push_back(d / 50);
    }
    std::nth_element(v.begin(), v.begin() + 1000, v.end());
    return v[1000];
  }();
  return cost;
}

// Round() through a contender driven as a host drives the bundle (Bundled, Hosted), timing the processing
// alone, without the host's copies around it. Hot: the block goes into the host's buffers once and is
// processed `blocks` times over, timed as a whole. Streamed: each call is timed between the host's copies,
// less what the clock readings themselves take.
template <class W>
Clock::duration TimedRound(W& who, const std::array<std::vector<double>, 4>& signal, Outputs& out, int start, int n,
                           int blocks, bool hot = false) {
  auto in = [&](int p) {
    return std::array<const double*, 4>{signal[0].data() + p, signal[1].data() + p, signal[2].data() + p,
                                        signal[3].data() + p};
  };
  auto o = [&](int p) { return std::array<double*, 2>{out.ptr(0, p), out.ptr(1, p)}; };
  if (hot) {
    who.Load(in(start).data(), n);
    const auto t0 = Clock::now();
    for (int b = 0; b < blocks; ++b) who.Run(n);
    const auto t1 = Clock::now();
    who.Store(o(start).data(), n);
    return t1 - t0;
  }
  Clock::duration t{};
  for (int b = 0, p = start; b < blocks; ++b, p = (p + n) % kSignalFrames) {
    who.Load(in(p).data(), n);
    const auto t0 = Clock::now();
    who.Run(n);
    t += Clock::now() - t0;
    who.Store(o(p).data(), n);
  }
  return t - blocks * ClockCost();
}

// The whole signal in blocks of n.
template <class P>
void Render(P& who, const std::array<std::vector<double>, 4>& signal, Outputs& out, int n) {
  Round(who, signal, out, 0, n, kSignalFrames / n);
}

bool Same(const Outputs& a, const Outputs& b) {
  for (int c = 0; c < 2; ++c)
    if (std::memcmp(a.ch[c].data(), b.ch[c].data(), sizeof(double) * kSignalFrames) != 0) return false;
  return true;
}

// The signal as a 32-bit host delivers it, and the fused loop's output as it would narrow it.
std::array<std::vector<double>, 4> Narrowed(std::array<std::vector<double>, 4> s) {
  for (auto& c : s)
    for (auto& x : c) x = static_cast<float>(x);
  return s;
}

// Blocks per timing round: 16384 frames, so one contender runs for a while on a stretch of the sweep before
// the next takes the caches.
int BlocksPerRound(int n) { return std::max(1, 16384 / n); }

struct Summary {
  double fused = 0, lanes = 0, vst64 = 0, vst32 = 0, block = 0;  // ns per sample per channel
};
// One entry per repetition; the table shows medians.
std::map<std::pair<int, int>, std::vector<Summary>> gPlugin;                   // (mode, block)
std::map<int, std::vector<std::pair<double, double>>> gSilence, gSilencePlain;  // block -> (signal, silence)

template <class T, class F>
double Median(const std::vector<T>& runs, F value) {
  std::vector<double> v;
  for (const T& r : runs) v.push_back(value(r));
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

void BM_Plugin(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const bool hot = state.range(2) != 0;
  const auto signal = MakeSignal(kSignalFrames);
  const auto signal32 = Narrowed(signal);

  Hosted<Fused> fused(mode, n);
  Hosted<TwoLane> lanes(mode, n);
  Fused fused32(mode);
  Bundled<double> vst64(mode, n);
  Bundled<float> vst32(mode, n);
  Hosted<Plain> plain(mode, n);
  vst3host::waitForBackgroundWork();

  // One pass over the whole signal from the initial state: every contender must match the fused loop.
  {
    Outputs reference, reference32, got;
    Render(fused, signal, reference, n);
    Render(fused32, signal32, reference32, n);
    for (auto& c : reference32.ch)
      for (auto& x : c) x = static_cast<float>(x);
    Render(lanes, signal, got, n);
    if (!Same(got, reference)) return state.SkipWithError("the two-lane loop differs from the fused loop");
    Render(vst64, signal, got, n);
    if (!Same(got, reference)) return state.SkipWithError("64-bit process() differs from the fused loop");
    Render(vst32, signal32, got, n);
    if (!Same(got, reference32)) return state.SkipWithError("32-bit process() differs from the fused loop");
    Render(plain, signal, got, n);
    if (!Same(got, reference)) return state.SkipWithError("ProcessBlock differs from the fused loop");
  }

  Outputs out;
  const int blocks = BlocksPerRound(n);
  Clock::duration tFused{}, tLanes{}, tVst64{}, tVst32{}, tBlock{};
  int pos = 0;
  for (auto _ : state) {
    tFused += TimedRound(fused, signal, out, pos, n, blocks, hot);
    tLanes += TimedRound(lanes, signal, out, pos, n, blocks, hot);
    tVst64 += TimedRound(vst64, signal, out, pos, n, blocks, hot);
    tVst32 += TimedRound(vst32, signal32, out, pos, n, blocks, hot);
    tBlock += TimedRound(plain, signal, out, pos, n, blocks, hot);
    benchmark::DoNotOptimize(out.ch[0][static_cast<size_t>(pos)]);
    pos = (pos + n * (hot ? 1 : blocks)) % kSignalFrames;
  }
  const double samples = 2.0 * n * blocks * static_cast<double>(state.iterations());
  auto ns = [&](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / samples; };
  Summary s{ns(tFused), ns(tLanes), ns(tVst64), ns(tVst32), ns(tBlock)};
  gPlugin[{mode + (hot ? kModes : 0), n}].push_back(s);
  state.counters["fused_ns"] = s.fused;
  state.counters["lanes_ns"] = s.lanes;
  state.counters["ratio_lanes"] = s.vst64 / s.lanes;
  state.counters["vst64_ns"] = s.vst64;
  state.counters["vst32_ns"] = s.vst32;
  state.counters["block_ns"] = s.block;
  state.counters["ratio64"] = s.vst64 / s.fused;
  state.counters["ratio32"] = s.vst32 / s.fused;
  state.counters["block_ratio"] = s.block / s.fused;
  // What process() costs per call around ProcessBlock: the interface's own share (a difference of two
  // timings, so below the run's noise at large blocks, where it may come out negative).
  state.counters["call_ns"] = (s.vst64 - s.block) * 2.0 * n;
}

// ProcessBlock at the settings a host starts with, measuring its meters and not, side by side in one run; a
// reader takes the meters between rounds, as the editor does. range(0): frames per block; range(1): hot (as in
// BM_Plugin: one block over and over, timed as a whole, which the clock's and the machine's noise disturb less).
std::map<std::pair<int, int>, std::vector<std::pair<double, double>>> gMeters;  // (hot, block) -> (with, without)
void BM_Meters(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool hot = state.range(1) != 0;
  const auto signal = MakeSignal(kSignalFrames);
  // One instance, its meters switched on and off from round to round: two instances would differ in where
  // their buffers and states lie, which moves the timing by as much as the meters cost.
  Hosted<Plain> who(true, n);
  vst3host::waitForBackgroundWork();
  Outputs out;
  const int blocks = BlocksPerRound(n);
  Clock::duration tWith{}, tWithout{};
  MeterReader reader;
  MeterValues values;
  int pos = 0;
  int64_t round = 0;
  auto timed = [&](bool meters) {
    who.Who().Plug().EnableMeters(meters);
    return TimedRound(who, signal, out, pos, n, blocks, hot);
  };
  for (auto _ : state) {
    // Alternating which goes first, so neither always finds the caches as the other left them.
    const bool first = round++ % 2 == 0;
    if (first) tWith += timed(true);
    tWithout += timed(false);
    if (!first) tWith += timed(true);
    benchmark::DoNotOptimize(reader.Take(who.Who().Plug().GetMeters(), values));
    pos = (pos + n * (hot ? 1 : blocks)) % kSignalFrames;
  }
  const double samples = 2.0 * n * blocks * static_cast<double>(state.iterations());
  auto ns = [&](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / samples; };
  gMeters[{hot, n}].push_back({ns(tWith), ns(tWithout)});
  state.counters["meters_ns"] = ns(tWith);
  state.counters["no_meters_ns"] = ns(tWithout);
  state.counters["ratio"] = ns(tWith) / ns(tWithout);
}

// process() with buses but no samples: what a call costs around the filter passes. range(0): 64 or 32 bit.
std::map<int, std::vector<double>> gCall;
void BM_ProcessCall(benchmark::State& state) {
  const bool k32 = state.range(0) == 32;
  const auto mode = static_cast<Mode>(state.range(1));
  Bundled<double> vst64(mode, 64);
  Bundled<float> vst32(mode, 64);
  vst3host::waitForBackgroundWork();
  const auto signal = MakeSignal(64);
  const double* in[4] = {signal[0].data(), signal[1].data(), signal[2].data(), signal[3].data()};
  k32 ? vst32.Load(in, 0) : vst64.Load(in, 0);
  Clock::duration t{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i) k32 ? vst32.Run(0) : vst64.Run(0);
    t += Clock::now() - t0;
  }
  const double ns = std::chrono::duration<double, std::nano>(t).count() / (100.0 * static_cast<double>(state.iterations()));
  gCall[static_cast<int>(state.range(0) * 10 + state.range(1))].push_back(ns);
  state.counters["call_ns"] = ns;
}

// Loud noise, then silence long enough for the detector states to reach the subnormal range, where they
// stay: a one-pole decay by 0.9977 stalls a few hundred steps above the smallest subnormal.
template <class P>
void BringToSubnormals(P& who, int n) {
  static const auto loud = MakeSignal(kSignalFrames, kSignalFrames / 2), silence = MakeSignal(kSignalFrames, 0);
  Outputs out;
  for (int round = 0; round < 8; ++round) Render(who, round == 0 ? loud : silence, out, n);
}

void BM_SilenceAfterLoud(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto signal = MakeSignal(kSignalFrames);
  const auto silence = MakeSignal(kSignalFrames, 0);
  Bundled<double> onSignal(kLeftRight, n), onSilence(kLeftRight, n);
  Hosted<Plain> plainSignal(kLeftRight, n), plainSilence(kLeftRight, n);
  vst3host::waitForBackgroundWork();
  BringToSubnormals(onSilence, n);
  BringToSubnormals(plainSilence, n);

  Outputs out;
  const int blocks = BlocksPerRound(n);
  Clock::duration tSignal{}, tSilence{}, tPlainSignal{}, tPlainSilence{};
  int pos = 0;
  for (auto _ : state) {
    tSignal += TimedRound(onSignal, signal, out, pos, n, blocks);
    tSilence += TimedRound(onSilence, silence, out, pos, n, blocks);
    tPlainSignal += TimedRound(plainSignal, signal, out, pos, n, blocks);
    tPlainSilence += TimedRound(plainSilence, silence, out, pos, n, blocks);
    pos = (pos + n * blocks) % kSignalFrames;
  }
  const double samples = 2.0 * n * blocks * static_cast<double>(state.iterations());
  auto ns = [&](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / samples; };
  const double sig = ns(tSignal), sil = ns(tSilence);
  const double plainSig = ns(tPlainSignal), plainSil = ns(tPlainSilence);
  gSilence[n].push_back({sig, sil});
  gSilencePlain[n].push_back({plainSig, plainSil});
  state.counters["signal_ns"] = sig;
  state.counters["silence_ns"] = sil;
  state.counters["ratio"] = sil / sig;
  state.counters["no_ftz_ratio"] = plainSil / plainSig;
}

long ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// A session opening: instances created, initialised, activated and given their settings and one 512-frame
// block through the interface, one after the other. Times the whole until the last block is out, and
// measures the resident memory they add once their background work is done. range(0): 0 every instance at
// the first factory preset, 1 all with the same state record (a session of copies), 2 every curve shape of
// every instance different.
enum Population { kPreset, kCopies, kDiffering, kPopulations };
const char* const kPopulationNames[kPopulations] = {"preset", "copies", "differing"};
constexpr int kInstances = 50;
std::map<int, std::vector<std::pair<double, double>>> gInstances;  // population -> (ms, MB) per instance

void BM_Instances(benchmark::State& state) {
  const auto population = static_cast<Population>(state.range(0));
  const auto signal = MakeSignal(512);
  const double* in[4] = {signal[0].data(), signal[1].data(), signal[2].data(), signal[3].data()};
  Outputs out;
  double* o[2] = {out.ptr(0, 0), out.ptr(1, 0)};
  std::vector<std::array<double, Tamsor::kNumRecordParams>> settings(kInstances, Settings(kLeftRight));
  for (int i = 0; i < kInstances; ++i) {
    if (population != kDiffering) continue;
    settings[static_cast<size_t>(i)][Tamsor::kRatio1] = 2.0 + 0.01 * i;
    settings[static_cast<size_t>(i)][Tamsor::kRatio2] = 3.0 + 0.01 * i;
  }
  Bundle();
  for (auto _ : state) {
    std::vector<std::unique_ptr<Bundled<double>>> v;
    v.reserve(kInstances);
    // What the last round freed goes back to the system first, so that it does not hide this round's growth.
    vst3host::waitForBackgroundWork();
    malloc_trim(0);
    const long before = ResidentBytes();
    const auto t0 = Clock::now();
    for (size_t i = 0; i < kInstances; ++i) {
      v.push_back(std::make_unique<Bundled<double>>(kLeftRight, 512, population == kPreset ? nullptr : &settings[i]));
      v.back()->Process(in, o, 512);
    }
    const auto t1 = Clock::now();
    vst3host::waitForBackgroundWork();
    const long after = ResidentBytes();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count() / kInstances;
    const double mb = static_cast<double>(after - before) / kInstances / (1 << 20);
    gInstances[population].push_back({ms, mb});
    state.counters["ms_per_instance"] = ms;
    state.counters["MB_per_instance"] = mb;
    state.PauseTiming();
    v.clear();
    state.ResumeTiming();
  }
}

// A host automating Ratio on both channels over 10 s, one new value per 64-frame block (2.05 to 5.85),
// against the same blocks on another instance with Ratio steady (no changes), and on a third that gets
// Ratio with every block at the value it has, as hosts send flat automation. Timed round by round, side
// by side.
struct Automation {
  double steady, flat, ramp;  // ns per sample per channel
};
std::vector<Automation> gAutomation;

void BM_ShapeAutomation(benchmark::State& state) {
  constexpr int n = 64;
  const int blocks = 10 * kRate / n;
  const auto signal = MakeSignal(kSignalFrames);
  Bundled<double> steady(kLeftRight, n), flat(kLeftRight, n), ramp(kLeftRight, n);
  vst3host::ParameterChanges none, same, changes;
  steady.SetChanges(&none);
  flat.SetChanges(&same);
  ramp.SetChanges(&changes);
  Tamsor table;  // the parameter table: plain ratios to normalised values
  const IParam& ratio = *table.GetParam(Tamsor::kRatio1);
  same.add(Tamsor::kRatio1, ratio.GetNormalized(Settings(kLeftRight)[Tamsor::kRatio1]));
  same.add(Tamsor::kRatio2, ratio.GetNormalized(Settings(kLeftRight)[Tamsor::kRatio2]));
  vst3host::waitForBackgroundWork();
  Outputs out;
  Clock::duration tSteady{}, tFlat{}, tRamp{};
  int b = 0, pos = 0;
  constexpr int kRound = 256;
  auto in = [&](int p) {
    return std::array<const double*, 4>{signal[0].data() + p, signal[1].data() + p, signal[2].data() + p,
                                        signal[3].data() + p};
  };
  for (auto _ : state) {
    const int start = pos;
    for (int k = 0; k < kRound; ++k, pos = (pos + n) % kSignalFrames) {
      steady.Load(in(pos).data(), n);
      const auto t0 = Clock::now();
      steady.Run(n);
      tSteady += Clock::now() - t0;
    }
    pos = start;
    for (int k = 0; k < kRound; ++k, pos = (pos + n) % kSignalFrames) {
      flat.Load(in(pos).data(), n);
      const auto t0 = Clock::now();
      flat.Run(n);
      tFlat += Clock::now() - t0;
    }
    pos = start;
    for (int k = 0; k < kRound; ++k, pos = (pos + n) % kSignalFrames, b = (b + 1) % blocks) {
      changes.clear();
      const double value = ratio.GetNormalized(2.05 + 3.8 * b / blocks);
      changes.add(Tamsor::kRatio1, value);
      changes.add(Tamsor::kRatio2, value);
      ramp.Load(in(pos).data(), n);
      const auto t0 = Clock::now();
      ramp.Run(n);
      tRamp += Clock::now() - t0;
    }
  }
  const double samples = 2.0 * n * kRound * static_cast<double>(state.iterations());
  auto ns = [&](Clock::duration d) {
    const Clock::duration clock = ClockCost() * (kRound * static_cast<int64_t>(state.iterations()));
    return std::chrono::duration<double, std::nano>(d - clock).count() / samples;
  };
  const Automation a{ns(tSteady), ns(tFlat), ns(tRamp)};
  gAutomation.push_back(a);
  state.counters["steady_ns"] = a.steady;
  state.counters["flat_ns"] = a.flat;
  state.counters["ramp_ns"] = a.ramp;
  state.counters["ratio"] = a.ramp / a.steady;
}

const std::vector<int64_t> kBlocks = {32, 64, 128, 512, 4096};

// The bundle at the settings above (`now`), with range, hold, both side-chain filters and lookahead engaged, and
// the baseline bundle at the same settings if given: the cost of a change, measured side by side.
struct ControlsRun {
  double before = 0, now = 0, engaged = 0;  // ns per sample per channel
};
std::map<int, std::vector<ControlsRun>> gControls;  // block -> runs
void BM_Controls(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto signal = MakeSignal(kSignalFrames);
  Bundled<double> now(kLeftRight, n), engaged(kLeftRight, n);
  std::unique_ptr<Bundled<double>> before;
  if ((gNextBundle = BaselineBundle())) before = std::make_unique<Bundled<double>>(kLeftRight, n);
  gNextBundle = nullptr;
  engaged.Set({{Tamsor::kRange1, 40}, {Tamsor::kRange2, 40}, {Tamsor::kHold1, 20}, {Tamsor::kHold2, 20},
               {Tamsor::kHighPass1, 100}, {Tamsor::kHighPass2, 100}, {Tamsor::kLowPass1, 8000},
               {Tamsor::kLowPass2, 8000}, {Tamsor::kLookahead, 5}});
  vst3host::waitForBackgroundWork();
  Outputs out;
  const int blocks = BlocksPerRound(n);
  Clock::duration tBefore{}, tNow{}, tEngaged{};
  int pos = 0;
  for (auto _ : state) {
    if (before) tBefore += TimedRound(*before, signal, out, pos, n, blocks);
    tNow += TimedRound(now, signal, out, pos, n, blocks);
    tEngaged += TimedRound(engaged, signal, out, pos, n, blocks);
    pos = (pos + n * blocks) % kSignalFrames;
  }
  const double samples = 2.0 * n * blocks * static_cast<double>(state.iterations());
  auto ns = [&](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / samples; };
  const ControlsRun r{ns(tBefore), ns(tNow), ns(tEngaged)};
  gControls[n].push_back(r);
  state.counters["now_ns"] = r.now;
  state.counters["engaged_ratio"] = r.engaged / r.now;
  if (before) state.counters["now_ratio"] = r.now / r.before;
}

BENCHMARK(BM_Plugin)
    ->ArgsProduct({{kLeftRight, kMiddleSide, kLinked, kKeyed}, kBlocks, {0}})
    ->ArgsProduct({{kLeftRight}, kBlocks, {1}})
    ->ArgNames({"mode", "frames", "hot"})
    ->MinTime(0.3);
BENCHMARK(BM_ProcessCall)->ArgsProduct({{64, 32}, {kLeftRight, kKeyed}})->ArgNames({"bits", "mode"})->MinTime(0.2);
BENCHMARK(BM_SilenceAfterLoud)->ArgsProduct({kBlocks})->ArgNames({"frames"})->MinTime(0.3);
BENCHMARK(BM_Meters)->ArgsProduct({{32, 64, 512}, {0, 1}})->ArgNames({"frames", "hot"})->MinTime(0.5);
BENCHMARK(BM_Controls)->ArgsProduct({{32, 64, 512}})->ArgNames({"frames"})->MinTime(0.3);
BENCHMARK(BM_ShapeAutomation)->MinTime(0.5);
BENCHMARK(BM_Instances)->DenseRange(kPreset, kDiffering)->ArgNames({"settings"})->Iterations(1);

// Targets through the interface against the two-lane loop, 64-bit, left/right, per block size.
double Target(int n) { return n <= 32 ? 1.5 : n <= 64 ? 1.3 : 1.15; }

void PrintSummary() {
  std::printf("\nTamsor per sample per channel; medians over the repetitions of ratios measured in the same run\n"
              "(streamed: consecutive blocks of the signal, as a host sends them; hot: each block processed over and\n"
              "over, so that it and its table entries stay in the caches; lanes: the fused loop with both channels in\n"
              "the two lanes of one SSE2 register; iface ns: (vst64 - block) per call, the interface's own cost, a\n"
              "difference of two timings that the run's noise swamps at large blocks)\n");
  std::printf("%-12s %6s %9s %9s %9s %9s %9s | %7s %7s %7s %7s %8s %7s %8s\n", "mode", "frames", "fused ns", "lanes ns",
              "vst64 ns", "vst32 ns", "block ns", "vst64/l", "vst64/f", "vst32/f", "32/64", "block/l", "target",
              "iface ns");
  for (const auto& [key, runs] : gPlugin) {
    const int n = key.second;
    char target[16] = "";
    if (key.first % kModes == kLeftRight && n != 128 && n != 4096)
      std::snprintf(target, sizeof target, "%.2f", Target(n));
    char name[32];
    std::snprintf(name, sizeof name, "%s%s", kModeNames[key.first % kModes], key.first >= kModes ? " hot" : "");
    auto m = [&](auto f) { return Median(runs, f); };
    std::printf("%-12s %6d %9.2f %9.2f %9.2f %9.2f %9.2f | %7.2f %7.2f %7.2f %7.3f %8.2f %7s %8.0f\n", name, n,
                m([](const Summary& s) { return s.fused; }), m([](const Summary& s) { return s.lanes; }),
                m([](const Summary& s) { return s.vst64; }), m([](const Summary& s) { return s.vst32; }),
                m([](const Summary& s) { return s.block; }), m([](const Summary& s) { return s.vst64 / s.lanes; }),
                m([](const Summary& s) { return s.vst64 / s.fused; }), m([](const Summary& s) { return s.vst32 / s.fused; }),
                m([](const Summary& s) { return s.vst32 / s.vst64; }), m([](const Summary& s) { return s.block / s.lanes; }),
                target, m([n](const Summary& s) { return (s.vst64 - s.block) * 2.0 * n; }));
  }
  std::printf("\nSilence after loud (left/right, 64-bit): detector states in the subnormal range\n");
  std::printf("%6s %11s %11s %7s | %18s %8s\n", "frames", "signal ns", "silence ns", "ratio", "ProcessBlock ratio",
              "target");
  using Pair = std::pair<double, double>;
  for (const auto& [n, runs] : gSilence) {
    std::printf("%6d %11.2f %11.2f %7.3f | %18.3f %8s\n", n, Median(runs, [](const Pair& p) { return p.first; }),
                Median(runs, [](const Pair& p) { return p.second; }),
                Median(runs, [](const Pair& p) { return p.second / p.first; }),
                Median(gSilencePlain[n], [](const Pair& p) { return p.second / p.first; }), "1.1");
  }
  std::printf("(ProcessBlock runs without the interface's flush-to-zero: its ratio shows what that saves.)\n");
  std::printf("\nMeters at a fresh instance's settings (ProcessBlock, ns per sample per channel)\n");
  std::printf("%-9s %6s %10s %13s %7s %8s\n", "", "frames", "meters ns", "no meters ns", "ratio", "target");
  for (const auto& [key, runs] : gMeters)
    std::printf("%-9s %6d %10.3f %13.3f %7.3f %8s\n", key.first ? "hot" : "streamed", key.second,
                Median(runs, [](const Pair& p) { return p.first; }), Median(runs, [](const Pair& p) { return p.second; }),
                Median(runs, [](const Pair& p) { return p.first / p.second; }), key.second == 64 ? "1.03" : "");
  std::printf("\nShape automation (left/right, 64-bit, 64 frames): Ratio of both channels ramped, one value per block\n");
  using Pair = std::pair<double, double>;
  std::printf("(steady: no changes; flat: Ratio sent with every block at its value; ramp: a new value every block)\n");
  std::printf("%11s %9s %9s %13s %8s %11s\n", "steady ns", "flat ns", "ramp ns", "ramp/steady", "target", "ramp/flat");
  if (!gAutomation.empty())
    std::printf("%11.2f %9.2f %9.2f %13.2f %8s %11.2f\n", Median(gAutomation, [](const Automation& a) { return a.steady; }),
                Median(gAutomation, [](const Automation& a) { return a.flat; }),
                Median(gAutomation, [](const Automation& a) { return a.ramp; }),
                Median(gAutomation, [](const Automation& a) { return a.ramp / a.steady; }), "1.5",
                Median(gAutomation, [](const Automation& a) { return a.ramp / a.flat; }));
  std::printf("\n%d instances opened one after the other (created, initialised, activated, set, one 512-frame block)\n",
              kInstances);
  std::printf("%-10s %16s %16s | %9s %9s\n", "settings", "ms per instance", "MB per instance", "target ms",
              "target MB");
  for (const auto& [population, runs] : gInstances)
    std::printf("%-10s %16.3f %16.3f | %9s %9s\n", kPopulationNames[population],
                Median(runs, [](const Pair& p) { return p.first; }), Median(runs, [](const Pair& p) { return p.second; }),
                "1", population == kDiffering ? "" : "0.5");
  if (!gControls.empty()) {
    std::printf("\nControls (left/right, 64-bit process()): range, hold, both side-chain filters and 5 ms lookahead\n"
                "engaged on both channels against the same settings without them%s\n",
                BaselineBundle() ? "; these settings against the baseline bundle" : "");
    std::printf("%6s %10s %10s %11s %11s %12s\n", "frames", "before ns", "now ns", "engaged ns", "now/before",
                "engaged/now");
    for (const auto& [n, runs] : gControls)
      std::printf("%6d %10.2f %10.2f %11.2f %11.3f %12.3f\n", n, Median(runs, [](const ControlsRun& r) { return r.before; }),
                  Median(runs, [](const ControlsRun& r) { return r.now; }),
                  Median(runs, [](const ControlsRun& r) { return r.engaged; }),
                  BaselineBundle() ? Median(runs, [](const ControlsRun& r) { return r.now / r.before; }) : 0.0,
                  Median(runs, [](const ControlsRun& r) { return r.engaged / r.now; }));
  }
  std::printf("\nprocess() with buses and 0 frames, ns per call:");
  for (const auto& [key, runs] : gCall)
    std::printf("  %d-bit %s %.0f", key / 10, key % 10 == kKeyed ? "4-channel" : "2-channel",
                Median(runs, [](double v) { return v; }));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
