#include "DryWetFilter.h"

#include <stdexcept>

namespace Brelt
{

DryWetFilter::DryWetFilter(int channels) : TypedBaseFilter<double>(2 * channels, channels)
{
  declare(typeid(DryWetFilter), Effects::own);
}

DryWetFilter::~DryWetFilter() = default;

void DryWetFilter::set_dry_wet(double factor)
{
  if(!(factor >= 0 && factor <= 1))
  {
    throw std::out_of_range("Dry/wet must be a value between 0 and 1");
  }
  dry_wet = factor;
}

void DryWetFilter::compute_block(int64_t size)
{
  const double first_weight = dry_wet;
  const double second_weight = 1 - dry_wet;
  for(int c = 0; c < nb_output_ports; ++c)
  {
    const double* __restrict first = inputs[2 * c];
    const double* __restrict second = inputs[2 * c + 1];
    double* __restrict y = outputs[c];
    for(int64_t k = 0; k < size; ++k)
    {
      y[k] = first_weight * first[k] + second_weight * second[k];
    }
  }
}

} // namespace Brelt
