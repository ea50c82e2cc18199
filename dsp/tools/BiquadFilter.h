#pragma once

#include <vector>

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// Second-order Butterworth high-pass or low-pass (12 dB per octave, Q = 1/√2) per channel, channel c in,
/// channel c out, in transposed direct form II. The cut-off is in Hz at the filter's input rate and is
/// limited to 0.45 of that rate; a rate change clears the state and recomputes the coefficients.
/// Settings may change between blocks (no allocation); the state carries on.
class BiquadFilter : public TypedBaseFilter<double>
{
public:
  enum class Type
  {
    highpass,
    lowpass,
  };

  BiquadFilter(int channels, Type type);
  ~BiquadFilter() override;

  void compute_block(int64_t size) override;
  /// Two single-channel filters in one loop, each its own arithmetic: the recursions of both channels in flight.
  static void compute_pair(BaseFilter& first, BaseFilter& second, int64_t size);
  void setup() override;
  void reconfigure() override;

  /// Cut-off > 0 Hz; anything else, NaN included, throws std::out_of_range and keeps the previous one.
  void set_cutoff(double hz);
  double get_cutoff() const { return cutoff; }

  /// Normalised coefficients b0, b1, b2, a1, a2 (a0 = 1) at the current rate and cut-off.
  const double* get_coefficients() const { return coefficients; }

protected:
  void update_coefficients();

  Type type;
  double cutoff = 1000;
  double coefficients[5] = {1, 0, 0, 0, 0};
  // Two state values per channel.
  std::vector<double> state;
};

} // namespace Brelt
