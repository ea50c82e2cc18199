#pragma once

#include <cstdint>
#include <cstring>

namespace Brelt
{

/// Bits of a double below the first mantissa bits kept by the extension below a gain table's first entry:
/// 32 steps per octave.
constexpr int below_shift = 47;

/// What the table lookup of GainFilter needs, as the filter's block sees it.
struct GainLookup
{
  const double* table;
  double scale;
  double resolution;
  uint32_t last;        ///< the table's last entry
  uint32_t below_base;  ///< top bits (below_shift on) of the extension's first level
  uint32_t below;       ///< steps of the extension
  uint32_t first_below; ///< its first entry

  /// The entry of a level v = u · resolution whose truncation to int32 is i (0x80000000 for NaN and
  /// anything outside int32): i itself, at most the last entry; below the first entry, the extension's step
  /// from the top bits of v, where a negative v, a v below the extension and 0 itself keep entry 0.
  uint32_t index(uint32_t i, double v) const
  {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const uint32_t step = static_cast<uint32_t>(bits >> below_shift) - below_base;
    return i == 0 ? (step < below ? first_below + step : 0) : i < last ? i : last;
  }
};

/// Looks up blocks of four levels with AVX2; answers how many it did (size rounded down to four). Only
/// where the processor has AVX2 and the entries are below 2^31.
int64_t gain_lookup_avx2(const GainLookup& lookup, const double* x, double* y, int64_t size);

} // namespace Brelt
