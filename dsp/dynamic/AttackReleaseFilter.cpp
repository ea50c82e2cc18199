/*
 * Smooths each channel with a one-pole recurrence that picks the attack or release factor for each
 * sample, and records the lowest output of the block. With SSE2, compute_block and compute_pair
 * both go through run, which picks the kernel build the processor supports; otherwise a scalar
 * loop does the same arithmetic. The only signal state carried between blocks is the output sample
 * before position 0, so reserve_outputs must have moved it there first.
 */
#include "AttackReleaseFilter.h"

#include "DetectorChain.h"
#include "GainColoredExpanderFilter.h"
#include "PowerFilter.h"

#include <cmath>
#include <stdexcept>

#if defined(__SSE2__)
#include "AttackReleaseKernel.h"
#endif

namespace Brelt
{

AttackReleaseFilter::AttackReleaseFilter(int channels)
  : TypedBaseFilter<double>(channels, channels), block_minimum(channels > 0 ? channels : 0, HUGE_VAL)
{
  // The recurrence reads y[-1] as its previous output; without this one history sample that read
  // would fall before the buffer.
  output_delay = 1;
  declare(typeid(AttackReleaseFilter), Effects::own, &AttackReleaseFilter::compute_pair);
  declare_chain(typeid(PowerFilter), typeid(GainColoredExpanderFilter), &compute_detector_chain, &detector_chain_fits);
}

AttackReleaseFilter::~AttackReleaseFilter() = default;

void AttackReleaseFilter::set_input_port_count(int n)
{
  TypedBaseFilter<double>::set_input_port_count(n);
  // Earlier minima are forgotten even when the count is unchanged; a larger count may move the
  // storage and invalidate addresses from block_minimum_address.
  block_minimum.assign(nb_input_ports, HUGE_VAL);
}

void AttackReleaseFilter::set_attack(double attack_)
{
  // Written as a negation so that NaN, which fails every comparison, is refused here as well.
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

#if defined(__SSE2__)
namespace
{
bool has_sse41()
{
  __builtin_cpu_init(); // may run before the compiler's own start-up code has
  return __builtin_cpu_supports("sse4.1");
}

const bool sse41 = has_sse41();

template<int lanes>
void run(__m128d attack, __m128d release, const double* const* x, double* const* y, int64_t size, double* lowest)
{
  if(sse41)
  {
    follow_sse41(lanes, attack, release, x, y, size, lowest);
  }
  else
  {
    follow<lanes>(attack, release, x, y, size, lowest);
  }
}
} // namespace
#else
namespace
{
// A NaN or infinity would stay in the recurrence for good: start again from silence.
double history(const double* y)
{
  return std::isfinite(y[-1]) ? y[-1] : 0.0;
}
} // namespace
#endif

void AttackReleaseFilter::compute_block(int64_t size)
{
#if defined(__SSE2__)
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* x[1] = {inputs[c]};
    double* y[1] = {outputs[c]};
    run<1>(_mm_set_sd(attack), _mm_set_sd(release), x, y, size, &block_minimum[c]);
  }
#else
  const double a = attack;
  const double r = release;
  const double a_input = 1 - a;
  const double r_input = 1 - r;
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    double previous = history(y);
    double lowest = HUGE_VAL;
    for(int64_t k = 0; k < size; ++k)
    {
      const bool falling = x[k] < previous;
      // With release 0.5, a previous output of 1 and input 0 give 0.5 · 0 + 0.5 · 1 = 0.5; with
      // attack 0.9, a previous output of 0 and input 1 give only 0.1.
      previous = falling ? r_input * x[k] + r * previous : a_input * x[k] + a * previous;
      lowest = previous < lowest ? previous : lowest;
      y[k] = previous;
    }
    block_minimum[c] = lowest;
  }
#endif
}

void AttackReleaseFilter::compute_pair(BaseFilter& first, BaseFilter& second, int64_t size)
{
  auto& a = static_cast<AttackReleaseFilter&>(first);
  auto& b = static_cast<AttackReleaseFilter&>(second);
#if defined(__SSE2__)
  if(a.nb_input_ports == 1 && b.nb_input_ports == 1)
  {
    const double* x[2] = {a.inputs[0], b.inputs[0]};
    double* y[2] = {a.outputs[0], b.outputs[0]};
    double lowest[2];
    // _mm_set_pd takes the upper lane first, so b's factors precede a's; this keeps a in lane 0,
    // matching x[0], y[0] and lowest[0].
    run<2>(_mm_set_pd(b.attack, a.attack), _mm_set_pd(b.release, a.release), x, y, size, lowest);
    a.block_minimum[0] = lowest[0];
    b.block_minimum[0] = lowest[1];
    return;
  }
#endif
  a.AttackReleaseFilter::compute_block(size);
  b.AttackReleaseFilter::compute_block(size);
}

} // namespace Brelt
