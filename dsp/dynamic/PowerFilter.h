#pragma once

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// Levels in this library are mean-square powers: no square root is taken, and thresholds are
/// powers too (a threshold in dB is 10^(dB / 10)).
///
/// Exponentially weighted mean square per channel: y[k] = m · y[k - 1] + ((1 - m) · x[k]) · x[k].
/// The history runs on across blocks and memory changes; only a rate change (reconfigure) clears it.
/// A history that is not finite (after a NaN or infinite input, or an overflow) starts the next block
/// from 0, so a channel recovers one block after its input is finite again.
/// Callers turn a time constant T in ms at rate fs into m = exp(-1000 / (fs · T)).
class PowerFilter : public TypedBaseFilter<double>
{
public:
  explicit PowerFilter(int channels);
  ~PowerFilter() override;

  void compute_block(int64_t size) override;
  /// Two independent single-channel filters in one loop, each channel's arithmetic its own.
  static void compute_pair(BaseFilter& first, BaseFilter& second, int64_t size);

  /// Weight of the previous output, in [0, 1) (initially 0: plain squares); anything else, NaN
  /// included, throws std::out_of_range and keeps the previous value.
  void set_memory(double memory);
  double get_memory() const { return memory; }

protected:
  friend void compute_detector_chain(BaseFilter* const* filters, int64_t size);
  double memory = 0.0;
};

} // namespace Brelt
