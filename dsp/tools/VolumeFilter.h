#pragma once

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// Scales every channel by one linear gain (initially 1). Channel c in, channel c out.
/// A new gain applies from the next block on, without ramping. Any value is accepted.
class VolumeFilter : public TypedBaseFilter<double>
{
public:
  explicit VolumeFilter(int channels);
  ~VolumeFilter() override;

  void compute_block(int64_t size) override;
  /// Two filters of this class in one step of a replayed pass: the first's block, then the second's.
  static void compute_pair(BaseFilter& first, BaseFilter& second, int64_t size);

  /// Linear amplitude factor; negative values invert.
  void set_volume(double gain);
  /// Gain in dB: stores 10^(db / 20).
  void set_volume_db(double db);
  double get_volume() const { return volume; }

protected:
  friend void compute_output_tail(BaseFilter* const* filters, int64_t size);
  double volume = 1.0;
};

} // namespace Brelt
