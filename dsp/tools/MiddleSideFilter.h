#pragma once

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// Left/right on ports 0 and 1 to middle L + R on port 0 and side L - R on port 1.
/// Unscaled: applied twice it gives 2L, 2R, so each conversion is usually followed by a gain of √0.5.
class MiddleSideFilter : public TypedBaseFilter<double>
{
public:
  MiddleSideFilter();
  ~MiddleSideFilter() override;

  void compute_block(int64_t size) override;
};

} // namespace Brelt
