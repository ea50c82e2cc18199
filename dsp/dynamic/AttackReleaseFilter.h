#pragma once

#include <cmath>
#include <vector>

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// One-pole follower with separate rising and falling factors, per channel:
/// g = release when x[k] < y[k - 1], else attack (ties and NaN take attack);
/// y[k] = (1 - g) · x[k] + g · y[k - 1].
/// Both factors start at 1, which freezes the output at its history (0): set both before use.
/// A time T in ms at rate fs becomes the factor exp(-1000 / (fs · T)).
/// The history runs on across blocks and factor changes; only a rate change (reconfigure) clears it.
/// A history that is not finite starts the next block from 0.
class AttackReleaseFilter : public TypedBaseFilter<double>
{
public:
  explicit AttackReleaseFilter(int channels);
  ~AttackReleaseFilter() override;

  void set_input_port_count(int n) override;
  void compute_block(int64_t size) override;
  /// Two independent single-channel filters in one loop, each channel's arithmetic its own.
  static void compute_pair(BaseFilter& first, BaseFilter& second, int64_t size);

  /// Factors in [0, 1] (0 follows at once, 1 freezes); anything else, NaN included, throws
  /// std::out_of_range and keeps the previous value.
  void set_attack(double attack);
  void set_release(double release);
  double get_attack() const { return attack; }
  double get_release() const { return release; }
  /// The lowest output of `channel` in the block computed last (NaN outputs left out); +infinity before
  /// any, after an empty block and for a channel it does not have.
  double get_block_minimum(int channel) const
  {
    return channel >= 0 && channel < static_cast<int>(block_minimum.size()) ? block_minimum[channel] : HUGE_VAL;
  }
  /// Where that value is kept, for a reader that looks every block; it stays while the port count does (null
  /// for a channel the filter does not have).
  const double* block_minimum_address(int channel) const
  {
    return channel >= 0 && channel < static_cast<int>(block_minimum.size()) ? &block_minimum[channel] : nullptr;
  }

protected:
  friend void compute_detector_chain(BaseFilter* const* filters, int64_t size);
  double attack = 1.0;
  double release = 1.0;
  std::vector<double> block_minimum;
};

} // namespace Brelt
