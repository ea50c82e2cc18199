// Built with AVX2 (see dsp/CMakeLists.txt); called only where the processor has it.
#if defined(__SSE2__)
#include <immintrin.h>

#include "GainLookup.h"

namespace Brelt
{

int64_t gain_lookup_avx2(const GainLookup& g, const double* x, double* y, int64_t size)
{
  const __m256d scale = _mm256_set1_pd(g.scale), resolution = _mm256_set1_pd(g.resolution);
  const __m256i low_words = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m128i sign = _mm_set1_epi32(INT32_MIN);
  const __m128i base = _mm_set1_epi32(static_cast<int32_t>(g.below_base));
  const __m128i below = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(g.below)), sign);
  const __m128i first_below = _mm_set1_epi32(static_cast<int32_t>(g.first_below));
  const __m128i last = _mm_set1_epi32(static_cast<int32_t>(g.last));
  int64_t k = 0;
  for(; k + 4 <= size; k += 4)
  {
    const __m256d v = _mm256_mul_pd(_mm256_mul_pd(scale, _mm256_loadu_pd(x + k)), resolution);
    // As the scalar lookup: NaN and levels outside int32 truncate to 0x80000000, past the last entry.
    const __m128i i = _mm256_cvttpd_epi32(v);
    const __m256i top = _mm256_srli_epi64(_mm256_castpd_si256(v), below_shift);
    const __m128i step = _mm_sub_epi32(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(top, low_words)), base);
    const __m128i in_below = _mm_cmpgt_epi32(below, _mm_xor_si128(step, sign));
    const __m128i low = _mm_and_si128(in_below, _mm_add_epi32(step, first_below));
    const __m128i index = _mm_blendv_epi8(_mm_min_epu32(i, last), low, _mm_cmpeq_epi32(i, _mm_setzero_si128()));
    _mm256_storeu_pd(y + k, _mm256_i32gather_pd(g.table, index, 8));
  }
  return k;
}

} // namespace Brelt
#endif
