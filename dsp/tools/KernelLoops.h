#pragma once

// The loops behind Kernels.h, for each translation unit that builds them for an instruction set
// (each gets its own copy), gathered in a table per set.

#include <cstdint>
#include <cstring>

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
  static void widen(const float* __restrict x, double* __restrict y, int64_t size)
  {
    for(int64_t k = 0; k < size; ++k)
    {
      y[k] = x[k];
    }
  }
  static void narrow(const double* __restrict x, float* __restrict y, int64_t size)
  {
    for(int64_t k = 0; k < size; ++k)
    {
      y[k] = static_cast<float>(x[k]);
    }
  }
  // Without their sign bits, the bit patterns of doubles order as their magnitudes, and an integer maximum
  // vectorises where a floating-point one would not (it must keep NaN's order).
  static double peak(const double* __restrict x, int64_t size)
  {
    int64_t highest = 0;
    for(int64_t k = 0; k < size; ++k)
    {
      int64_t bits;
      std::memcpy(&bits, x + k, sizeof bits);
      bits &= INT64_MAX;
      highest = bits > highest ? bits : highest;
    }
    double result;
    std::memcpy(&result, &highest, sizeof result);
    return result;
  }
};
} // namespace

namespace kernels
{
struct Table
{
  decltype(&Loops::scale) scale;
  decltype(&Loops::multiply) multiply;
  decltype(&Loops::mix) mix;
  decltype(&Loops::widen) widen;
  decltype(&Loops::narrow) narrow;
  decltype(&Loops::peak) peak;
};

/// The loops built with AVX2 and with AVX-512 (KernelsAvx2.cpp, KernelsAvx512.cpp).
extern const Table avx2_table;
extern const Table avx512_table;
} // namespace kernels
} // namespace Brelt
