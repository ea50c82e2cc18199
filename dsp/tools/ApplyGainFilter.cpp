#include "ApplyGainFilter.h"

namespace Brelt
{

ApplyGainFilter::ApplyGainFilter(int channels) : TypedBaseFilter<double>(2 * channels, channels)
{
  declare(typeid(ApplyGainFilter), Effects::own);
  output_delay = 1;
}

ApplyGainFilter::~ApplyGainFilter() = default;

void ApplyGainFilter::compute_block(int64_t size)
{
  for(int c = 0; c < nb_output_ports; ++c)
  {
    const double* __restrict gain = inputs[2 * c];
    const double* __restrict x = inputs[2 * c + 1];
    double* __restrict y = outputs[c];
    for(int64_t k = 0; k < size; ++k)
    {
      y[k] = gain[k] * x[k];
    }
  }
}

} // namespace Brelt
