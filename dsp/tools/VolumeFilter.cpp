/*
 * Multiplies its channels by one stored linear gain, read once per block so that a block has a
 * single gain throughout.
 */
#include "VolumeFilter.h"

#include <cmath>

#include "Kernels.h"

namespace Brelt
{

VolumeFilter::VolumeFilter(int channels) : TypedBaseFilter<double>(channels, channels)
{
  declare(typeid(VolumeFilter), Effects::own, &VolumeFilter::compute_pair);
}

VolumeFilter::~VolumeFilter() = default;

void VolumeFilter::set_volume(double gain)
{
  volume = gain;
}

void VolumeFilter::set_volume_db(double db)
{
  // Amplitude decibels, hence the divisor 20: -20 dB stores 0.1, and get_volume then returns that
  // linear factor.
  volume = std::pow(10.0, db / 20);
}

void VolumeFilter::compute_block(int64_t size)
{
  const double gain = volume;
  for(int c = 0; c < nb_input_ports; ++c)
  {
    kernels::scale(inputs[c], gain, outputs[c], size);
  }
}

void VolumeFilter::compute_pair(BaseFilter& first, BaseFilter& second, int64_t size)
{
  // The qualified call bypasses virtual dispatch.
  static_cast<VolumeFilter&>(first).VolumeFilter::compute_block(size);
  static_cast<VolumeFilter&>(second).VolumeFilter::compute_block(size);
}

} // namespace Brelt
