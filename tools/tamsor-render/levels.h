// Levels measured while rendering, for the plot: mean-square power per window of the input, the side-chain
// key and the output, each averaged over its channels, and the gain of each output channel.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace render {

class LevelTrace {
 public:
  // Chooses a window of at least 10 ms giving at most about 2000 windows over `totalFrames`. A negative total
  // (a length not known) starts at 10 ms and doubles the window whenever there are 4000, so the trace stays small.
  LevelTrace(int64_t totalFrames, int rate);

  // One block of interleaved frames; `key` may be null (keyChannels 0).
  void add(const double* in, int inChannels, const double* key, int keyChannels, const double* out, int outChannels,
           int64_t frames);

  double windowSeconds() const { return static_cast<double>(window_) / rate_; }
  // Levels in dB (10·log10 of the mean square), one per complete or final partial window.
  std::vector<double> inputDb() const;
  std::vector<double> keyDb() const;
  // Output level minus input level; NaN where the input is too quiet for the ratio to mean anything.
  std::vector<double> gainDb() const;
  // The same for output channel `channel` (< kChannels) against the input channel that feeds it.
  std::vector<double> gainDb(int channel) const;

  static constexpr int kChannels = 8;

 private:
  struct Sums {
    double in = 0, key = 0, out = 0;
    std::array<double, kChannels> inOf{}, outOf{};  // per output channel
  };
  static Sums scaled(const Sums& s, double by);
  void closeWindow();
  Sums meanOfCurrent() const;
  std::vector<Sums> all() const;  // with the final partial window

  int64_t window_;
  bool growing_;
  int rate_;
  int64_t filled_ = 0;
  Sums current_;
  std::vector<Sums> windows_;  // mean squares
};

// 10·log10(power), with silence floored at -200 dB.
double powerDb(double meanSquare);

}  // namespace render
