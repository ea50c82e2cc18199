/*
 * Supplies the expander curve and its three extra settings to the table-driven GainFilter. Each
 * setter validates where needed, stores its atomic value and calls start_recomputation;
 * current_shape gathers the settings into one GainShape, from which curve computes a gain.
 */
#include "GainColoredExpanderFilter.h"

#include <cmath>
#include <stdexcept>

namespace Brelt
{

GainColoredExpanderFilter::GainColoredExpanderFilter(int channels, uint64_t table_size_, uint64_t table_resolution_)
  : GainFilter(channels, table_size_, table_resolution_)
{
  declare(typeid(GainColoredExpanderFilter), Effects::own, &GainFilter::compute_pair);
  // Built here because virtual calls reach this class's overrides only after the base constructor
  // has finished.
  recompute_gain_table();
}

GainColoredExpanderFilter::~GainColoredExpanderFilter()
{
  // Must happen in this destructor: once it ends, the settings are gone and virtual calls no
  // longer reach this class.
  stop_recomputation();
}

void GainColoredExpanderFilter::set_softness(double softness_)
{
  if(!(softness_ > 0))
  {
    throw std::out_of_range("Softness factor must be strictly positive value");
  }
  // Compared before the store, since afterwards the two values would always match.
  const bool unchanged = same_bits(softness.load(std::memory_order_relaxed), softness_);
  softness.store(softness_, std::memory_order_relaxed);
  start_recomputation(unchanged);
}

void GainColoredExpanderFilter::set_color(double color_)
{
  const bool unchanged = same_bits(color.load(std::memory_order_relaxed), color_);
  color.store(color_, std::memory_order_relaxed);
  start_recomputation(unchanged);
}

void GainColoredExpanderFilter::set_quality(double quality_)
{
  if(!(quality_ > 0))
  {
    throw std::out_of_range("Quality factor must be a strictly positive value");
  }
  const bool unchanged = same_bits(quality.load(std::memory_order_relaxed), quality_);
  quality.store(quality_, std::memory_order_relaxed);
  start_recomputation(unchanged);
}

GainShape GainColoredExpanderFilter::current_shape() const
{
  GainShape shape = GainFilter::current_shape();
  // The slot order must match the one curve reads; the ratio in slot 0 comes from the base class.
  shape.values[1] = softness.load(std::memory_order_relaxed);
  shape.values[2] = color.load(std::memory_order_relaxed);
  shape.values[3] = quality.load(std::memory_order_relaxed);
  shape.count = 4;
  return shape;
}

double GainColoredExpanderFilter::compute_gain(double u, const GainShape& shape) const
{
  return curve(u, shape);
}

double GainColoredExpanderFilter::curve(double u, const GainShape& shape)
{
  // Handled apart because log10(0) is minus infinity.
  if(u == 0)
  {
    return 0;
  }
  const double r = shape.values[0];
  const double s = shape.values[1];
  const double c = shape.values[2];
  const double q = shape.values[3];
  const double level = std::log10(u) * -10;
  const double square = level * level;
  const double knee = std::sqrt(square + s);
  // For u = 0.1, ratio 2 and negligible softness, level and knee are both 10, so the exponent is
  // -0.5 and the gain about 0.316.
  const double exponent = ((knee + level) / -40) * (r - 1);
  const double gain = std::pow(10.0, exponent);
  const double bump = std::exp(-(square * q));
  return gain + bump * c;
}

} // namespace Brelt
