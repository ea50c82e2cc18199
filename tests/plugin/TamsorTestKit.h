#pragma once

#include <cstdlib>

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "plugin/Tamsor.h"
#include "plugin/gui/IControl.h"

// Tamsor with its filters visible, for reading settings back.
class TamsorProbe : public Tamsor {
 public:
  using Tamsor::applyGainFilter;
  using Tamsor::attackReleaseFilter1;
  using Tamsor::attackReleaseFilter2;
  using Tamsor::channel2Controls;
  using Tamsor::channel2LaterControls;
  using Tamsor::dryWetFilter;
  using Tamsor::expanderFilter1;
  using Tamsor::expanderFilter2;
  using Tamsor::highPassFilter1;
  using Tamsor::holdFilter1;
  using Tamsor::makeupFilter1;
  using Tamsor::makeupFilter2;
  using Tamsor::powerFilter1;
  using Tamsor::powerFilter2;
  using Tamsor::sidechainEnabled;
  using Tamsor::sinkFilter;

  // Plain value v into parameter idx, then the hook, as the host layer does.
  void SetValue(int idx, double v) {
    std::lock_guard<std::recursive_mutex> lock(PluginLock());
    GetParam(idx)->Set(v);
    ParameterChanged(idx);
  }

  void WaitForTables() {
    std::lock_guard<std::recursive_mutex> lock(PluginLock());
    expanderFilter1.wait_for_recomputation();
    expanderFilter2.wait_for_recomputation();
  }

  // Brings every filter of every wiring through passes of `frames`, then restores the switches it
  // found and clears the detector histories, so that later passes are not shaped by filters that
  // were never computed.
  void Prime(int frames);
};

// Four input channels (main L, R, side-chain L, R) and two outputs, each `frames` long.
struct Signal {
  std::array<std::vector<double>, 4> in;
  std::array<std::vector<double>, 2> out;
  int frames = 0;
};

// Noise with slow, different level swings per channel, so the expanders open and close.
inline Signal MakeSignal(int frames, uint32_t seed) {
  Signal s;
  s.frames = frames;
  uint32_t state = seed;
  for (int c = 0; c < 4; ++c) {
    s.in[c].resize(frames);
    for (int t = 0; t < frames; ++t) {
      state = state * 1664525u + 1013904223u;
      const double noise = (state >> 8) * (2.0 / 16777216.0) - 1.0;
      const double swing = 0.5 + 0.5 * std::sin(2.0 * M_PI * t / (1500.0 + 500.0 * c) + c);
      s.in[c][t] = noise * (0.02 + 0.9 * swing * swing);
    }
  }
  for (auto& o : s.out) o.assign(frames, 0.0);
  return s;
}

// Runs ProcessBlock over the signal in blocks of the given sizes (repeated until the end), with
// the lock held as the host layer does.
inline void RunBlocks(Tamsor& plug, Signal& s, const std::vector<int>& blocks) {
  std::lock_guard<std::recursive_mutex> lock(plug.PluginLock());
  for (int pos = 0, b = 0; pos < s.frames; ++b) {
    const int n = std::min(blocks[b % blocks.size()], s.frames - pos);
    double* ins[4] = {&s.in[0][pos], &s.in[1][pos], &s.in[2][pos], &s.in[3][pos]};
    double* outs[2] = {&s.out[0][pos], &s.out[1][pos]};
    plug.ProcessBlock(ins, outs, n);
    pos += n;
  }
}

inline void TamsorProbe::Prime(int frames) {
  double saved[4];
  for (int i = 0; i < 4; ++i) {
    const IParam* param = GetParam(kMiddleSide + i);
    if (!param) std::abort();
    saved[i] = param->Value();
  }
  Signal s = MakeSignal(frames, 99);
  const double wirings[2][4] = {{1, 1, 1, 1}, {0, 0, 1, 1}};
  for (const auto& w : wirings) {
    for (int i = 0; i < 4; ++i) SetValue(kMiddleSide + i, w[i]);
    for (int pass = 0; pass < 3; ++pass) RunBlocks(*this, s, {frames});
  }
  for (int i = 0; i < 4; ++i) SetValue(kMiddleSide + i, saved[i]);
  for (int pass = 0; pass < 3; ++pass) RunBlocks(*this, s, {frames});
  ResetDsp();
}

struct ChannelSettings {
  double rms, attack, release, threshold, ratio, softness, color, quality, makeup;
};

struct Settings {
  bool middleSide = false, link = false, enable1 = true, enable2 = true, sidechain = false;
  ChannelSettings ch[2] = {{2, 6, 1.5, -18, 3, -1, 0.2, 0.05, 4},
                           {4, 15, 4, -10, 1.7, -3, -0.15, 0.15, 1.5}};
  double dryWet = 0.8;

  std::vector<double> Values() const {
    std::vector<double> v = {double(middleSide), double(link), double(enable1), double(enable2)};
    for (const ChannelSettings& c : ch)
      v.insert(v.end(), {c.rms, c.attack, c.release, c.threshold, c.ratio, c.softness, c.color, c.quality, c.makeup});
    v.push_back(sidechain ? 1.0 : 0.0);
    v.push_back(dryWet);
    return v;
  }
};

