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
};

} // namespace Brelt
