#pragma once

#include <atomic>

#include "GainFilter.h"

namespace Brelt
{

/// Soft-knee downward expander with a Gaussian "color" bump around the threshold.
///
/// With L = -10 · log10(u) (dB below the threshold), S = L², K = √(S + softness):
/// gain = 10^(((K + L) / -40) · (ratio - 1)) + e^(-(S · quality)) · color, and 0 at u = 0.
/// Below the threshold the gain falls by (ratio - 1) dB per dB; above it tends to 1; at the threshold it
/// is -√softness · (ratio - 1) / 2 dB. Not clamped: a positive color can lift the gain above 1.
/// The bump falls to 1/e of its height at ±1/√quality dB.
///
/// Softness, color and quality shape the curve: each accepted change rebuilds the table (see GainFilter).
/// Initial values: ratio 1, softness 0.0001, color 0, quality 0 (a curve of 1 for every u > 0).
class GainColoredExpanderFilter : public GainFilter
{
public:
  /// Builds the complete table on the calling thread before returning.
  GainColoredExpanderFilter(int channels, uint64_t table_size, uint64_t table_resolution);
  /// Stops the worker first.
  ~GainColoredExpanderFilter() override;

  using GainFilter::compute_gain;
  /// shape: ratio, softness, color, quality.
  double compute_gain(double u, const GainShape& shape) const override;
  /// The same curve, for callers with settings but no filter (an editor's picture of it).
  static double curve(double u, const GainShape& shape);
  GainShape current_shape() const override;

  /// s > 0 (knee spans about ±√s dB), else std::out_of_range; no rebuild on refusal.
  void set_softness(double softness);
  double get_softness() const { return softness.load(std::memory_order_relaxed); }
  /// Any value: height of the bump in linear gain units; negative values dip.
  void set_color(double color);
  double get_color() const { return color.load(std::memory_order_relaxed); }
  /// q > 0, else std::out_of_range; no rebuild on refusal.
  void set_quality(double quality);
  double get_quality() const { return quality.load(std::memory_order_relaxed); }

protected:
  std::atomic<double> softness{0.0001};
  std::atomic<double> color{0.0};
  std::atomic<double> quality{0.0};
};

} // namespace Brelt
