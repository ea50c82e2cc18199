/*
 * Checks the small arithmetic filters (gain, sum, middle/side, per-sample gain, dry/wet mix)
 * against the formula each should compute. A typical test sets the filter up, hands it to a Rig
 * with one vector per input, runs it, and recomputes each output sample from the inputs.
 * Comparisons are exact wherever the expected value takes the same floating-point operations, so
 * rearranging a filter's arithmetic can fail a test even when the maths is equivalent. The round
 * trip through two middle/side conversions wires its own filter chain and allows for rounding.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <dsp/tools/ApplyGainFilter.h>
#include <dsp/tools/DryWetFilter.h>
#include <dsp/tools/MiddleSideFilter.h>
#include <dsp/tools/SumFilter.h>
#include <dsp/tools/VolumeFilter.h>

#include "Harness.h"

namespace
{
using dsp_test::Channels;
using dsp_test::noise;
using dsp_test::Rig;
using dsp_test::splittings;

constexpr size_t length = 4096;

TEST(VolumeFilter, ScalesEachChannelByItsGain)
{
  struct Case
  {
    const char* name;
    // A plain function pointer suffices because the lambdas below capture nothing; a setter that
    // captured a variable would not convert to it.
    void (*set)(Brelt::VolumeFilter&);
    double gain;
  };
  // Decibels here are amplitude decibels, gain = 10^(dB/20), so 20 dB is a factor of 10 and 0 dB
  // leaves the signal unchanged.
  const Case cases[] = {
      {"fresh", [](Brelt::VolumeFilter&) {}, 1.0},
      {"inverted", [](Brelt::VolumeFilter& f) { f.set_volume(-1); }, -1.0},
      {"muted", [](Brelt::VolumeFilter& f) { f.set_volume(0); }, 0.0},
      {"above one", [](Brelt::VolumeFilter& f) { f.set_volume(2.5); }, 2.5},
      {"0 dB", [](Brelt::VolumeFilter& f) { f.set_volume_db(0); }, 1.0},
      {"20 dB", [](Brelt::VolumeFilter& f) { f.set_volume_db(20); }, 10.0},
  };
  const Channels in{noise(length, 1), noise(length, 2)};
  for(const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    Brelt::VolumeFilter filter(2);
    c.set(filter);
    EXPECT_EQ(filter.get_volume(), c.gain);
    Rig rig(filter, in);
    rig.run({13, 511, 813});
    for(int ch = 0; ch < 2; ++ch)
    {
      const auto out = rig.output(ch);
      for(size_t k = 0; k < length; ++k)
      {
        // In the muted case a negative sample times 0 gives -0.0, which still compares equal to
        // 0.0.
        ASSERT_EQ(out[k], c.gain * in[ch][k]) << "channel " << ch << " sample " << k;
      }
    }
  }
}

TEST(VolumeFilter, MinusSixDecibelsIsAboutHalf)
{
  Brelt::VolumeFilter filter(1);
  filter.set_volume_db(-6);
  // 10^(-6/20) is about 0.50119, close to a half but not equal to it, hence the tolerance.
  EXPECT_NEAR(filter.get_volume(), 0.5012, 1e-4);
}

TEST(SumFilter, AddsBothInputs)
{
  const Channels in{noise(length, 3), noise(length, 4)};
  Brelt::SumFilter filter;
  Rig rig(filter, in);
  rig.run({64, 512});
  const auto out = rig.output(0);
  for(size_t k = 0; k < length; ++k)
  {
    ASSERT_EQ(out[k], in[0][k] + in[1][k]) << k;
  }

  Brelt::SumFilter cancel;
  Rig opposite(cancel, {{0.25}, {-0.25}});
  opposite.block(1);
  EXPECT_EQ(opposite.output(0)[0], 0.0);
}

TEST(MiddleSideFilter, MiddleIsSumAndSideIsDifference)
{
  struct Case
  {
    double left, right, middle, side;
  };
  // These values and their sums are exact in binary, so exact comparison is fair. The last case
  // shows the sign: 0.5 + -0.25 = 0.25 and 0.5 - -0.25 = 0.75, with no scaling applied.
  for(const Case& c : {Case{1, 0, 1, 1}, Case{1, 1, 2, 0}, Case{0.5, -0.25, 0.25, 0.75}})
  {
    Brelt::MiddleSideFilter filter;
    Rig rig(filter, {{c.left}, {c.right}});
    rig.block(1);
    EXPECT_EQ(rig.output(0)[0], c.middle) << c.left << ", " << c.right;
    EXPECT_EQ(rig.output(1)[0], c.side) << c.left << ", " << c.right;
  }
}

TEST(MiddleSideFilter, TwoScaledConversionsRestoreTheInput)
{
  const Channels in{noise(length, 5), noise(length, 6)};
  // Holds the channels one after the other, the second starting at index length; the result is
  // read back in the same layout.
  std::vector<double> data;
  for(const auto& c : in)
  {
    data.insert(data.end(), c.begin(), c.end());
  }
  std::vector<double> result(2 * length);
  Brelt::InPointerFilter source(data.data(), 2, length, false);
  Brelt::MiddleSideFilter to_ms, to_lr;
  Brelt::VolumeFilter scale_ms(2), scale_lr(2);
  Brelt::OutPointerFilter sink(result.data(), 2, length, false);
  for(int p = 0; p < 2; ++p)
  {
    to_ms.connect_input(p, source, p);
    scale_ms.connect_input(p, to_ms, p);
    to_lr.connect_input(p, scale_ms, p);
    scale_lr.connect_input(p, to_lr, p);
    sink.connect_input(p, scale_lr, p);
  }
  for(Brelt::BaseFilter* f : std::initializer_list<Brelt::BaseFilter*>{&source, &to_ms, &scale_ms, &to_lr, &scale_lr, &sink})
  {
    f->set_input_rate(48000);
  }
  // One conversion followed by another gives (L+R)+(L-R) = 2L and (L+R)-(L-R) = 2R. Two gains of
  // sqrt(0.5) multiply to 0.5 and undo the doubling: 1, 0 becomes 1, 1, then 2, 0, and finally 1,
  // 0.
  scale_ms.set_volume(std::sqrt(0.5));
  scale_lr.set_volume(std::sqrt(0.5));
  // Only the end of the chain is asked to process; the samples reach it through the connections
  // made above.
  sink.process(length);
  for(size_t k = 0; k < length; ++k)
  {
    // sqrt(0.5) is itself rounded, so the round trip cannot be expected to match bit for bit.
    ASSERT_NEAR(result[k], in[0][k], 1e-15) << k;
    ASSERT_NEAR(result[length + k], in[1][k], 1e-15) << k;
  }
}

TEST(ApplyGainFilter, MultipliesEachPairWithoutCrosstalk)
{
  const auto signal0 = noise(length, 7);
  const auto signal1 = noise(length, 8);
  const auto gain1 = noise(length, 9, 0, 2);
  struct Case
  {
    const char* name;
    std::vector<double> gain0;
  };
  for(const Case& c : {Case{"silenced", std::vector<double>(length, 0.0)}, Case{"passed", std::vector<double>(length, 1.0)},
                       Case{"varying", noise(length, 10, 0, 2)}})
  {
    SCOPED_TRACE(c.name);
    Brelt::ApplyGainFilter filter(2);
    // Inputs come in pairs, gain before signal: output 0 uses inputs 0 and 1, output 1 uses inputs
    // 2 and 3. Changing only the first gain between cases would expose a mix-up with the second
    // pair.
    Rig rig(filter, {c.gain0, signal0, gain1, signal1});
    rig.run({13, 511, 813});
    const auto out0 = rig.output(0);
    const auto out1 = rig.output(1);
    for(size_t k = 0; k < length; ++k)
    {
      ASSERT_EQ(out0[k], c.gain0[k] * signal0[k]) << k;
      ASSERT_EQ(out1[k], gain1[k] * signal1[k]) << k;
    }
  }
}

TEST(DryWetFilter, WeighsFirstInputByFactorAndSecondByComplement)
{
  const Channels in{noise(length, 11), noise(length, 12), noise(length, 13), noise(length, 14)};
  for(double d : {1.0, 0.0, 0.25, 0.7, 0.1})
  {
    SCOPED_TRACE(d);
    Brelt::DryWetFilter filter(2);
    if(d != 1.0)
    {
      filter.set_dry_wet(d); // 1 is the initial value
    }
    Rig rig(filter, in);
    rig.run({13, 511, 813});
    for(int ch = 0; ch < 2; ++ch)
    {
      const auto out = rig.output(ch);
      for(size_t k = 0; k < length; ++k)
      {
        // Both products added, not rewritten as second + d · (first - second).
        ASSERT_EQ(out[k], d * in[2 * ch][k] + (1 - d) * in[2 * ch + 1][k]) << "channel " << ch << " sample " << k;
      }
    }
  }

  Brelt::DryWetFilter quarter(2);
  quarter.set_dry_wet(0.25);
  // The pairs are (1, 0) and (0, 1), so each output shows a single weight: 0.25 · 1 + 0.75 · 0 =
  // 0.25, then 0.25 · 0 + 0.75 · 1 = 0.75.
  Rig rig(quarter, {{1}, {0}, {0}, {1}});
  rig.block(1);
  EXPECT_EQ(rig.output(0)[0], 0.25);
  EXPECT_EQ(rig.output(1)[0], 0.75);
}

TEST(DryWetFilter, RefusesFactorsOutsideTheUnitInterval)
{
  Brelt::DryWetFilter filter(1);
  filter.set_dry_wet(0.0);
  EXPECT_EQ(filter.get_dry_wet(), 0.0);
  filter.set_dry_wet(1.0);
  EXPECT_EQ(filter.get_dry_wet(), 1.0);
  // A value away from both limits, so a refused call that still clamped or stored its argument
  // would show up below.
  filter.set_dry_wet(0.3);
  for(double bad : {1.01, -0.01, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
  {
    SCOPED_TRACE(bad);
    dsp_test::expect_refused([&] { filter.set_dry_wet(bad); }, "Dry/wet must be a value between 0 and 1");
    EXPECT_EQ(filter.get_dry_wet(), 0.3);
  }
}

// For the meters: each output's largest magnitude in the block just computed, NaN kept, nothing while off.
TEST(DryWetFilter, KnowsThePeakOfEachOutputOfItsLastBlock)
{
  auto wet = noise(300, 41), dry = noise(300, 42);
  wet[250] = -3.0;  // the loudest, negative
  wet[290] = NAN;
  Brelt::DryWetFilter filter(2);
  filter.set_dry_wet(0.75);
  // The second pair is the first one swapped, which gives the two outputs different mixes and so
  // tells their peaks apart.
  Rig rig(filter, {wet, dry, dry, wet});
  int64_t done = 0;
  // The first three blocks cover 1 + 63 + 186 = 250 samples, so the -3 at index 250 is the first
  // sample of the fourth block and must not affect an earlier peak.
  for(int64_t size : {1, 63, 186, 40})
  {
    rig.block(size);
    for(int c = 0; c < 2; ++c)
    {
      const auto out = rig.output(c);
      double peak = 0;
      bool nan = false;
      for(int64_t k = done; k < done + size; ++k)
      {
        nan = nan || std::isnan(out[static_cast<size_t>(k)]);
        // std::max keeps peak when its second argument is NaN, because the comparison is false;
        // that is why NaN is recorded separately.
        peak = std::max(peak, std::fabs(out[static_cast<size_t>(k)]));
      }
      if(nan)
      {
        EXPECT_TRUE(std::isnan(filter.get_block_peak(c))) << c;
      }
      else
      {
        EXPECT_EQ(filter.get_block_peak(c), peak) << c << ", to " << done + size;
      }
    }
    done += size;
  }
  EXPECT_EQ(filter.get_block_peak(2), 0.0) << "an output it does not have";
  filter.set_peak_tracking(false);
  rig.rewind();
  rig.block(300);
  EXPECT_EQ(filter.get_block_peak(0), 0.0);
}

} // namespace
