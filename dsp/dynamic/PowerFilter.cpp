#include "PowerFilter.h"

#include <cmath>
#include <stdexcept>

namespace Brelt
{

PowerFilter::PowerFilter(int channels) : TypedBaseFilter<double>(channels, channels)
{
  output_delay = 1;
}

PowerFilter::~PowerFilter() = default;

void PowerFilter::set_memory(double memory_)
{
  if(!(memory_ >= 0 && memory_ < 1))
  {
    throw std::out_of_range("Memory factor must be a positive value less than 1 (so that it doesn't diverge)");
  }
  memory = memory_;
}

void PowerFilter::compute_block(int64_t size)
{
  const double m = memory;
  const double input_weight = 1 - m;
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    // A NaN or infinity would stay in the recurrence for good: start again from silence.
    double previous = std::isfinite(y[-1]) ? y[-1] : 0.0;
    for(int64_t k = 0; k < size; ++k)
    {
      previous = m * previous + (input_weight * x[k]) * x[k];
      y[k] = previous;
    }
  }
}

} // namespace Brelt
