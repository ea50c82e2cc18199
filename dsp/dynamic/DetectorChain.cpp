#include "DetectorChain.h"

#include "GainLookup.h"

#include <cmath>

#include "AttackReleaseFilter.h"
#include "GainFilter.h"
#include "PowerFilter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Brelt
{

namespace
{
// As the power and attack/release kernels start: a history that is not finite starts from silence.
double history(const double* y)
{
  return std::isfinite(y[-1]) ? y[-1] : 0.0;
}
} // namespace

bool detector_chain_fits(BaseFilter* const* filters)
{
  // Two channels, each power filter feeding its gain filter alone and that its follower.
  auto feeds = [](const BaseFilter* producer, const BaseFilter* reader) {
    return producer != nullptr && reader != nullptr && reader->get_nb_input_ports() == 1 &&
           reader->reads_from(0, *producer, 0);
  };
  return feeds(filters[0], filters[2]) && feeds(filters[1], filters[3]) && feeds(filters[2], filters[4]) &&
         feeds(filters[3], filters[5]);
}

void compute_detector_chain(BaseFilter* const* filters, int64_t size)
{
  auto& p1 = static_cast<PowerFilter&>(*filters[0]);
  auto& p2 = static_cast<PowerFilter&>(*filters[1]);
  auto& g1 = static_cast<GainFilter&>(*filters[2]);
  auto& g2 = static_cast<GainFilter&>(*filters[3]);
  auto& a1 = static_cast<AttackReleaseFilter&>(*filters[4]);
  auto& a2 = static_cast<AttackReleaseFilter&>(*filters[5]);
  const double* const t1 = g1.block_table();
  const double* const t2 = g2.block_table();
#if defined(__SSE2__)
  const bool single = p1.nb_input_ports == 1 && p2.nb_input_ports == 1 && g1.nb_input_ports == 1 &&
                      g2.nb_input_ports == 1 && a1.nb_input_ports == 1 && a2.nb_input_ports == 1;
  if(t1 && t2 && single)
  {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d memory = _mm_set_pd(p2.memory, p1.memory);
    const __m128d weight = _mm_set_pd(1 - p2.memory, 1 - p1.memory);
    const __m128d scale = _mm_set_pd(g2.threshold_reciprocal, g1.threshold_reciprocal);
    const __m128d resolution =
        _mm_set_pd(static_cast<double>(g2.table_resolution), static_cast<double>(g1.table_resolution));
    const GainLookup lookup1 = g1.lookup_of(t1), lookup2 = g2.lookup_of(t2);
    const __m128d attack = _mm_set_pd(a2.attack, a1.attack);
    const __m128d release = _mm_set_pd(a2.release, a1.release);
    const __m128d attack_input = _mm_sub_pd(one, attack);
    const __m128d release_input = _mm_sub_pd(one, release);
    const double* __restrict x1 = p1.inputs[0];
    const double* __restrict x2 = p2.inputs[0];
    double* __restrict power1 = p1.outputs[0];
    double* __restrict power2 = p2.outputs[0];
    double* __restrict gain1 = g1.outputs[0];
    double* __restrict gain2 = g2.outputs[0];
    double* __restrict follow1 = a1.outputs[0];
    double* __restrict follow2 = a2.outputs[0];
    __m128d power = _mm_set_pd(history(power2), history(power1));
    __m128d follower = _mm_set_pd(history(follow2), history(follow1));
    // As the follower's own kernel keeps it: NaN outputs left out.
    __m128d low = _mm_set1_pd(HUGE_VAL);
    for(int64_t k = 0; k < size; ++k)
    {
      const __m128d x = _mm_set_pd(x2[k], x1[k]);
      power = _mm_add_pd(_mm_mul_pd(memory, power), _mm_mul_pd(_mm_mul_pd(weight, x), x));
      _mm_storel_pd(power1 + k, power);
      _mm_storeh_pd(power2 + k, power);
      const __m128d v = _mm_mul_pd(_mm_mul_pd(scale, power), resolution);
      const __m128i i = _mm_cvttpd_epi32(v);
      const auto i1 = static_cast<uint32_t>(_mm_cvtsi128_si32(i));
      const auto i2 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1)));
      const __m128d gain = _mm_set_pd(t2[lookup2.index(i2, _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)))],
                                      t1[lookup1.index(i1, _mm_cvtsd_f64(v))]);
      _mm_storel_pd(gain1 + k, gain);
      _mm_storeh_pd(gain2 + k, gain);
      const __m128d rising = _mm_add_pd(_mm_mul_pd(attack_input, gain), _mm_mul_pd(attack, follower));
      const __m128d falling = _mm_add_pd(_mm_mul_pd(release_input, gain), _mm_mul_pd(release, follower));
      const __m128d below = _mm_cmplt_pd(gain, follower);
      follower = _mm_or_pd(_mm_and_pd(below, falling), _mm_andnot_pd(below, rising));
      low = _mm_min_pd(follower, low);
      _mm_storel_pd(follow1 + k, follower);
      _mm_storeh_pd(follow2 + k, follower);
    }
    _mm_storel_pd(&a1.block_minimum[0], low);
    _mm_storeh_pd(&a2.block_minimum[0], low);
    return;
  }
#endif
  PowerFilter::compute_pair(p1, p2, size);
  g1.compute_from(t1, size);
  g2.compute_from(t2, size);
  AttackReleaseFilter::compute_pair(a1, a2, size);
}

} // namespace Brelt
