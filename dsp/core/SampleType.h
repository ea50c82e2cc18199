#pragma once

#include <cstdint>

namespace Brelt
{

/// Codes returned by `sample_type`.
enum SampleType : int
{
  SampleTypeInt16 = 0,
  SampleTypeInt32 = 1,
  SampleTypeInt64 = 2,
  SampleTypeFloat = 3,
  SampleTypeDouble = 4,
};

template<typename T>
struct SampleTypeCode;
template<>
struct SampleTypeCode<int16_t>
{
  static constexpr int value = SampleTypeInt16;
};
template<>
struct SampleTypeCode<int32_t>
{
  static constexpr int value = SampleTypeInt32;
};
template<>
struct SampleTypeCode<int64_t>
{
  static constexpr int value = SampleTypeInt64;
};
template<>
struct SampleTypeCode<float>
{
  static constexpr int value = SampleTypeFloat;
};
template<>
struct SampleTypeCode<double>
{
  static constexpr int value = SampleTypeDouble;
};

/// Integer samples are full-scale fractions: 2^15, 2^31 and 2^63 map to 1.0.
inline double sample_to_double(int16_t x) { return x * (1.0 / 32768.0); }
inline double sample_to_double(int32_t x) { return x * (1.0 / 2147483648.0); }
inline double sample_to_double(int64_t x) { return static_cast<double>(x) / 9223372036854775808.0; }
inline double sample_to_double(float x) { return x; }
inline double sample_to_double(double x) { return x; }

/// destination[k] = source[offset + k * stride], converted to the destination type through double.
template<typename From, typename To>
void convert_samples(const From* source, To* destination, int64_t count, int64_t offset, int64_t stride)
{
  for(int64_t k = 0; k < count; ++k)
  {
    destination[k] = static_cast<To>(sample_to_double(source[offset + k * stride]));
  }
}

} // namespace Brelt
