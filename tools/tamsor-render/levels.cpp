/*
 * Gathers power over fixed windows of frames and turns it into decibels on request. add() sums
 * squares into the current window, and closeWindow() stores their mean once it is full. The dB
 * methods read a copy that includes the unfinished window, so they can be called between blocks
 * without disturbing the trace.
 */
#include "tools/tamsor-render/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {

namespace {
constexpr double kQuietDb = -90.0;  // below this input level no gain is shown
// Must be even, since closeWindow() merges neighbours in pairs.
constexpr size_t kMostWindows = 4000;

double gainOf(double in, double out) {
  return powerDb(in) < kQuietDb ? std::numeric_limits<double>::quiet_NaN() : powerDb(out) - powerDb(in);
}
}  // namespace

// The floor joins the curve without a step, as 1e-20 is exactly -200 dB.
double powerDb(double meanSquare) { return meanSquare > 1e-20 ? 10.0 * std::log10(meanSquare) : -200.0; }

// At 48000 Hz the minimum is 480 frames; 28800000 frames (ten minutes) give 14400 per window. The
// inner maximum keeps a rate below 100 from giving a window of 0.
LevelTrace::LevelTrace(int64_t totalFrames, int rate)
    : window_(std::max<int64_t>(std::max(rate / 100, 1), totalFrames / 2000)), growing_(totalFrames < 0), rate_(rate) {}

LevelTrace::Sums LevelTrace::scaled(const Sums& s, double by) {
  Sums r{s.in * by, s.key * by, s.out * by, {}, {}};
  for (int c = 0; c < kChannels; ++c) {
    r.inOf[static_cast<size_t>(c)] = s.inOf[static_cast<size_t>(c)] * by;
    r.outOf[static_cast<size_t>(c)] = s.outOf[static_cast<size_t>(c)] * by;
  }
  return r;
}

// Needs at least one input and one output channel. Blocks need not line up with windows, as
// filled_ carries over between calls.
void LevelTrace::add(const double* in, int inChannels, const double* key, int keyChannels, const double* out,
                     int outChannels, int64_t frames) {
  for (int64_t f = 0; f < frames; ++f) {
    double si = 0, sk = 0, so = 0;
    for (int c = 0; c < inChannels; ++c) si += in[f * inChannels + c] * in[f * inChannels + c];
    for (int c = 0; c < keyChannels; ++c) sk += key[f * keyChannels + c] * key[f * keyChannels + c];
    for (int c = 0; c < outChannels; ++c) so += out[f * outChannels + c] * out[f * outChannels + c];
    current_.in += si / inChannels;
    if (keyChannels) current_.key += sk / keyChannels;
    current_.out += so / outChannels;
    for (int c = 0; c < std::min(outChannels, kChannels); ++c) {
      // Outputs beyond the last input channel are compared with that last one, so a mono input
      // serves both sides of a stereo output.
      const double i = in[f * inChannels + std::min(c, inChannels - 1)], o = out[f * outChannels + c];
      current_.inOf[static_cast<size_t>(c)] += i * i;
      current_.outOf[static_cast<size_t>(c)] += o * o;
    }
    if (++filled_ == window_) closeWindow();
  }
}

void LevelTrace::closeWindow() {
  windows_.push_back(meanOfCurrent());
  current_ = {};
  filled_ = 0;
  // Both halves of a pair cover equally many frames, so half of each gives the true mean. Merging
  // in place works because slot i is written after 2i and 2i + 1 are read. Afterwards 2000 windows
  // remain, each twice as long.
  if (growing_ && windows_.size() == kMostWindows) {
    for (size_t i = 0; i < kMostWindows / 2; ++i) {
      Sums merged = scaled(windows_[2 * i], 0.5);
      const Sums other = scaled(windows_[2 * i + 1], 0.5);
      merged.in += other.in;
      merged.key += other.key;
      merged.out += other.out;
      for (size_t c = 0; c < kChannels; ++c) {
        merged.inOf[c] += other.inOf[c];
        merged.outOf[c] += other.outOf[c];
      }
      windows_[i] = merged;
    }
    windows_.resize(kMostWindows / 2);
    window_ *= 2;
  }
}

// Needs filled_ above 0; a partial window is divided by the frames it really has.
LevelTrace::Sums LevelTrace::meanOfCurrent() const { return scaled(current_, 1.0 / static_cast<double>(filled_)); }

std::vector<LevelTrace::Sums> LevelTrace::all() const {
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
  for (const Sums& w : all()) v.push_back(gainOf(w.in, w.out));
  return v;
}

// The channel is not range-checked here. One that had no output holds zero power and yields NaN
// throughout.
std::vector<double> LevelTrace::gainDb(int channel) const {
  std::vector<double> v;
  const auto c = static_cast<size_t>(channel);
  for (const Sums& w : all()) v.push_back(gainOf(w.inOf[c], w.outOf[c]));
  return v;
}

}  // namespace render
