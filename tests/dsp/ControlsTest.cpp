// The filters behind the expander's range, hold, side-chain filters and lookahead.
#include <cmath>
#include <complex>
#include <limits>

#include <gtest/gtest.h>

#include <dsp/dynamic/HoldFilter.h>
#include <dsp/tools/BiquadFilter.h>
#include <dsp/tools/DelayFilter.h>

#include "Harness.h"
#include "support/AllocationCounter.h"

namespace
{
using Brelt::BiquadFilter;
using dsp_test::expect_refused;
using dsp_test::noise;
using dsp_test::Rig;
using dsp_test::splittings;

constexpr double rate = 44100;
constexpr size_t length = 4096;

/// The second-order Butterworth sections written out in direct form I, unnormalised.
std::vector<double> direct_biquad(const std::vector<double>& x, BiquadFilter::Type type, double f)
{
  const double w = 2 * M_PI * f / rate;
  const double alpha = std::sin(w) / (2 / std::sqrt(2.0));
  const double c = std::cos(w);
  const double b0 = type == BiquadFilter::Type::lowpass ? (1 - c) / 2 : (1 + c) / 2;
  const double b1 = type == BiquadFilter::Type::lowpass ? 1 - c : -(1 + c);
  const double a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for(size_t k = 0; k < x.size(); ++k)
  {
    y[k] = (b0 * x[k] + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2) / a0;
    x2 = x1, x1 = x[k], y2 = y1, y1 = y[k];
  }
  return y;
}

double peak(const std::vector<double>& y, size_t from)
{
  double m = 0;
  for(size_t k = from; k < y.size(); ++k)
  {
    m = std::max(m, std::abs(y[k]));
  }
  return m;
}

TEST(BiquadFilter, MatchesTheDirectComputationUnderAnySplit)
{
  const struct
  {
    BiquadFilter::Type type;
    double cutoff;
  } cases[] = {{BiquadFilter::Type::highpass, 100}, {BiquadFilter::Type::highpass, 3000},
               {BiquadFilter::Type::lowpass, 150}, {BiquadFilter::Type::lowpass, 12000}};
  const auto x = noise(length, 7);
  for(const auto& c : cases)
  {
    SCOPED_TRACE(c.cutoff);
    const auto expected = direct_biquad(x, c.type, c.cutoff);
    for(const auto& sizes : splittings())
    {
      BiquadFilter filter(1, c.type);
      Rig rig(filter, {x});
      filter.set_cutoff(c.cutoff);
      const auto out = rig.run(sizes).output(0);
      for(size_t k = 0; k < length; ++k)
      {
        ASSERT_NEAR(out[k], expected[k], 1e-12) << k;
      }
    }
  }
}

// A 50 Hz key through a 100 Hz high-pass comes out lowered by the filter's response at 50 Hz (about 12.3 dB;
// the slope reaches 12 dB per octave further down), a 50 Hz tone through a 200 Hz low-pass unchanged but for its
// response there.
TEST(BiquadFilter, LowersAToneByItsResponse)
{
  std::vector<double> tone(2 * static_cast<size_t>(rate));
  for(size_t k = 0; k < tone.size(); ++k)
  {
    tone[k] = std::sin(2 * M_PI * 50 * static_cast<double>(k) / rate);
  }
  for(auto [type, cutoff] : {std::pair{BiquadFilter::Type::highpass, 100.0}, std::pair{BiquadFilter::Type::lowpass, 200.0}})
  {
    BiquadFilter filter(1, type);
    Rig rig(filter, {tone});
    filter.set_cutoff(cutoff);
    const auto out = rig.run({512}).output(0);
    const double* b = filter.get_coefficients();
    const std::complex<double> z = std::polar(1.0, -2 * M_PI * 50 / rate);
    const double response = std::abs((b[0] + b[1] * z + b[2] * z * z) / (1.0 + b[3] * z + b[4] * z * z));
    EXPECT_NEAR(peak(out, tone.size() / 2), response, 1e-4) << cutoff;
    if(type == BiquadFilter::Type::highpass)
    {
      EXPECT_NEAR(20 * std::log10(response), -12.3, 0.1);
    }
  }
}

TEST(BiquadFilter, CutoffIsLimitedBelowNyquistAndRefusedWhenNotPositive)
{
  BiquadFilter high(1, BiquadFilter::Type::lowpass), limit(1, BiquadFilter::Type::lowpass);
  Rig a(high, {noise(256, 3)}), b(limit, {noise(256, 3)});
  high.set_cutoff(30000);
  limit.set_cutoff(0.45 * rate);
  EXPECT_EQ(a.run({256}).output(0), b.run({256}).output(0));
  for(double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()})
  {
    expect_refused([&] { high.set_cutoff(bad); }, "Cut-off frequency must be strictly positive");
  }
  EXPECT_EQ(high.get_cutoff(), 30000);
}

