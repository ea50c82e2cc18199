#pragma once

// The loops behind Kernels.h, for each translation unit that builds them for an instruction set
// (each gets its own copy).

#include <cstdint>

namespace Brelt
{
namespace
{
struct Loops
{
  static void scale(const double* __restrict x, double g, double* __restrict y, int64_t size)
  {
    for(int64_t k = 0; k < size; ++k)
    {
      y[k] = g * x[k];
    }
  }
  static void multiply(const double* __restrict a, const double* __restrict b, double* __restrict y, int64_t size)
  {
    for(int64_t k = 0; k < size; ++k)
    {
      y[k] = a[k] * b[k];
    }
  }
  static void mix(double wa, const double* __restrict a, double wb, const double* __restrict b, double* __restrict y,
      int64_t size)
  {
    for(int64_t k = 0; k < size; ++k)
    {
      y[k] = wa * a[k] + wb * b[k];
    }
  }
};
} // namespace

namespace kernels_avx2
{
void scale(const double* x, double g, double* y, int64_t size);
void multiply(const double* a, const double* b, double* y, int64_t size);
void mix(double wa, const double* a, double wb, const double* b, double* y, int64_t size);
} // namespace kernels_avx2
} // namespace Brelt
