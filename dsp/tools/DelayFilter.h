#pragma once

#include <vector>

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// Delays every channel by a whole number of samples: y[k] = x[k - delay], silence before the first input.
/// The delay can change between blocks up to a maximum fixed beforehand, without allocating; the samples
/// kept stay, so a shorter delay skips ahead and a longer one repeats. A rate change clears them.
class DelayFilter : public TypedBaseFilter<double>
{
public:
  explicit DelayFilter(int channels);
  ~DelayFilter() override;

  void compute_block(int64_t size) override;
  void reconfigure() override;

  /// Room for delays up to `samples` (≥ 0, else std::out_of_range); allocates, clears what was kept and
  /// shortens the delay to fit.
  void set_max_delay(int64_t samples);
  int64_t get_max_delay() const { return max_delay; }
  /// Delay in [0, maximum], else std::out_of_range and the delay is kept. Allocates nothing.
  void set_delay(int64_t samples);
  int64_t get_delay() const { return delay; }

protected:
  int64_t max_delay = 0;
  int64_t delay = 0;
  // Per channel a ring of mask + 1 samples (a power of two above max_delay), written at `position`.
  std::vector<double> ring;
  uint64_t mask = 0;
  uint64_t position = 0;
};

} // namespace Brelt
