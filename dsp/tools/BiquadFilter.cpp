#include "BiquadFilter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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
  declare(typeid(BiquadFilter), Effects::own);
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
  if(input_sampling_rate <= 0)
  {
    return;
  }
  const double fs = input_sampling_rate;
  const double w = 2 * pi * std::min(cutoff, 0.45 * fs) / fs;
  const double cosine = std::cos(w);
  // Q = 1/√2: Butterworth.
  const double alpha = std::sin(w) / std::sqrt(2.0);
  const double a0 = 1 + alpha;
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
      s1 = b1 * in - a1 * out + s2;
      s2 = b2 * in - a2 * out;
      y[k] = out;
    }
    state[2 * c] = s1;
    state[2 * c + 1] = s2;
  }
}

} // namespace Brelt
