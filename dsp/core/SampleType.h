#pragma once

#include <cstdint>
#include <type_traits>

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

/// Code of a sample type; other types do not compile.
template<typename T>
constexpr int sample_type_code()
{
  if constexpr(std::is_same_v<T, int16_t>)
    return SampleTypeInt16;
  else if constexpr(std::is_same_v<T, int32_t>)
    return SampleTypeInt32;
  else if constexpr(std::is_same_v<T, int64_t>)
    return SampleTypeInt64;
  else if constexpr(std::is_same_v<T, float>)
    return SampleTypeFloat;
  else
  {
    static_assert(std::is_same_v<T, double>, "unsupported sample type");
    return SampleTypeDouble;
  }
}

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
