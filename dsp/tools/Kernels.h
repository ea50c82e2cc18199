#pragma once

#include <cstdint>

namespace Brelt
{
/// The element-wise loops of the simple filters and of single-precision hosts, built for the widest
/// registers the processor has (AVX-512, AVX2 or SSE2), chosen once at load. Every element gets exactly
/// the arithmetic written, in the order written, on any processor. Arrays of one call must not overlap.
/// Real-time safe.
namespace kernels
{
/// y[k] = g · x[k]
void scale(const double* x, double g, double* y, int64_t size);
/// y[k] = a[k] · b[k]
void multiply(const double* a, const double* b, double* y, int64_t size);
/// y[k] = wa · a[k] + wb · b[k]
void mix(double wa, const double* a, double wb, const double* b, double* y, int64_t size);
/// y[k] = x[k], exactly
void widen(const float* x, double* y, int64_t size);
/// y[k] = x[k] rounded under the caller's floating-point control word
void narrow(const double* x, float* y, int64_t size);
/// out[0] = max |a[k]|, out[1] = max |b[k]|: 0 for size 0, NaN when some element is NaN
void peaks(const double* a, const double* b, int64_t size, double* out);
/// mix, answering max |y[k]| as peaks does
double mix_peak(double wa, const double* a, double wb, const double* b, double* y, int64_t size);
/// One channel of multiply_scale_mix.
struct ScaleMixChannel
{
  const double* a;
  const double* b;
  double* product;
  double g;
  double* scaled;
  const double* c;
  double* y;
};
/// For each channel: product[k] = a[k] · b[k], scaled[k] = g · product[k], y[k] = wa · scaled[k] + wb · c[k]
/// (multiply, scale and mix in one pass; a, b and c may be one array), and with `peaks`, peaks[channel] =
/// max |y[k]| as peaks does
void multiply_scale_mix(const ScaleMixChannel* channels, int count, double wa, double wb, int64_t size, double* peaks);
} // namespace kernels
} // namespace Brelt