// Stores every value, then runs ParameterChanged in index order (a state restore).
inline void Apply(TamsorProbe& plug, const Settings& s) {
  StateChunk chunk;
  for (double v : s.Values()) chunk.AppendDouble(v);
  plug.UnserializeParams(chunk, 0);
  plug.WaitForTables();
}

// The expander chain computed sample by sample from its formulas, independently of the graph.
// Attack times give the factor of the rising gain, release times that of the falling gain; linked,
// channel 2 takes channel 1's makeup.
class Reference {
 public:
  static constexpr int kTableSize = 131072;
  static constexpr double kResolution = 1024.0;

  Reference(const Settings& s, double fs) : mS(s) {
    for (int c = 0; c < 2; ++c) {
      const ChannelSettings& p = s.ch[c];
      mCh[c].memory = p.rms == 0.0 ? 0.0 : std::exp(-1000.0 / (fs * p.rms));
      mCh[c].attackFactor = std::exp(-1.0 / (p.attack * 0.001 * fs));
      mCh[c].releaseFactor = std::exp(-1.0 / (p.release * 0.001 * fs));
      mCh[c].thresholdReciprocal = 1.0 / std::pow(10.0, p.threshold / 10.0);
      mCh[c].ratio = p.ratio;
      mCh[c].softness = std::pow(10.0, p.softness);
      mCh[c].color = p.color;
      mCh[c].quality = p.quality;
    }
    mMakeup[0] = std::pow(10.0, s.ch[0].makeup / 20.0);
    mMakeup[1] = std::pow(10.0, s.ch[s.link ? 0 : 1].makeup / 20.0);
  }


  // connected3/4: whether side-chain channels 3 and 4 carry audio.
  void Process(Signal& sig, bool connected3, bool connected4) {
    const double h = std::sqrt(0.5);
    const double d = mS.dryWet;
    for (int t = 0; t < sig.frames; ++t) {
      const double L = sig.in[0][t], R = sig.in[1][t];
      const double DL = mS.sidechain && connected3 ? sig.in[2][t] : L;
      const double DR = mS.sidechain && connected4 ? sig.in[3][t] : R;
      double a[2] = {L, R}, det[2] = {DL, DR};
      if (mS.middleSide) {
        a[0] = h * (L + R), a[1] = h * (L - R);
        det[0] = h * (DL + DR), det[1] = h * (DL - DR);
      }
      for (int c = 0; c < 2; ++c) {
        Chan& ch = mCh[c];
        ch.power = ch.memory * ch.power + ((1.0 - ch.memory) * det[c]) * det[c];
      }
      double gain[2];
      if (mS.link) {
        gain[0] = gain[1] = Smooth(mCh[0], Gain(mCh[0], mCh[0].power + mCh[1].power));
      } else {
        for (int c = 0; c < 2; ++c) gain[c] = Smooth(mCh[c], Gain(mCh[c], mCh[c].power));
      }
      const bool enabled[2] = {mS.enable1, mS.enable2};
      double processed[2];
      for (int c = 0; c < 2; ++c) {
        const double y = mMakeup[c] * (gain[c] * a[c]);
        processed[c] = enabled[c] ? y : a[c];
      }
      if (mS.middleSide) {
        const double m = processed[0], s = processed[1];
        processed[0] = h * (m + s), processed[1] = h * (m - s);
      }
      sig.out[0][t] = d * processed[0] + (1.0 - d) * L;
      sig.out[1][t] = d * processed[1] + (1.0 - d) * R;
    }
  }

 private:
  struct Chan {
    double memory, attackFactor, releaseFactor, thresholdReciprocal, ratio, softness, color, quality;
    double power = 0.0, smoothed = 0.0;
  };

  static double Curve(const Chan& ch, double u) {
    if (u == 0.0) return 0.0;
    const double L = std::log10(u) * -10.0;
    const double S = L * L;
    const double K = std::sqrt(S + ch.softness);
    const double E = ((K + L) / -40.0) * (ch.ratio - 1.0);
    return std::pow(10.0, E) + std::exp(-(S * ch.quality)) * ch.color;
  }

  static double Gain(const Chan& ch, double level) {
    const double v = (ch.thresholdReciprocal * level) * kResolution;
    const int i = v > -1.0 && v < kTableSize ? static_cast<int>(v) : kTableSize - 1;
    if (i == 0 && v > 0) {
      // Below the first entry: 32 steps per octave down to 2^-30 of an entry (120 dB below the threshold).
      int e = 0;
      const double f = std::frexp(v, &e);
      if (e - 1 >= -30) return Curve(ch, std::ldexp(1 + std::floor((2 * f - 1) * 32) / 32, e - 1) / kResolution);
    }
    return Curve(ch, i / kResolution);
  }

  static double Smooth(Chan& ch, double x) {
    const double g = x < ch.smoothed ? ch.releaseFactor : ch.attackFactor;
    ch.smoothed = (1.0 - g) * x + g * ch.smoothed;
    return ch.smoothed;
  }

  Settings mS;
  Chan mCh[2];
  double mMakeup[2];
};

inline double MaxDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}
