/*
 * Synthesises a chord pad and a drum pattern of equal length and writes them as two WAV files.
 * makeDemoSignals adds oscillators and noise bursts into zeroed buffers, then shapes and scales
 * them. writeDemoSignals creates the folder, renders both signals, writes both files and only then
 * commits them. Seed and starting phases are fixed, so runs do not differ by chance.
 */
#include "tools/tamsor-render/demo_signals.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tools/tamsor-render/audio_file.h"
#include "tools/tamsor-render/errors.h"

namespace render {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeat = 0.5;  // seconds
constexpr int kBeats = 16;

// A sawtooth with its discontinuity smoothed (polyBLEP), so the pad does not alias audibly.
struct Saw {
  // Phase stays in [0, 1) and step is frequency / rate; a step below 1 lets next() wrap with one
  // subtraction. Within a step of the jump a quadratic is taken off, so both sides meet at 0: at
  // phase 0, v is -1 - (-1) = 0.
  double phase, step;
  double next() {
    double v = 2.0 * phase - 1.0;
    if (phase < step) {
      const double t = phase / step;
      v -= t + t - t * t - 1.0;
    } else if (phase > 1.0 - step) {
      const double t = (phase - 1.0) / step;
      v -= t * t + t + t + 1.0;
    }
    phase += step;
    if (phase >= 1.0) phase -= 1.0;
    return v;
  }
};

struct Noise {
  // This xorshift must not start from 0, which it would never leave.
  uint32_t state = 0x9E3779B9u;
  double next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};

double midiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// One factor serves the whole buffer, which keeps the balance of interleaved channels. A silent
// buffer is left alone, as its peak of 0 cannot be divided by.
void normalise(std::vector<double>& x, double peak) {
  double m = 0;
  for (double v : x) m = std::max(m, std::fabs(v));
  if (m > 0)
    for (double& v : x) v *= peak / m;
}

void makeFolder(const std::string& folder) {
  std::string path;
  for (size_t i = 0; i <= folder.size(); ++i) {
    // Each slash, and the end, completes a prefix to create: "a/b" makes "a", then "a/b". A
    // leading slash leaves the prefix empty, so it is skipped.
    if (i == folder.size() || folder[i] == '/') {
      if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw ToolError(kExitOutput, "cannot create folder " + quoted(path) + ": " + std::strerror(errno));
    }
    if (i < folder.size()) path.push_back(folder[i]);
  }
}

void writeWav(AtomicFile& file, const std::vector<double>& samples, int rate, int channels) {
  AudioWriter writer(file, rate, channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  writer.write(samples.data(), static_cast<int64_t>(samples.size()) / channels);
  writer.finish();
}

}  // namespace

DemoSignals makeDemoSignals(int rate) {
  DemoSignals d;
  d.rate = rate;
  const double fs = rate;
  // At 48000 Hz this is 16 * 0.5 * 48000 = 384000 frames.
  const size_t frames = static_cast<size_t>(kBeats * kBeat * fs);

  // Pad: A minor 9 for two bars, then F major 7, three detuned saws per note spread across the stereo field,
  // softened by two one-pole low-passes, with slow fades.
  d.pad.assign(2 * frames, 0.0);
  const int chords[2][5] = {{45, 52, 55, 59, 60}, {41, 48, 52, 55, 57}};
  const double detune[3] = {-0.08, 0.0, 0.07};
  const double pan[3] = {0.2, 0.5, 0.8};
  const size_t half = frames / 2;
  for (int c = 0; c < 2; ++c) {
    for (int note : chords[c]) {
      for (int k = 0; k < 3; ++k) {
        // Different starting phases keep the three saws of a note from jumping together: note 45
        // starts at 0.5, 0.8 and 0.1. Detune is in semitones.
        Saw saw{(note * 7 + k * 3) % 10 / 10.0, midiHz(note) * std::pow(2.0, detune[k] / 12.0) / fs};
        // Constant-power panning: the squares of the two gains add up to 1, and the centre gets
        // 0.707 on each side.
        const double gl = std::cos(pan[k] * kPi / 2), gr = std::sin(pan[k] * kPi / 2);
        for (size_t i = c * half; i < (c + 1) * half; ++i) {
          const double v = saw.next();
          d.pad[2 * i] += gl * v;
          d.pad[2 * i + 1] += gr * v;
        }
      }
    }
  }
  // The coefficient of a one-pole low-pass at 1800 Hz, about 0.21 at 48000 Hz.
  const double a = 1.0 - std::exp(-2.0 * kPi * 1800.0 / fs);
  for (int ch = 0; ch < 2; ++ch) {
    double y1 = 0, y2 = 0;
    for (size_t i = 0; i < frames; ++i) {
      y1 += a * (d.pad[2 * i + ch] - y1);
      y2 += a * (y1 - y2);
      d.pad[2 * i + ch] = y2;
    }
  }
  const double fade = 0.4 * fs;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i);
    const double g = std::min({1.0, t / fade, static_cast<double>(frames - i) / fade});
    d.pad[2 * i] *= g;
    d.pad[2 * i + 1] *= g;
  }
  // Scaling comes last because filter and fades change the peak.
  normalise(d.pad, 0.5);

  // Drums: a kick on every beat, a snare on beats two and four, closed hats on the off-beats.
  d.drums.assign(frames, 0.0);
  // Snare and hats draw from this one generator in turn, so reordering them changes the samples of
  // both.
  Noise noise;
  const auto beatStart = [&](double beats) { return static_cast<size_t>(beats * kBeat * fs); };
  for (int b = 0; b < kBeats; ++b) {
    double phase = 0;
    for (size_t i = 0, at = beatStart(b); i < static_cast<size_t>(0.35 * fs) && at + i < frames; ++i) {
      const double t = static_cast<double>(i) / fs;
      // The pitch falls from 155 towards 45 Hz, so the phase is accumulated; sin(2πft) with a
      // changing f would give the wrong pitch.
      phase += 2 * kPi * (45.0 + 110.0 * std::exp(-t / 0.03)) / fs;
      d.drums[at + i] += std::sin(phase) * std::exp(-t / 0.12);
    }
    if (b % 2 == 1) {
      for (size_t i = 0, at = beatStart(b); i < static_cast<size_t>(0.2 * fs) && at + i < frames; ++i) {
        const double t = static_cast<double>(i) / fs;
        d.drums[at + i] += 0.5 * (noise.next() + 0.6 * std::sin(2 * kPi * 185.0 * t)) * std::exp(-t / 0.06);
      }
    }
    double previous = 0;
    for (size_t i = 0, at = beatStart(b + 0.5); i < static_cast<size_t>(0.06 * fs) && at + i < frames; ++i) {
      const double t = static_cast<double>(i) / fs;
      const double n = noise.next();
      // The difference of successive noise samples weakens the lows, which leaves a bright tick.
      d.drums[at + i] += 0.25 * (n - previous) * std::exp(-t / 0.015);
      previous = n;
    }
  }
  normalise(d.drums, 0.7);
  return d;
}

void writeDemoSignals(const std::string& folder) {
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  makeFolder(folder);
  // Both are checked and written before either appears, so a failure leaves no half of the pair.
  AtomicFile pad(base + "pad.wav", "demo signal"), drums(base + "drums.wav", "demo signal");
  const DemoSignals d = makeDemoSignals();
  writeWav(pad, d.pad, d.rate, 2);
  writeWav(drums, d.drums, d.rate, 1);
  pad.commit();
  drums.commit();
}

}  // namespace render
