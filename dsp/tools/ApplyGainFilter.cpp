/*
 * Multiplies gain and signal pairs sample by sample through the shared kernel; channel 1, for
 * example, reads input ports 2 and 3 and writes output port 1.
 */
#include "ApplyGainFilter.h"

#include "Kernels.h"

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
    kernels::multiply(inputs[2 * c], inputs[2 * c + 1], outputs[c], size);
  }
}

} // namespace Brelt
