/*
 * Adds two channels sample by sample into one, without scaling or clipping: two inputs at 1.0 give
 * 2.0.
 */
#include "SumFilter.h"

namespace Brelt
{

SumFilter::SumFilter() : TypedBaseFilter<double>(2, 1)
{
  declare(typeid(SumFilter), Effects::own);
}

SumFilter::~SumFilter() = default;

void SumFilter::compute_block(int64_t size)
{
  const double* __restrict a = inputs[0];
  const double* __restrict b = inputs[1];
  double* __restrict y = outputs[0];
  for(int64_t k = 0; k < size; ++k)
  {
    y[k] = a[k] + b[k];
  }
}

} // namespace Brelt
