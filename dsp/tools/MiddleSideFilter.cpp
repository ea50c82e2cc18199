/*
 * Converts a left/right pair into its sum and difference in one pass, without scaling or state.
 */
#include "MiddleSideFilter.h"

namespace Brelt
{

MiddleSideFilter::MiddleSideFilter() : TypedBaseFilter<double>(2, 2)
{
  declare(typeid(MiddleSideFilter), Effects::own);
}

MiddleSideFilter::~MiddleSideFilter() = default;

void MiddleSideFilter::compute_block(int64_t size)
{
  const double* __restrict left = inputs[0];
  const double* __restrict right = inputs[1];
  double* __restrict middle = outputs[0];
  double* __restrict side = outputs[1];
  for(int64_t k = 0; k < size; ++k)
  {
    // Left 0.5 and right 0.25 give middle 0.75 and side 0.25.
    middle[k] = left[k] + right[k];
    side[k] = left[k] - right[k];
  }
}

} // namespace Brelt
