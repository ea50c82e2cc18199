#pragma once

#include <cstdint>

namespace Brelt
{
/// The element-wise loops of the simple filters, built for the processor at hand: with AVX2, four
/// samples go per instruction instead of two. Every element gets exactly the arithmetic written,
/// in the order written, on any processor. Arrays of one call must not overlap. Real-time safe.
namespace kernels
{
/// y[k] = g · x[k]
void scale(const double* x, double g, double* y, int64_t size);
/// y[k] = a[k] · b[k]
void multiply(const double* a, const double* b, double* y, int64_t size);
/// y[k] = wa · a[k] + wb · b[k]
void mix(double wa, const double* a, double wb, const double* b, double* y, int64_t size);
} // namespace kernels
} // namespace Brelt
