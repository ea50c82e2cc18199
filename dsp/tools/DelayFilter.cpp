/*
 * Delays channels through rings laid end to end in one vector, sharing one write position.
 * set_max_delay sizes the rings and therefore comes before any set_delay above the current
 * maximum. After that a delay change moves just the read point, leaving the stored samples alone.
 */
#include "DelayFilter.h"

#include <algorithm>
#include <stdexcept>

namespace Brelt
{

DelayFilter::DelayFilter(int channels) : TypedBaseFilter<double>(channels, channels), ring(static_cast<size_t>(channels), 0.0)
{
  declare(typeid(DelayFilter), Effects::own);
}

DelayFilter::~DelayFilter() = default;

void DelayFilter::set_max_delay(int64_t samples)
{
  if(samples < 0 || samples > (int64_t{1} << 40))
  {
    throw std::out_of_range("Maximum delay must be between 0 and 2^40 samples");
  }
  uint64_t length = 1;
  // Strictly above the maximum, because a sample is written before the delayed one is read: 3
  // gives length 4, but 4 gives 8.
  while(length <= static_cast<uint64_t>(samples))
  {
    length <<= 1;
  }
  ring.assign(length * static_cast<size_t>(nb_input_ports), 0.0);
  mask = length - 1;
  position = 0;
  max_delay = samples;
  delay = std::min(delay, max_delay);
}

void DelayFilter::set_delay(int64_t samples)
{
  if(samples < 0 || samples > max_delay)
  {
    throw std::out_of_range("Delay must be between 0 and the maximum delay");
  }
  delay = samples;
}

void DelayFilter::reconfigure()
{
  std::fill(ring.begin(), ring.end(), 0.0);
  position = 0;
  TypedBaseFilter<double>::reconfigure();
}

void DelayFilter::compute_block(int64_t size)
{
  const uint64_t length = mask + 1;
  const auto d = static_cast<uint64_t>(delay);
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    double* __restrict r = ring.data() + c * length;
    uint64_t w = position;
    for(int64_t k = 0; k < size; ++k, ++w)
    {
      // Writing first lets delay 0 return the current sample. Unsigned wrap-around is harmless
      // with a power-of-two length: w = 0, d = 1 and mask 3 read slot 3.
      r[w & mask] = x[k];
      y[k] = r[(w - d) & mask];
    }
  }
  position += static_cast<uint64_t>(size);
}

} // namespace Brelt
