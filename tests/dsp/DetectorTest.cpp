/*
 * Checks the power detector and the attack/release follower against reference recurrences, closed
 * forms and hand-worked values. A test sets the factors, hands the filter and one input vector per
 * channel to a Rig, computes blocks through it and then reads the whole output of a channel. Most
 * comparisons are exact, so history carried from one block to the next must match to the last bit.
 * The factor checks also require that a refused value leaves the setting as it was. The last tests
 * cover recovery from non-finite input and the minimum reported for a block.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <dsp/dynamic/AttackReleaseFilter.h>
#include <dsp/dynamic/PowerFilter.h>

#include "Harness.h"

namespace
{
using dsp_test::Channels;
using dsp_test::expect_refused;
using dsp_test::follower_reference;
using dsp_test::noise;
using dsp_test::power_reference;
using dsp_test::Rig;
using dsp_test::splittings;

constexpr size_t length = 4096;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();


TEST(PowerFilter, FollowsTheRecurrenceExactlyUnderAnyBlockSplit)
{
  const Channels in{noise(length, 21), noise(length, 22, -0.01, 0.01)};
  // Memory 0 gives the history no weight, so the output must also equal the plain square. With
  // 0.999 the history dominates, and a value lost at a block boundary would show in many later
  // samples.
  for(double m : {0.0, 0.5, 0.999})
  {
    for(const auto& sizes : splittings())
    {
      SCOPED_TRACE(testing::Message() << "memory " << m << ", first block " << sizes[0]);
      Brelt::PowerFilter filter(2);
      filter.set_memory(m);
      Rig rig(filter, in);
      rig.run(sizes);
      for(int c = 0; c < 2; ++c)
      {
        const auto expected = power_reference(in[c], m);
        const auto out = rig.output(c);
        for(size_t k = 0; k < length; ++k)
        {
          ASSERT_EQ(out[k], expected[k]) << "channel " << c << " sample " << k;
          if(m == 0)
          {
            ASSERT_EQ(out[k], in[c][k] * in[c][k]);
          }
        }
      }
    }
  }
}

TEST(PowerFilter, ConstantInputApproachesItsSquare)
{
  const double a = 0.8;
  const double m = 0.9;
  Brelt::PowerFilter filter(1);
  filter.set_memory(m);
  Rig rig(filter, {std::vector<double>(200, a)});
  rig.run({64});
  const auto out = rig.output(0);
  for(size_t k = 0; k < out.size(); ++k)
  {
    // From a history of 0, y[k] = (1 - m) · a² + m · y[k - 1] sums to this closed form: 0.64 · 0.1
    // = 0.064 first, then 0.64 · 0.19 = 0.1216. The tolerance is there because pow and the
    // repeated recurrence round differently.
    ASSERT_NEAR(out[k], a * a * (1 - std::pow(m, static_cast<double>(k + 1))), 1e-14) << k;
  }
}

TEST(PowerFilter, NegatedInputGivesTheSameOutput)
{
  auto x = noise(length, 23);
  auto negated = x;
  for(auto& v : negated)
  {
    v = -v;
  }
  Brelt::PowerFilter filter(2);
  filter.set_memory(0.7);
  Rig rig(filter, {x, negated});
  rig.run({512});
  EXPECT_EQ(rig.output(0), rig.output(1));
}

TEST(PowerFilter, MemoryChangeActsFromTheNextBlockOnTheExistingHistory)
{
  const auto x = noise(1000, 24);
  Brelt::PowerFilter filter(1);
  filter.set_memory(0.5);
  Rig rig(filter, {x});
  rig.block(300);
  filter.set_memory(0.99);
  rig.block(700);
  const auto first = power_reference({x.begin(), x.begin() + 300}, 0.5);
  // The second reference starts from the last output of the first. A filter that cleared its
  // history when the memory changed would differ from sample 300 on.
  const auto second = power_reference({x.begin() + 300, x.end()}, 0.99, first.back());
  const auto out = rig.output(0);
  for(size_t k = 0; k < x.size(); ++k)
  {
    ASSERT_EQ(out[k], k < 300 ? first[k] : second[k - 300]) << k;
  }
}

TEST(PowerFilter, RefusesMemoryOutsideZeroToOne)
{
  const char* message = "Memory factor must be a positive value less than 1 (so that it doesn't diverge)";
  Brelt::PowerFilter filter(1);
  filter.set_memory(0.0);
  filter.set_memory(0.25);
  // NaN compares false with everything, so a range check has to be written to catch it. After each
  // refusal the last accepted value, 0.25, must still be set.
  for(double bad : {1.0, -0.1, 1.5, nan})
  {
    SCOPED_TRACE(bad);
    expect_refused([&] { filter.set_memory(bad); }, message);
    EXPECT_EQ(filter.get_memory(), 0.25);
  }
}

TEST(AttackReleaseFilter, FollowsTheRecurrenceExactlyUnderAnyBlockSplit)
{
  // A gain-like signal: positive, with steps both ways.
  auto x = noise(length, 25, 0, 1);
  for(size_t k = 0; k < length; k += 300)
  {
    // Every 300 samples, 40 samples are set to 0.5, which adds level stretches to the noise. The
    // min keeps the fill inside the vector if the length or the step is changed.
    std::fill(x.begin() + k, x.begin() + std::min(length, k + 40), 0.5);
  }
  struct Factors
  {
    double attack, release;
  };
  // The last two pairs are the limits. Attack 0 with release 1 jumps to each rise and never falls,
  // a running maximum; attack 1 with release 0 never leaves the initial 0 on this input.
  for(const Factors& f : {Factors{0.5, 0.9}, Factors{0.99, 0.999}, Factors{0.9, 0.1}, Factors{0, 1}, Factors{1, 0}})
  {
    const auto expected = follower_reference(x, f.attack, f.release);
    for(const auto& sizes : splittings())
    {
      SCOPED_TRACE(testing::Message() << "attack " << f.attack << ", release " << f.release << ", first block " << sizes[0]);
      Brelt::AttackReleaseFilter filter(1);
      filter.set_attack(f.attack);
      filter.set_release(f.release);
      Rig rig(filter, {x});
      rig.run(sizes);
      const auto out = rig.output(0);
      for(size_t k = 0; k < length; ++k)
      {
        ASSERT_EQ(out[k], expected[k]) << k;
      }
    }
  }
}

TEST(AttackReleaseFilter, StepUpUsesAttackAndStepDownUsesRelease)
{
  Brelt::AttackReleaseFilter filter(1);
  filter.set_attack(0.5);
  filter.set_release(0.9);
  Rig rig(filter, {{1, 1, 1, 0, 0, 0}});
  rig.run({2});
  const auto out = rig.output(0);
  // Attack 0.5 from 0 towards 1 gives 0.5, 0.75 and 0.875, which are exact in binary, so equality
  // is fair. The input then drops to 0, leaving only the release factor times the previous output.
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[1], 0.75);
  EXPECT_EQ(out[2], 0.875);
  for(size_t k = 3; k < out.size(); ++k)
  {
    EXPECT_EQ(out[k], 0.9 * out[k - 1]) << k;
  }
}

TEST(AttackReleaseFilter, ZeroFactorsFollowTheInputAtOnce)
{
  const auto x = noise(length, 26);
  Brelt::AttackReleaseFilter filter(1);
  filter.set_attack(0.0);
  filter.set_release(0.0);
  Rig rig(filter, {x});
  rig.run({13, 511});
  EXPECT_EQ(rig.output(0), x);
}

TEST(AttackReleaseFilter, InputEqualToPreviousOutputTakesAttack)
{
  // With the release factor 0.3, 0.7 · 0.1 + 0.3 · 0.1 rounds below 0.1; the attack factor 0 keeps 0.1.
  Brelt::AttackReleaseFilter filter(1);
  filter.set_attack(0.0);
  filter.set_release(0.3);
  Rig rig(filter, {{0.1, 0.1, 0.1}});
  rig.run({1});
  // Guards the premise: if this sum rounded to 0.1, both factors would give the same output and
  // the test could not tell them apart.
  ASSERT_NE(0.7 * 0.1 + 0.3 * 0.1, 0.1);
  EXPECT_EQ(rig.output(0), (std::vector<double>{0.1, 0.1, 0.1}));
}

TEST(AttackReleaseFilter, FreshFilterStaysAtZero)
{
  Brelt::AttackReleaseFilter filter(1);
  Rig rig(filter, {noise(length, 27, -10, 10)});
  rig.run({512});
  // The noise has both signs, so rises and falls both occur, and neither may move the output until
  // factors are set.
  EXPECT_EQ(rig.output(0), std::vector<double>(length, 0.0));
}

TEST(AttackReleaseFilter, RefusesFactorsOutsideZeroToOne)
{
  Brelt::AttackReleaseFilter filter(1);
  // Both ends of the range are accepted here, while the power filter refuses a memory of 1. The
  // 0.4 and 0.6 that follow are the values every refusal below must leave in place.
  filter.set_attack(1.0);
  filter.set_release(0.0);
  filter.set_attack(0.4);
  filter.set_release(0.6);
  struct Case
  {
    bool attack;
    double value;
    const char* message;
  };
  const Case cases[] = {
      {true, 1.5, "Attack factor must be less than 1"},
      {true, -0.1, "Attack factor must be positive value"},
      {true, nan, "Attack factor must be positive value"},
      {false, -1, "Release factor must be positive value"},
      {false, 1.01, "Release factor must be less than 1"},
      {false, nan, "Release factor must be positive value"},
  };
  for(const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
    expect_refused([&] { c.attack ? filter.set_attack(c.value) : filter.set_release(c.value); }, c.message);
    EXPECT_EQ(filter.get_attack(), 0.4);
    EXPECT_EQ(filter.get_release(), 0.6);
  }
}

// A NaN or infinity in one block leaves the following blocks as they would be on a fresh filter.
TEST(Detectors, RecoverOneBlockAfterANonFiniteInput)
{
  constexpr double inf = std::numeric_limits<double>::infinity();
  Brelt::PowerFilter power(1), fresh_power(1);
  Brelt::AttackReleaseFilter follower(1), fresh_follower(1);
  power.set_memory(0.99);
  fresh_power.set_memory(0.99);
  for(Brelt::AttackReleaseFilter* f : {&follower, &fresh_follower})
  {
    f->set_attack(0.9);
    f->set_release(0.99);
  }
  for(double bad : {nan, inf, -inf})
  {
    SCOPED_TRACE(bad);
    // The casts give both list elements one pointer type, which the braced list needs.
    for(Brelt::TypedBaseFilter<double>* filter : {static_cast<Brelt::TypedBaseFilter<double>*>(&power),
                                                  static_cast<Brelt::TypedBaseFilter<double>*>(&follower)})
    {
      const bool is_power = filter == &power;
      auto x = noise(3 * 256, 28, 0, 1);
      // Sample 300 lies in the second block, 256 to 511. The comparison starts at 512, so the rest
      // of the damaged block is not checked.
      x[300] = bad;
      Rig rig(*filter, {x});
      rig.run({256});
      Rig reference(is_power ? static_cast<Brelt::TypedBaseFilter<double>&>(fresh_power) : fresh_follower,
                    {{x.begin() + 512, x.end()}});
      reference.run({256});
      const auto out = rig.output(0);
      EXPECT_EQ(std::vector<double>(out.begin() + 512, out.end()), reference.output(0)) << (is_power ? "power" : "follower");
      // The reference filters serve all six rounds and must begin each without history, or the
      // next reference would continue from this round's last output.
      fresh_power.reconfigure();
      fresh_follower.reconfigure();
    }
  }
}

// The lowest output of the block just computed, for the meters: one and two channels, any block length, NaN
// outputs left out, and +infinity for an empty block.
TEST(AttackReleaseFilter, KnowsTheLowestOutputOfItsLastBlock)
{
  auto x = noise(1000, 31, 0, 1);
  x[500] = NAN;
  for(int channels : {1, 2})
  {
    Brelt::AttackReleaseFilter filter(channels);
    filter.set_attack(0.5);
    filter.set_release(0.7);
    Rig rig(filter, Channels(static_cast<size_t>(channels), x));
    int64_t done = 0;
    // The sizes add up to the 1000 input samples. Blocks start at 0, 1, 38, 102 and 500, so the
    // NaN is the first input of the last one.
    for(int64_t size : {1, 37, 64, 398, 500})
    {
      rig.block(size);
      const auto out = rig.output(channels - 1);
      double lowest = HUGE_VAL;
      for(int64_t k = done; k < done + size; ++k)
      {
        // A comparison with NaN is false, so such outputs are skipped; if no output compares
        // lower, the result stays at HUGE_VAL.
        if(out[static_cast<size_t>(k)] < lowest)
        {
          lowest = out[static_cast<size_t>(k)];
        }
      }
      done += size;
      EXPECT_EQ(filter.get_block_minimum(channels - 1), lowest) << channels << " channels, to " << done;
    }
    rig.block(0);
    EXPECT_EQ(filter.get_block_minimum(0), HUGE_VAL);
    EXPECT_EQ(filter.get_block_minimum(channels), HUGE_VAL) << "a channel it does not have";
  }
}

} // namespace
