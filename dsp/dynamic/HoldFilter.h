#pragma once

#include <vector>

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// Holds a gain open: when the input falls below the highest value since it last rose, the output stays at
/// that value for `hold` more samples, then follows the input again. Channel c in, channel c out; hold 0
/// passes the input unchanged. The state runs on across blocks and hold changes; a rate change clears it.
class HoldFilter : public TypedBaseFilter<double>
{
public:
  explicit HoldFilter(int channels);
  ~HoldFilter() override;

  void compute_block(int64_t size) override;
  void reconfigure() override;

  /// Samples ≥ 0, else std::out_of_range and the previous value is kept.
  void set_hold(int64_t samples);
  int64_t get_hold() const { return hold; }

protected:
  int64_t hold = 0;
  struct Channel
  {
    double held = 0;
    int64_t remaining = 0;
  };
  std::vector<Channel> channels;
};

/// Limits a gain from below: y = max(x, floor) per channel (a NaN input gives the floor), so a gain
/// reduction never exceeds the floor's. Floor 0 passes every non-negative gain unchanged.
class GainFloorFilter : public TypedBaseFilter<double>
{
public:
  explicit GainFloorFilter(int channels);
  ~GainFloorFilter() override;

  void compute_block(int64_t size) override;

  /// Floor ≥ 0 (a linear gain), else std::out_of_range and the previous value is kept.
  void set_floor(double gain);
  double get_floor() const { return floor; }
  /// Where the floor is kept, for a reader that looks every block.
  const double* floor_address() const { return &floor; }

protected:
  double floor = 0;
};

} // namespace Brelt
