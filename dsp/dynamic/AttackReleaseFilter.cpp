#include "AttackReleaseFilter.h"

#include <cmath>
#include <stdexcept>

namespace Brelt
{

AttackReleaseFilter::AttackReleaseFilter(int channels) : TypedBaseFilter<double>(channels, channels)
{
  output_delay = 1;
}

AttackReleaseFilter::~AttackReleaseFilter() = default;

void AttackReleaseFilter::set_attack(double attack_)
{
  if(!(attack_ >= 0))
  {
    throw std::out_of_range("Attack factor must be positive value");
  }
  if(attack_ > 1)
  {
    throw std::out_of_range("Attack factor must be less than 1");
  }
  attack = attack_;
}

void AttackReleaseFilter::set_release(double release_)
{
  if(!(release_ >= 0))
  {
    throw std::out_of_range("Release factor must be positive value");
  }
  if(release_ > 1)
  {
    throw std::out_of_range("Release factor must be less than 1");
  }
  release = release_;
}

void AttackReleaseFilter::compute_block(int64_t size)
{
  const double a = attack;
  const double r = release;
  const double a_input = 1 - a;
  const double r_input = 1 - r;
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    // A NaN or infinity would stay in the recurrence for good: start again from silence.
    double previous = std::isfinite(y[-1]) ? y[-1] : 0.0;
    for(int64_t k = 0; k < size; ++k)
    {
      const bool falling = x[k] < previous;
      previous = falling ? r_input * x[k] + r * previous : a_input * x[k] + a * previous;
      y[k] = previous;
    }
  }
}

} // namespace Brelt
