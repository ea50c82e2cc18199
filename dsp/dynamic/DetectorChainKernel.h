#pragma once

// The detector chain's loop over two channels in the two lanes of a register, for the translation units
// that compile it for each instruction set: each gets its own copy.

#include <cmath>
#include <cstdint>

#include <emmintrin.h>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "AttackReleaseKernel.h"
#include "GainLookup.h"

namespace Brelt
{

/// What one block of the chain reads and writes, lane 0 for channel 1: the power filters' memory and input
/// weight, the gain filters' scale, resolution and tables, the followers' factors, each filter's input and
/// output, the histories the recurrences start from and the followers' block minima.
struct DetectorLoop
{
  double memory[2], weight[2], scale[2], resolution[2], attack[2], release[2];
  GainLookup lookup[2];
  const double* x[2];
  double* power[2];
  double* gain[2];
  double* follow[2];
  double power_history[2], follow_history[2];
  double* lowest[2];
};

namespace
{
inline __m128d pair(const double* v)
{
  return _mm_set_pd(v[1], v[0]);
}

// The follower's pick between rising and falling, the lookup's clamp to the last entry and the lane
// extraction are one instruction each with SSE4.1.
void detector_loop(const DetectorLoop& d, int64_t size)
{
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d memory = pair(d.memory), weight = pair(d.weight), scale = pair(d.scale);
  const __m128d resolution = pair(d.resolution), attack = pair(d.attack), release = pair(d.release);
  const __m128d attack_input = _mm_sub_pd(one, attack);
  const __m128d release_input = _mm_sub_pd(one, release);
  const GainLookup lookup1 = d.lookup[0], lookup2 = d.lookup[1];
  const double* const t1 = lookup1.table;
  const double* const t2 = lookup2.table;
#if defined(__SSE4_1__)
  const __m128i last = _mm_set_epi32(0, 0, static_cast<int>(lookup2.last), static_cast<int>(lookup1.last));
#endif
  // Indexed up from -size to 0, so that one register both indexes and ends the loop: the loop needs every
  // other register it can get.
  const double* __restrict x1 = d.x[0] + size;
  const double* __restrict x2 = d.x[1] + size;
  double* __restrict power1 = d.power[0] + size;
  double* __restrict power2 = d.power[1] + size;
  double* __restrict gain1 = d.gain[0] + size;
  double* __restrict gain2 = d.gain[1] + size;
  double* __restrict follow1 = d.follow[0] + size;
  double* __restrict follow2 = d.follow[1] + size;
  __m128d power = pair(d.power_history);
  __m128d follower = pair(d.follow_history);
  // As the follower's own kernel keeps it: NaN outputs left out.
  __m128d low = _mm_set1_pd(HUGE_VAL);
  for(int64_t k = -size; k < 0; ++k)
  {
    const __m128d x = _mm_set_pd(x2[k], x1[k]);
    power = _mm_add_pd(_mm_mul_pd(memory, power), _mm_mul_pd(_mm_mul_pd(weight, x), x));
    _mm_storel_pd(power1 + k, power);
    _mm_storeh_pd(power2 + k, power);
    const __m128d v = _mm_mul_pd(_mm_mul_pd(scale, power), resolution);
    const __m128i i = _mm_cvttpd_epi32(v);
#if defined(__SSE4_1__)
    // An entry of 0 is either the first or below it (or a table of one entry): the whole rule decides.
    const __m128i clamped = _mm_min_epu32(i, last);
    auto e1 = static_cast<uint32_t>(_mm_cvtsi128_si32(clamped));
    auto e2 = static_cast<uint32_t>(_mm_extract_epi32(clamped, 1));
    if(e1 == 0)
    {
      e1 = lookup1.index(static_cast<uint32_t>(_mm_cvtsi128_si32(i)), _mm_cvtsd_f64(v));
    }
    if(e2 == 0)
    {
      e2 = lookup2.index(static_cast<uint32_t>(_mm_extract_epi32(i, 1)), _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)));
    }
#else
    const auto e1 = lookup1.index(static_cast<uint32_t>(_mm_cvtsi128_si32(i)), _mm_cvtsd_f64(v));
    const auto e2 = lookup2.index(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1))),
                                  _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)));
#endif
    const __m128d gain = _mm_set_pd(t2[e2], t1[e1]);
    _mm_storel_pd(gain1 + k, gain);
    _mm_storeh_pd(gain2 + k, gain);
    follower = follow_step(gain, follower, attack, release, attack_input, release_input);
    low = _mm_min_pd(follower, low);
    _mm_storel_pd(follow1 + k, follower);
    _mm_storeh_pd(follow2 + k, follower);
  }
  _mm_storel_pd(d.lowest[0], low);
  _mm_storeh_pd(d.lowest[1], low);
}
} // namespace

/// detector_loop built with AVX2, for processors that have it.
void detector_loop_avx2(const DetectorLoop& loop, int64_t size);

} // namespace Brelt
