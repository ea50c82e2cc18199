/*
 * Filters channels through a second-order recursion whose coefficients follow from the cut-off and
 * the sampling rate. Both set_cutoff and setup lead to update_coefficients, so either may come
 * first. The block loop copies coefficients and state into locals and stores the state at the end,
 * which joins consecutive blocks. Two single-channel filters can share one SSE2 loop, with
 * compute_block as the fallback.
 */
#include "BiquadFilter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Brelt
{

namespace
{
// Not every C library defines M_PI in strict standard mode.
constexpr double pi = 3.14159265358979323846;
} // namespace

BiquadFilter::BiquadFilter(int channels, Type type_)
  : TypedBaseFilter<double>(channels, channels), type(type_), state(2 * static_cast<size_t>(channels), 0.0)
{
  declare(typeid(BiquadFilter), Effects::own, &BiquadFilter::compute_pair);
}

BiquadFilter::~BiquadFilter() = default;

void BiquadFilter::set_cutoff(double hz)
{
  if(!(hz > 0))
  {
    throw std::out_of_range("Cut-off frequency must be strictly positive");
  }
  cutoff = hz;
  update_coefficients();
}

void BiquadFilter::setup()
{
  TypedBaseFilter<double>::setup();
  update_coefficients();
}

void BiquadFilter::reconfigure()
{
  std::fill(state.begin(), state.end(), 0.0);
  TypedBaseFilter<double>::reconfigure();
}

void BiquadFilter::update_coefficients()
{
  // Without a rate the cut-off is merely stored and the coefficients stay as they are, initially a
  // pass-through; setup calls again later.
  if(input_sampling_rate <= 0)
  {
    return;
  }
  const double fs = input_sampling_rate;
  // The limit keeps w at or below 0.9π, where the sine, and so alpha, is positive and the
  // recursion stable. At 48000 Hz a cut-off of 30000 is computed as 21600; the member keeps 30000,
  // so a higher rate can use it in full.
  const double w = 2 * pi * std::min(cutoff, 0.45 * fs) / fs;
  const double cosine = std::cos(w);
  // Q = 1/√2: Butterworth.
  const double alpha = std::sin(w) / std::sqrt(2.0);
  const double a0 = 1 + alpha;
  // The low-pass has unit gain at 0 Hz; the high-pass numerator b, -2b, b sums to zero there. At a
  // quarter of the rate the cosine is 0, so b is 0.5 for both types, a0 about 1.707 and b0 about
  // 0.293.
  const double b = type == Type::lowpass ? (1 - cosine) / 2 : (1 + cosine) / 2;
  coefficients[0] = b / a0;
  coefficients[1] = (type == Type::lowpass ? 2 * b : -2 * b) / a0;
  coefficients[2] = b / a0;
  coefficients[3] = -2 * cosine / a0;
  coefficients[4] = (1 - alpha) / a0;
}

void BiquadFilter::compute_block(int64_t size)
{
  const double b0 = coefficients[0], b1 = coefficients[1], b2 = coefficients[2];
  const double a1 = coefficients[3], a2 = coefficients[4];
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    double s1 = state[2 * c];
    double s2 = state[2 * c + 1];
    // A NaN or infinity would stay in the recursion for good: start again from silence.
    if(!std::isfinite(s1) || !std::isfinite(s2))
    {
      s1 = s2 = 0;
    }
    for(int64_t k = 0; k < size; ++k)
    {
      const double in = x[k];
      const double out = b0 * in + s1;
      // Needs the s2 of the previous sample, so it must run before s2 is overwritten.
      s1 = b1 * in - a1 * out + s2;
      s2 = b2 * in - a2 * out;
      y[k] = out;
    }
    state[2 * c] = s1;
    state[2 * c + 1] = s2;
  }
}

void BiquadFilter::compute_pair(BaseFilter& first, BaseFilter& second, int64_t size)
{
  // The casts are unchecked: both arguments must really be BiquadFilter objects.
  auto& a = static_cast<BiquadFilter&>(first);
  auto& b = static_cast<BiquadFilter&>(second);
#if defined(__SSE2__)
  const auto finite = [](const BiquadFilter& f) { return std::isfinite(f.state[0]) && std::isfinite(f.state[1]); };
  // A state that is not finite goes to compute_block, which resets it; this loop has no such test.
  if(a.nb_input_ports == 1 && b.nb_input_ports == 1 && finite(a) && finite(b))
  {
    // Lane 0 is the first filter, lane 1 the second; the same operations in the same order as compute_block.
    const auto lanes = [&](int i) { return _mm_set_pd(b.coefficients[i], a.coefficients[i]); };
    const __m128d b0 = lanes(0), b1 = lanes(1), b2 = lanes(2), a1 = lanes(3), a2 = lanes(4);
    __m128d s1 = _mm_set_pd(b.state[0], a.state[0]), s2 = _mm_set_pd(b.state[1], a.state[1]);
    const double* xa = a.inputs[0];
    const double* xb = b.inputs[0];
    double* ya = a.outputs[0];
    double* yb = b.outputs[0];
    for(int64_t k = 0; k < size; ++k)
    {
      // _mm_set_pd takes the high lane first, hence b before a. Both inputs are read before either
      // output is written, so the second filter must not take its input from the first one's
      // output.
      const __m128d in = _mm_set_pd(xb[k], xa[k]);
      const __m128d out = _mm_add_pd(_mm_mul_pd(b0, in), s1);
      s1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, in), _mm_mul_pd(a1, out)), s2);
      s2 = _mm_sub_pd(_mm_mul_pd(b2, in), _mm_mul_pd(a2, out));
      _mm_storel_pd(ya + k, out);
      _mm_storeh_pd(yb + k, out);
    }
    _mm_storel_pd(&a.state[0], s1);
    _mm_storeh_pd(&b.state[0], s1);
    _mm_storel_pd(&a.state[1], s2);
    _mm_storeh_pd(&b.state[1], s2);
    return;
  }
#endif
  a.BiquadFilter::compute_block(size);
  b.BiquadFilter::compute_block(size);
}

} // namespace Brelt
