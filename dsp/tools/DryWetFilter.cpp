/*
 * Blends pairs of inputs into outputs by weights that sum to 1, optionally noting each output's
 * peak. The work is done either by compute_block alone or by compute_output_tail, which runs a
 * gain product, two volumes and this mix in a single pass. output_tail_fits tests the wiring which
 * that pass relies on, so the two functions must change together.
 */
#include "DryWetFilter.h"

#include <stdexcept>

#include "ApplyGainFilter.h"
#include "Kernels.h"
#include "OutputTail.h"
#include "VolumeFilter.h"

namespace Brelt
{

DryWetFilter::DryWetFilter(int channels)
  : TypedBaseFilter<double>(2 * channels, channels), block_peak(channels > 0 ? channels : 0, 0.0)
{
  declare(typeid(DryWetFilter), Effects::own);
  declare_chain(typeid(ApplyGainFilter), typeid(VolumeFilter), &compute_output_tail, &output_tail_fits);
}

DryWetFilter::~DryWetFilter() = default;

void DryWetFilter::set_dry_wet(double factor)
{
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected.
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
  // The base call comes first because the next line reads the updated port count. Growing the
  // vector can move it, so pointers from block_peak_address must then be fetched again.
  TypedBaseFilter<double>::set_output_port_count(n);
  block_peak.assign(nb_output_ports, 0.0);
}

void DryWetFilter::set_peak_tracking(bool on)
{
  peak_tracking = on;
  // Clears old peaks, since compute_block stops writing them when tracking is off. The size is
  // unchanged, so addresses handed out earlier stay valid.
  block_peak.assign(block_peak.size(), 0.0);
}

bool output_tail_fits(BaseFilter* const* filters)
{
  auto* const gain = static_cast<ApplyGainFilter*>(filters[0]);
  VolumeFilter* const volume[2] = {static_cast<VolumeFilter*>(filters[2]), static_cast<VolumeFilter*>(filters[3])};
  auto* const mix = static_cast<DryWetFilter*>(filters[4]);
  // Expects one two-channel gain in slot 0, mono volumes in slots 2 and 3 and one two-channel mix
  // in slot 4. A null second volume ends the test before the loop uses it.
  bool fits = filters[1] == nullptr && volume[1] != nullptr && filters[5] == nullptr &&
              gain->get_nb_input_ports() == 4 && gain->get_nb_output_ports() == 2 && mix->get_nb_input_ports() == 4 &&
              mix->get_nb_output_ports() == 2;
  for(int c = 0; c < 2 && fits; ++c)
  {
    fits = volume[c]->get_nb_input_ports() == 1 && volume[c]->get_nb_output_ports() == 1 &&
           volume[c]->reads_from(0, *gain, c) && mix->reads_from(2 * c, *volume[c], 0);
  }
  return fits;
}

void compute_output_tail(BaseFilter* const* filters, int64_t size)
{
  auto* const gain = static_cast<ApplyGainFilter*>(filters[0]);
  VolumeFilter* const volume[2] = {static_cast<VolumeFilter*>(filters[2]), static_cast<VolumeFilter*>(filters[3])};
  auto* const mix = static_cast<DryWetFilter*>(filters[4]);
  kernels::ScaleMixChannel channels[2];
  for(int c = 0; c < 2; ++c)
  {
    // Intermediate results still land in the gain's and volumes' own outputs. With gain 0.5,
    // signal 0.8, volume 2, other input 0.4 and factor 0.25, the product is 0.4, the scaled value
    // 0.8 and the mix 0.2 + 0.3 = 0.5.
    channels[c] = {gain->inputs[2 * c], gain->inputs[2 * c + 1], gain->outputs[c], volume[c]->volume,
                   volume[c]->outputs[0], mix->inputs[2 * c + 1], mix->outputs[c]};
  }
  // A null peak pointer selects the loop without peak search; otherwise two peaks are written, one
  // per output.
  kernels::multiply_scale_mix(channels, 2, mix->dry_wet, 1 - mix->dry_wet, size,
                              mix->peak_tracking ? mix->block_peak.data() : nullptr);
}

} // namespace Brelt
