#include "DryWetFilter.h"

#include <stdexcept>

#include "Kernels.h"

namespace Brelt
{

DryWetFilter::DryWetFilter(int channels)
  : TypedBaseFilter<double>(2 * channels, channels), block_peak(channels > 0 ? channels : 0, 0.0)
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
    if(peak_tracking)
    {
      block_peak[c] = kernels::mix_peak(first_weight, inputs[2 * c], second_weight, inputs[2 * c + 1], outputs[c], size);
    }
    else
    {
      kernels::mix(first_weight, inputs[2 * c], second_weight, inputs[2 * c + 1], outputs[c], size);
    }
  }
}

void DryWetFilter::set_output_port_count(int n)
{
  TypedBaseFilter<double>::set_output_port_count(n);
  block_peak.assign(nb_output_ports, 0.0);
}

void DryWetFilter::set_peak_tracking(bool on)
{
  peak_tracking = on;
  block_peak.assign(block_peak.size(), 0.0);
}

double DryWetFilter::get_block_peak(int channel) const
{
  return channel >= 0 && channel < static_cast<int>(block_peak.size()) ? block_peak[channel] : 0.0;
}

} // namespace Brelt
