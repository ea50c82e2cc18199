/*
 * Two per-channel gain shapers: one keeps a high value for a set number of samples before
 * following the input down, the other clamps from below. The setters just store a number, which
 * compute_block copies once at its start, so a change acts from the next block. The hold's state
 * is loaded into locals and written back per channel, which carries it across blocks.
 */
#include "HoldFilter.h"

#include <stdexcept>

namespace Brelt
{

HoldFilter::HoldFilter(int channels_) : TypedBaseFilter<double>(channels_, channels_), channels(static_cast<size_t>(channels_))
{
  declare(typeid(HoldFilter), Effects::own);
}

HoldFilter::~HoldFilter() = default;

void HoldFilter::set_hold(int64_t samples)
{
  if(samples < 0)
  {
    throw std::out_of_range("Hold must not be negative");
  }
  hold = samples;
}

void HoldFilter::reconfigure()
{
  for(Channel& channel : channels)
  {
    channel = Channel{};
  }
  TypedBaseFilter<double>::reconfigure();
}

void HoldFilter::compute_block(int64_t size)
{
  // A new length is picked up when the count next restarts; a countdown already running finishes
  // with its old count.
  const int64_t samples = hold;
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    double held = channels[c].held;
    int64_t remaining = channels[c].remaining;
    for(int64_t k = 0; k < size; ++k)
    {
      const double g = x[k];
      // With hold 2, inputs 1, 0.5, 0.5, 0.5 give 1, 1, 1, 0.5. An equal value restarts the count
      // too.
      if(g >= held)
      {
        held = g;
        remaining = samples;
      }
      else if(remaining > 0)
      {
        --remaining;
      }
      else
      {
        // Also how a NaN held value gives way.
        held = g;
      }
      y[k] = held;
    }
    channels[c].held = held;
    channels[c].remaining = remaining;
  }
}

GainFloorFilter::GainFloorFilter(int channels_) : TypedBaseFilter<double>(channels_, channels_)
{
  declare(typeid(GainFloorFilter), Effects::own);
}

GainFloorFilter::~GainFloorFilter() = default;

void GainFloorFilter::set_floor(double gain)
{
  if(!(gain >= 0))
  {
    throw std::out_of_range("Gain floor must not be negative");
  }
  floor = gain;
}

void GainFloorFilter::compute_block(int64_t size)
{
  const double f = floor;
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    for(int64_t k = 0; k < size; ++k)
    {
      y[k] = x[k] > f ? x[k] : f;
    }
  }
}

} // namespace Brelt
