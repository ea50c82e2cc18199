#pragma once

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// Output port i = d · input 2i + (1 - d) · input 2i + 1, with d the dry/wet factor (initially 1,
/// so the first input of each pair passes unchanged). A new factor applies from the next block on.
class DryWetFilter : public TypedBaseFilter<double>
{
public:
  explicit DryWetFilter(int channels);
  ~DryWetFilter() override;

  void compute_block(int64_t size) override;

  /// Weight of the first input of each pair, in [0, 1]; anything else (NaN included) throws
  /// std::out_of_range and keeps the previous value.
  void set_dry_wet(double factor);
  double get_dry_wet() const { return dry_wet; }

protected:
  double dry_wet = 1.0;
};

} // namespace Brelt
