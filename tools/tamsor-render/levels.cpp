/*
 * Gathers squared samples of input, key and output frame by frame and stores their means per
 * window. add() may be called with blocks of any size, because a window carries over from one call
 * to the next; the getters convert the means to dB.
 */
#include "tools/tamsor-render/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

namespace {
constexpr double kQuietDb = -90.0;  // below this input level no gain is shown
}

double powerDb(double meanSquare) { return meanSquare > 1e-20 ? 10.0 * std::log10(meanSquare) : -200.0; }

// At 48000 Hz, 8 s gives max(480, 192) = 480 frames and 60 s gives 1440. The inner 1 keeps the
// window above zero at very low rates.
LevelTrace::LevelTrace(int64_t totalFrames, int rate)
    : window_(std::max<int64_t>(std::max(rate / 100, 1), totalFrames / 2000)), rate_(rate) {}

void LevelTrace::add(const double* in, int inChannels, const double* key, int keyChannels, const double* out,
                     int outChannels, int64_t frames) {
  for (int64_t f = 0; f < frames; ++f) {
    double si = 0, sk = 0, so = 0;
    for (int c = 0; c < inChannels; ++c) si += in[f * inChannels + c] * in[f * inChannels + c];
    for (int c = 0; c < keyChannels; ++c) sk += key[f * keyChannels + c] * key[f * keyChannels + c];
    for (int c = 0; c < outChannels; ++c) so += out[f * outChannels + c] * out[f * outChannels + c];
    current_.in += si / inChannels;
    // Without a key the sum stays 0, avoiding 0/0, and keyDb() shows -200.
    if (keyChannels) current_.key += sk / keyChannels;
    current_.out += so / outChannels;
    if (++filled_ == window_) closeWindow();
  }
}

void LevelTrace::closeWindow() {
  windows_.push_back(meanOfCurrent());
  current_ = {};
  filled_ = 0;
}

// Needs filled_ above 0; both callers see to that.
LevelTrace::Sums LevelTrace::meanOfCurrent() const {
  const double n = static_cast<double>(filled_);
  return {current_.in / n, current_.key / n, current_.out / n};
}

std::vector<LevelTrace::Sums> LevelTrace::all() const {
  // Works on a copy, so reading levels does not end the current window.
  std::vector<Sums> w = windows_;
  if (filled_ > 0) w.push_back(meanOfCurrent());
  return w;
}

std::vector<double> LevelTrace::inputDb() const {
  std::vector<double> v;
  for (const Sums& w : all()) v.push_back(powerDb(w.in));
  return v;
}

std::vector<double> LevelTrace::keyDb() const {
  std::vector<double> v;
  for (const Sums& w : all()) v.push_back(powerDb(w.key));
  return v;
}

std::vector<double> LevelTrace::gainDb() const {
  std::vector<double> v;
  for (const Sums& w : all())
    v.push_back(powerDb(w.in) < kQuietDb ? std::numeric_limits<double>::quiet_NaN() : powerDb(w.out) - powerDb(w.in));
  return v;
}

}  // namespace render
