/*
 * Turns samples into running mean-square levels with a one-pole recurrence, one recurrence per
 * channel. The only carried state is the last output sample, which a block reads back from just
 * before its output pointer, so the output history kept by the base class is part of the
 * algorithm. Two single-channel filters can share one SSE2 loop; other shapes run the plain block
 * twice.
 */
#include "PowerFilter.h"

#include <cmath>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Brelt
{

PowerFilter::PowerFilter(int channels) : TypedBaseFilter<double>(channels, channels)
{
  // Keeps y[-1] readable at the start of a block; history() depends on it.
  output_delay = 1;
  declare(typeid(PowerFilter), Effects::own, &PowerFilter::compute_pair);
}

PowerFilter::~PowerFilter() = default;

void PowerFilter::set_memory(double memory_)
{
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
  if(!(memory_ >= 0 && memory_ < 1))
  {
    throw std::out_of_range("Memory factor must be a positive value less than 1 (so that it doesn't diverge)");
  }
  memory = memory_;
}

namespace
{
// A NaN or infinity would stay in the recurrence for good: start again from silence.
double history(const double* y)
{
  return std::isfinite(y[-1]) ? y[-1] : 0.0;
}
} // namespace

void PowerFilter::compute_block(int64_t size)
{
  const double m = memory;
  const double input_weight = 1 - m;
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    double previous = history(y);
    for(int64_t k = 0; k < size; ++k)
    {
      // With m = 0.9, previous 1 and x = 2 this gives 0.9 + 0.1 · 2 · 2 = 1.3.
      previous = m * previous + (input_weight * x[k]) * x[k];
      y[k] = previous;
    }
  }
}

void PowerFilter::compute_pair(BaseFilter& first, BaseFilter& second, int64_t size)
{
  auto& a = static_cast<PowerFilter&>(first);
  auto& b = static_cast<PowerFilter&>(second);
#if defined(__SSE2__)
  if(a.nb_input_ports == 1 && b.nb_input_ports == 1)
  {
    // Lane 0 is the first filter's channel, lane 1 the second's: two recurrences in flight at once.
    const __m128d m = _mm_set_pd(b.memory, a.memory);
    const __m128d input_weight = _mm_set_pd(1 - b.memory, 1 - a.memory);
    const double* xa = a.inputs[0];
    const double* xb = b.inputs[0];
    double* ya = a.outputs[0];
    double* yb = b.outputs[0];
    __m128d previous = _mm_set_pd(history(yb), history(ya));
    for(int64_t k = 0; k < size; ++k)
    {
      const __m128d x = _mm_set_pd(xb[k], xa[k]);
      // Same grouping as the scalar loop, (weight · x) · x; keep the two in step, or a level would
      // depend on whether its filter was paired.
      previous = _mm_add_pd(_mm_mul_pd(m, previous), _mm_mul_pd(_mm_mul_pd(input_weight, x), x));
      _mm_storel_pd(ya + k, previous);
      _mm_storeh_pd(yb + k, previous);
    }
    return;
  }
#endif
  a.PowerFilter::compute_block(size);
  b.PowerFilter::compute_block(size);
}

} // namespace Brelt
