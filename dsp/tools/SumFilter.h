#pragma once

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// Adds input ports 0 and 1 into output port 0.
class SumFilter : public TypedBaseFilter<double>
{
public:
  SumFilter();
  ~SumFilter() override;

  void compute_block(int64_t size) override;
};

} // namespace Brelt
