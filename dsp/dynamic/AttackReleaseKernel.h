#pragma once

// The attack/release recurrence with one or two channels as lanes of one register, for the
// translation units that compile it for each instruction set: each gets its own copy.

#include <cmath>
#include <cstdint>

#include <emmintrin.h>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace Brelt
{
namespace
{
// A NaN or infinity would stay in the recurrence for good: start again from silence.
inline double history(const double* y)
{
  return std::isfinite(y[-1]) ? y[-1] : 0.0;
}

// One step of the recurrence from `previous` towards `in`. Both candidates are formed and the comparison
// picks one by mask, so the choice costs no branch; in < previous is false for ties and NaN, which take
// the attack. With SSE4.1 the pick is one instruction on the recurrence's path instead of two.
inline __m128d follow_step(__m128d in, __m128d previous, __m128d attack, __m128d release, __m128d attack_input,
    __m128d release_input)
{
  const __m128d rising = _mm_add_pd(_mm_mul_pd(attack_input, in), _mm_mul_pd(attack, previous));
  const __m128d falling = _mm_add_pd(_mm_mul_pd(release_input, in), _mm_mul_pd(release, previous));
  const __m128d below = _mm_cmplt_pd(in, previous);
#if defined(__SSE4_1__)
  return _mm_blendv_pd(rising, falling, below);
#else
  return _mm_or_pd(_mm_and_pd(below, falling), _mm_andnot_pd(below, rising));
#endif
}

// The follower over a block. The lowest output of each lane goes to
// lowest[lane] (+infinity for an empty block, NaN outputs left out); being off the recurrence's path,
// it costs next to nothing.
template<int lanes>
void follow(__m128d attack, __m128d release, const double* const* x, double* const* y, int64_t size, double* lowest)
{
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d attack_input = _mm_sub_pd(one, attack);
  const __m128d release_input = _mm_sub_pd(one, release);
  __m128d previous = lanes == 2 ? _mm_set_pd(history(y[1]), history(y[0])) : _mm_set_sd(history(y[0]));
  __m128d low = _mm_set1_pd(HUGE_VAL);
  for(int64_t k = 0; k < size; ++k)
  {
    const __m128d in = lanes == 2 ? _mm_set_pd(x[1][k], x[0][k]) : _mm_set_sd(x[0][k]);
    previous = follow_step(in, previous, attack, release, attack_input, release_input);
    low = _mm_min_pd(previous, low);
    _mm_storel_pd(y[0] + k, previous);
    if(lanes == 2)
    {
      _mm_storeh_pd(y[1] + k, previous);
    }
  }
  _mm_storel_pd(lowest, low);
  if(lanes == 2)
  {
    _mm_storeh_pd(lowest + 1, low);
  }
}
} // namespace

/// `follow` built for SSE4.1, for processors that have it.
void follow_sse41(int lanes, __m128d attack, __m128d release, const double* const* x, double* const* y, int64_t size,
    double* lowest);

} // namespace Brelt
