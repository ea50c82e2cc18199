#pragma once

// The loops behind Kernels.h, for each translation unit that builds them for an instruction set
// (each gets its own copy), gathered in a table per set.

#include <cstdint>
#include <cstring>

#include "Kernels.h"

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
  static int64_t magnitude_bits(double v)
  {
    int64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits & INT64_MAX;
  }
  static double from_bits(int64_t bits)
  {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // mix, answering the peak as `peaks` does, in the same pass.
  static double mix_peak(double wa, const double* __restrict a, double wb, const double* __restrict b,
      double* __restrict y, int64_t size)
  {
    int64_t highest = 0;
    for(int64_t k = 0; k < size; ++k)
    {
      const double v = wa * a[k] + wb * b[k];
      y[k] = v;
      const int64_t bits = magnitude_bits(v);
      highest = bits > highest ? bits : highest;
    }
    return from_bits(highest);
  }
  // multiply, scale and mix_peak of one channel in one pass, each result stored.
  template<bool peak>
  static double multiply_scale_mix(const double* __restrict a, const double* __restrict b, double* __restrict product,
      double g, double* __restrict scaled, double wa, double wb, const double* __restrict c, double* __restrict y,
      int64_t size)
  {
    int64_t highest = 0;
    for(int64_t k = 0; k < size; ++k)
    {
      const double p = a[k] * b[k];
      product[k] = p;
      const double s = g * p;
      scaled[k] = s;
      const double v = wa * s + wb * c[k];
      y[k] = v;
      if(peak)
      {
        const int64_t bits = magnitude_bits(v);
        highest = bits > highest ? bits : highest;
      }
    }
    return from_bits(highest);
  }
  static void multiply_scale_mix_channels(const kernels::ScaleMixChannel* channels, int count, double wa, double wb,
      int64_t size, double* peaks)
  {
    for(int c = 0; c < count; ++c)
    {
      const kernels::ScaleMixChannel& x = channels[c];
      if(peaks != nullptr)
      {
        peaks[c] = multiply_scale_mix<true>(x.a, x.b, x.product, x.g, x.scaled, wa, wb, x.c, x.y, size);
      }
      else
      {
        multiply_scale_mix<false>(x.a, x.b, x.product, x.g, x.scaled, wa, wb, x.c, x.y, size);
      }
    }
  }
  static void peaks(const double* __restrict a, const double* __restrict b, int64_t size, double* __restrict out)
  {
    int64_t highest_a = 0, highest_b = 0;
    for(int64_t k = 0; k < size; ++k)
    {
      const int64_t bits_a = magnitude_bits(a[k]), bits_b = magnitude_bits(b[k]);
      highest_a = bits_a > highest_a ? bits_a : highest_a;
      highest_b = bits_b > highest_b ? bits_b : highest_b;
    }
    out[0] = from_bits(highest_a);
    out[1] = from_bits(highest_b);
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
  decltype(&Loops::peaks) peaks;
  decltype(&Loops::mix_peak) mix_peak;
  decltype(&Loops::multiply_scale_mix_channels) multiply_scale_mix;
};

/// The loops built with AVX2 and with AVX-512 (KernelsAvx2.cpp, KernelsAvx512.cpp).
extern const Table avx2_table;
extern const Table avx512_table;
} // namespace kernels
} // namespace Brelt
