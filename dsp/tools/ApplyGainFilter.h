#pragma once

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// Output port i is the product of input ports 2i and 2i + 1 (gain and signal of channel i;
/// the product is symmetric). Keeps one sample of output history.
class ApplyGainFilter : public TypedBaseFilter<double>
{
public:
  explicit ApplyGainFilter(int channels);
  ~ApplyGainFilter() override;

  void compute_block(int64_t size) override;

private:
  friend void compute_output_tail(BaseFilter* const* filters, int64_t size);
};

} // namespace Brelt
