#pragma once

#include <vector>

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
  /// While on (initially), each block also finds the largest magnitude of each output: get_block_peak gives that
  /// of `channel` in the block computed last (NaN when it held one), 0 before any, while off and for a channel it
  /// does not have.
  void set_peak_tracking(bool on);
  double get_block_peak(int channel) const
  {
    return channel >= 0 && channel < static_cast<int>(block_peak.size()) ? block_peak[channel] : 0.0;
  }
  /// Where that value is kept; it stays while the port count does (null for a channel the filter does not have).
  const double* block_peak_address(int channel) const
  {
    return channel >= 0 && channel < static_cast<int>(block_peak.size()) ? &block_peak[channel] : nullptr;
  }
  void set_output_port_count(int n) override;

protected:
  friend void compute_output_tail(BaseFilter* const* filters, int64_t size);
  double dry_wet = 1.0;
  bool peak_tracking = true;
  std::vector<double> block_peak;
};

} // namespace Brelt