TEST(DelayFilter, DelaysEveryChannelAndChangesWithoutAllocating)
{
  const auto left = noise(length, 1), right = noise(length, 2);
  for(const auto& sizes : splittings())
  {
    Brelt::DelayFilter filter(2);
    filter.set_max_delay(441);
    filter.set_delay(441);
    Rig rig(filter, {left, right});
    const auto l = rig.run(sizes).output(0), r = rig.output(1);
    for(size_t k = 0; k < length; ++k)
    {
      ASSERT_EQ(l[k], k < 441 ? 0.0 : left[k - 441]) << k;
      ASSERT_EQ(r[k], k < 441 ? 0.0 : right[k - 441]) << k;
    }
  }
  // Shorter and longer in the middle of a run: the kept samples, no allocation.
  Brelt::DelayFilter filter(1);
  filter.set_max_delay(100);
  Rig rig(filter, {left});
  rig.block(1000);
  allocation_counter::arm();
  filter.set_delay(100);
  rig.block(1000);
  filter.set_delay(3);
  rig.block(1000);
  EXPECT_EQ(allocation_counter::disarm(), 0);
  const auto out = rig.output(0);
  EXPECT_EQ(out[999], left[999]);
  EXPECT_EQ(out[1000], left[900]);
  EXPECT_EQ(out[2000], left[1997]);
  expect_refused([&] { filter.set_delay(101); }, "Delay must be between 0 and the maximum delay");
  expect_refused([&] { filter.set_delay(-1); }, "Delay must be between 0 and the maximum delay");
  EXPECT_EQ(filter.get_delay(), 3);
}

// A gain that falls stays where it was for exactly the hold, then follows; a rise starts the hold again.
TEST(HoldFilter, HoldsForTheSetSamplesThenFollows)
{
  std::vector<double> gain(300, 1.0);
  for(size_t k = 50; k < 300; ++k)
  {
    gain[k] = k < 120 || k >= 200 ? 0.1 : (k == 150 ? 0.8 : 0.2);
  }
  for(const auto& sizes : std::vector<std::vector<int64_t>>{{300}, {1}, {7, 64}})
  {
    Brelt::HoldFilter filter(1);
    filter.set_hold(30);
    Rig rig(filter, {gain});
    const auto out = rig.run(sizes).output(0);
    for(size_t k = 0; k < 300; ++k)
    {
      // Held at 1 from 50 to 79, then the input; the rises at 120 and 150 restart the hold, so the fall after
      // 150 holds 0.8 to 180 and the fall at 200 holds 0.2 to 229.
      const double expected = k < 80 ? 1.0 : k < 120 ? 0.1 : k < 150 ? 0.2 : k < 181 ? 0.8 : k < 230 ? 0.2 : 0.1;
      ASSERT_EQ(out[k], expected) << k;
    }
  }
  Brelt::HoldFilter none(1);
  Rig rig(none, {gain});
  EXPECT_EQ(rig.run({300}).output(0), gain);
  expect_refused([&] { none.set_hold(-1); }, "Hold must not be negative");
}

TEST(GainFloorFilter, NeverReducesBelowTheFloor)
{
  Brelt::GainFloorFilter filter(1);
  filter.set_floor(0.25);
  const std::vector<double> gain{0.0, 0.1, 0.25, 0.7, 1.3, std::numeric_limits<double>::quiet_NaN()};
  Rig rig(filter, {gain});
  EXPECT_EQ(rig.run({6}).output(0), (std::vector<double>{0.25, 0.25, 0.25, 0.7, 1.3, 0.25}));
  expect_refused([&] { filter.set_floor(-0.1); }, "Gain floor must not be negative");
  EXPECT_EQ(filter.get_floor(), 0.25);
}

} // namespace
