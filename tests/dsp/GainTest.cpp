#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include <dsp/dynamic/GainColoredExpanderFilter.h>

#include "Harness.h"
#include "support/AllocationCounter.h"
#include "support/ThreadCount.h"

// Suites whose names start with GainTask start background rebuilds; the thread-sanitizer build
// runs exactly those.

namespace
{
using dsp_test::expect_refused;
using dsp_test::Rig;
using Brelt::GainColoredExpanderFilter;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr uint64_t plugin_size = 131072;
constexpr uint64_t plugin_resolution = 1024;

std::vector<double> gains(Brelt::GainFilter& filter, const std::vector<double>& levels)
{
  Rig rig(filter, {levels});
  rig.block(static_cast<int64_t>(levels.size()));
  return rig.output(0);
}

/// Number of table entries that differ from the curve under the current settings. Reads entry i
/// through the level i / resolution at threshold 1 (and leaves the threshold at 1).
size_t stale_entries(Brelt::GainFilter& filter)
{
  filter.set_threshold(1);
  std::vector<double> levels(filter.get_table_size());
  for(size_t i = 0; i < levels.size(); ++i)
  {
    levels[i] = static_cast<double>(i) / static_cast<double>(filter.get_table_resolution());
  }
  const auto table = gains(filter, levels);
  size_t stale = 0;
  for(size_t i = 0; i < levels.size(); ++i)
  {
    stale += table[i] != filter.compute_gain(levels[i]);
  }
  return stale;
}

/// The normalised level whose curve value the lookup gives for a level u inside entry 0: the
/// extension's step at or below u, found by search; 0 for u = 0 and below the extension's reach.
double first_entry_level(const Brelt::GainFilter& filter, double u)
{
  double level = 0;
  for(uint64_t j = 0; u > 0 && j < filter.get_below_size() && filter.get_below_level(j) <= u; ++j)
  {
    level = filter.get_below_level(j);
  }
  return level;
}

/// Evaluations of every GatedGain's curve, on any thread.
std::atomic<long> evaluations{0};

/// Curve ratio · u whose rebuild task can be held just before it evaluates one chosen level, which
/// makes the rebuild's timing deterministic.
class GatedGain : public Brelt::GainFilter
{
public:
  GatedGain(uint64_t size, uint64_t resolution) : GainFilter(1, size, resolution) { recompute_gain_table(); }
  ~GatedGain() override { stop_recomputation(); }

  using GainFilter::compute_gain;
  double compute_gain(double u, const Brelt::GainShape& shape) const override
  {
    if(std::this_thread::get_id() != owner)
    {
      std::unique_lock<std::mutex> lock(mutex);
      if(u == hold_level)
      {
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return u != hold_level; });
        held = false;
      }
    }
    evaluations.fetch_add(1);
    return shape.values[0] * u;
  }

  /// Holds the rebuild at level u from now on; one held elsewhere goes on.
  void hold_at(double u)
  {
    std::lock_guard<std::mutex> lock(mutex);
    hold_level = u;
    held = false;
    changed.notify_all();
  }

  void wait_until_held()
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return held; });
  }

  void release()
  {
    std::lock_guard<std::mutex> lock(mutex);
    hold_level = nan;
    changed.notify_all();
  }

private:
  const std::thread::id owner = std::this_thread::get_id();
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  double hold_level = nan;
  mutable bool held = false;
};

TEST(GainTable, FreshExpanderIsFlatAndUsesTheTableAtOnce)
{
  GainColoredExpanderFilter filter(1, plugin_size, plugin_resolution);
  EXPECT_FALSE(filter.is_recomputing());
  EXPECT_EQ(filter.get_ratio(), 1.0);
  EXPECT_EQ(filter.get_softness(), 0.0001);
  EXPECT_EQ(filter.get_color(), 0.0);
  EXPECT_EQ(filter.get_quality(), 0.0);
  EXPECT_EQ(filter.compute_gain(0.0), 0.0);
  EXPECT_EQ(filter.compute_gain(-0.0), 0.0);
  for(double u : {5e-324, 1e-6, 0.5, 1.0, 10.0, 1e300})
  {
    EXPECT_EQ(filter.compute_gain(u), 1.0) << u;
  }
  // 0.0005 lies below entry 1, where the extension follows the curve; only 0 and levels more than 120 dB
  // below the threshold keep entry 0 (the curve at 0).
  EXPECT_EQ(gains(filter, {0.0005, 0.5, 200, 0.0, 5e-13}), (std::vector<double>{1, 1, 1, 0, 0}));
}

TEST(GainTable, ThresholdActsOnTheNextBlockWithoutRebuild)
{
  GainColoredExpanderFilter filter(1, plugin_size, plugin_resolution);
  // 120 dB and more below a threshold of 1, but not below one of 0.0001.
  Rig rig(filter, {std::vector<double>(2, 5e-13)});
  rig.block(1);
  filter.set_threshold(0.0001);
  EXPECT_EQ(filter.get_threshold(), 0.0001);
  EXPECT_FALSE(filter.is_recomputing());
  rig.block(1);
  EXPECT_EQ(rig.output(0), (std::vector<double>{0, 1}));
}

TEST(GainTable, RefusedValuesKeepTheSettingAndStartNoRebuild)
{
  GainColoredExpanderFilter filter(1, 256, 16);
  filter.set_threshold(0.5);
  struct Case
  {
    void (*set)(GainColoredExpanderFilter&, double);
    double value;
    const char* message;
  };
  const auto ratio = [](GainColoredExpanderFilter& f, double v) { f.set_ratio(v); };
  const auto threshold = [](GainColoredExpanderFilter& f, double v) { f.set_threshold(v); };
  const auto softness = [](GainColoredExpanderFilter& f, double v) { f.set_softness(v); };
  const auto quality = [](GainColoredExpanderFilter& f, double v) { f.set_quality(v); };
  const Case cases[] = {
      {ratio, 0.0, "Ratio factor must be higher than 0"},
      {ratio, -2.0, "Ratio factor must be higher than 0"},
      {ratio, nan, "Ratio factor must be higher than 0"},
      {threshold, -1.0, "Threshold factor must be strictly positive value"},
      {threshold, 0.0, "Threshold factor must be strictly positive value"},
      {threshold, nan, "Threshold factor must be strictly positive value"},
      {softness, 0.0, "Softness factor must be strictly positive value"},
      {softness, nan, "Softness factor must be strictly positive value"},
      {quality, 0.0, "Quality factor must be a strictly positive value"},
      {quality, -1.0, "Quality factor must be a strictly positive value"},
  };
  for(const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.message << ": " << c.value);
    expect_refused([&] { c.set(filter, c.value); }, c.message);
    EXPECT_FALSE(filter.is_recomputing());
    EXPECT_EQ(filter.get_ratio(), 1.0);
    EXPECT_EQ(filter.get_threshold(), 0.5);
    EXPECT_EQ(filter.get_softness(), 0.0001);
    EXPECT_EQ(filter.get_quality(), 0.0);
  }
}

// Hosts send a setting with every block, mostly unchanged: the same value again starts nothing, and
// -0.0 for 0.0 is a change (the key is bitwise).
TEST(GainTable, TheSameValueAgainStartsNoRebuild)
{
  GainColoredExpanderFilter filter(1, 256, 16);
  filter.set_ratio(1.0);
  filter.set_softness(0.0001);
  filter.set_color(0.0);
  EXPECT_FALSE(filter.is_recomputing());
  filter.set_color(-0.0);
  EXPECT_TRUE(filter.is_recomputing());
}

TEST(GainTable, RefusesTablesItCannotIndex)
{
  EXPECT_THROW(GainColoredExpanderFilter(1, 0, 1024), std::out_of_range);
  EXPECT_THROW(GainColoredExpanderFilter(1, uint64_t{1} << 31, 1024), std::out_of_range);
  EXPECT_THROW(GainColoredExpanderFilter(1, 16, 0), std::out_of_range);
  GainColoredExpanderFilter single(1, 1, 1024);
  EXPECT_EQ(gains(single, {0.0, 1.0, nan}), (std::vector<double>{0, 0, 0}));
}

TEST(GainTaskCurve, MatchesReferenceValues)
{
  struct Case
  {
    double ratio, softness, color, quality, u, gain;
  };
  const Case cases[] = {
      {2, 0.0001, 0, 1, 0.1, 0.3162277}, // -10 dB
      {2, 0.0001, 0, 1, 0.01, 0.1},      // -20 dB
      {2, 0.0001, 0, 1, 1, 0.9994245},   // -0.005 dB at the threshold
      {2, 0.0001, 0, 1, 10, 0.9999997},
      {3, 1, 0, 1, 1, 0.8912509}, // -1 dB
      {2, 0.0001, 0.5, 0.1, 1, 1.4994245},
      {2, 0.0001, 0.5, 0.1, 0.1, 0.3162504}, // the bump has almost vanished 10 dB away
      {2, 0.0001, -0.5, 0.1, 1, 0.4994245},
      {3, 1, 0.5, 0.1, 0, 0},
  };
  for(const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "r " << c.ratio << " s " << c.softness << " c " << c.color << " q " << c.quality
                                    << " u " << c.u);
    GainColoredExpanderFilter filter(1, 1024, 16);
    filter.set_ratio(c.ratio);
    filter.set_softness(c.softness);
    filter.set_color(c.color);
    filter.set_quality(c.quality);
    EXPECT_NEAR(filter.compute_gain(c.u), c.gain, 5e-8);
  }
}

TEST(GainTaskCurve, RatioOneIsFlatExceptAtZero)
{
  GainColoredExpanderFilter filter(1, 1024, 16);
  filter.set_softness(10);
  filter.set_quality(3);
  EXPECT_EQ(filter.compute_gain(0.0), 0.0);
  for(double u : {1e-9, 0.3, 1.0, 4.0, 1e9})
  {
    EXPECT_EQ(filter.compute_gain(u), 1.0) << u;
  }
}

TEST(GainTaskTable, LooksUpTheCurveAtTheLevelRoundedDownToTheStep)
{
  GainColoredExpanderFilter filter(1, plugin_size, plugin_resolution);
  filter.set_ratio(2);
  filter.set_softness(1);
  filter.set_color(0.5);
  filter.set_quality(0.1);
  filter.wait_for_recomputation();
  ASSERT_FALSE(filter.is_recomputing());
  // Threshold 0.5: a level x is the normalised level 2x, so x · 2048 is the exact table position.
  filter.set_threshold(0.5);
  const size_t last = plugin_size - 1;
  struct Case
  {
    double level;
    size_t entry;
  };
  std::vector<Case> cases{
      {0.0, 0},
      {-0.0, 0},
      {0.5 / 2048, 0},
      {std::nextafter(1.0 / 2048, 0.0), 0},
      {1.0 / 2048, 1},
      {0.25, 512},
      {0.25 + 0.3 / 2048, 512},
      {std::nextafter(1.0, 0.0), 2047},
      {131071.0 / 2048, last},
      {64.0, last}, // first level past the table
      {1e12, last}, // index beyond 32 bits
      {inf, last},
      {-0.5 / 2048, 0},
      {std::nextafter(-1.0 / 2048, 0.0), 0},
      {-1.0 / 2048, last},
      {-3.0, last},
      {-inf, last},
      {nan, last},
  };
  std::mt19937 engine(31);
  std::uniform_real_distribution<double> below_end(0, 64);
  for(int k = 0; k < 2000; ++k)
  {
    const double x = below_end(engine);
    cases.push_back({x, static_cast<size_t>(std::floor(x * 2048))});
  }
  std::vector<double> levels;
  for(const Case& c : cases)
  {
    levels.push_back(c.level);
  }
  const auto out = gains(filter, levels);
  for(size_t k = 0; k < cases.size(); ++k)
  {
    // Inside entry 0 the extension's step; a negative level keeps entry 0 itself.
    const double level = cases[k].entry == 0 ? first_entry_level(filter, 2 * cases[k].level)
                                             : static_cast<double>(cases[k].entry) / plugin_resolution;
    EXPECT_EQ(out[k], filter.compute_gain(level)) << "level " << cases[k].level << ", entry " << cases[k].entry;
  }
  EXPECT_EQ(out[0], 0.0);
  EXPECT_GT(out[2], 0.0); // half an entry: the extension, no longer silence
  EXPECT_EQ(stale_entries(filter), 0u);
}

// A slow fade from the threshold to 60 dB below it, 10 s at 48 kHz as the plug-in's detector would give
// it: below the first entry the gain follows the curve; inside the table it keeps the table's steps.
TEST(GainTaskBelowTable, FadeBelowTheFirstEntryFollowsTheCurve)
{
  constexpr int rate = 48000;
  constexpr int frames = 10 * rate;
  constexpr int window = rate / 100;
  std::vector<double> levels(frames);
  for(int k = 0; k < frames; ++k)
  {
    levels[k] = std::pow(10.0, -6.0 * k / (frames - 1));
  }
  for(double ratio : {0.5, 1.5, 4.0})
  {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    GainColoredExpanderFilter filter(1, plugin_size, plugin_resolution);
    filter.set_ratio(ratio);
    filter.set_softness(0.01);
    filter.wait_for_recomputation();
    const auto out = gains(filter, levels);
    const auto db = [](double g) { return 20 * std::log10(g); };
    double worst_below = 0;
    double largest_entry_step = 0;
    for(int k = 0; k < frames; ++k)
    {
      const double entry = std::floor(levels[k] * plugin_resolution);
      if(entry >= 1)
      {
        ASSERT_EQ(out[k], filter.compute_gain(entry / plugin_resolution)) << "level " << levels[k];
        const double next = filter.compute_gain((entry + 1) / plugin_resolution);
        largest_entry_step = std::max(largest_entry_step, std::abs(db(next) - db(out[k])));
      }
      else
      {
        worst_below = std::max(worst_below, std::abs(db(out[k]) - db(filter.compute_gain(levels[k]))));
      }
    }
    EXPECT_LE(worst_below, 1.0);
    EXPECT_GT(worst_below, 0.0); // the lookup, not the curve itself
    if(ratio == 4.0)
    {
      EXPECT_NEAR(largest_entry_step, 9.0, 0.1); // entries 1 and 2, 3 dB of level apart
    }
    double worst_step = 0;
    for(int k = 2 * window - 1; k < frames; k += window)
    {
      worst_step = std::max(worst_step, std::abs(db(out[k]) - db(out[k - window])));
    }
    EXPECT_LE(worst_step, largest_entry_step + 1.0);
    // 60 dB below the threshold: the curve's own reduction, not silence.
    EXPECT_NEAR(db(out.back()), -60 * (ratio - 1), 1.0);
  }
}

TEST(GainTaskColoredExpander, DestructionRightAfterShapeChangesWaitsForTheTask)
{
  for(int k = 0; k < 20; ++k)
  {
    GainColoredExpanderFilter filter(1, plugin_size, plugin_resolution);
    filter.set_ratio(1.5 + k);
    filter.set_color(-0.5);
    EXPECT_TRUE(filter.is_recomputing());
  }
}

TEST(GainTaskProtocol, BlocksEvaluateTheCurveAtTheTableLevelsWhileTheTaskRuns)
{
  GatedGain filter(64, 16);
  filter.set_threshold(0.5);
  filter.hold_at(0.0);
  filter.set_ratio(2);
  filter.wait_until_held();
  ASSERT_TRUE(filter.is_recomputing());
  // At threshold 0.5 the levels lie in entries 0, 16, 41 and past the table (the last entry, 63): the
  // curve at those entries' levels under the new ratio, not the stale table (ratio 1) nor the curve at
  // the levels themselves (2 · 2x).
  const std::vector<double> levels{0.01, 0.5, 1.3, 100};
  const double below = first_entry_level(filter, 0.02);
  ASSERT_GT(below, 0.0);
  EXPECT_EQ(gains(filter, levels), (std::vector<double>{2 * below, 2 * 16 / 16.0, 2 * 41 / 16.0, 2 * 63 / 16.0}));

  filter.set_ratio(3); // restarts the held task
  filter.release();
  filter.wait_for_recomputation();
  ASSERT_FALSE(filter.is_recomputing());
  EXPECT_EQ(gains(filter, levels), (std::vector<double>{3 * below, 3 * 16 / 16.0, 3 * 41 / 16.0, 3 * 63 / 16.0}));
  EXPECT_EQ(stale_entries(filter), 0u);
}

// A block that starts before a rebuild has finished gives what the finished table gives, for every
// kind of level the lookup distinguishes: below, inside and past the table, and not a number.
TEST(GainTaskProtocol, BlocksDuringARebuildEqualTheFinishedTable)
{
  const double r = 16;
  const std::vector<double> levels{-inf, -1, -1 / r, -0.5 / r, 0, 0.3 / r, 1 / r, 1.5 / r, 0.5, 1.7,
                                   63.9 / r, 64 / r, 1000, inf, nan};
  GainColoredExpanderFilter finished(1, 64, 16);
  GainColoredExpanderFilter rebuilding(1, 64, 16);
  rebuilding.stop_recomputation();
  for(GainColoredExpanderFilter* f : {&finished, &rebuilding})
  {
    f->set_threshold(0.5);
    f->set_ratio(3);
    f->set_softness(0.01);
    f->set_color(0.2);
    f->set_quality(0.1);
  }
  finished.wait_for_recomputation();
  ASSERT_FALSE(finished.is_recomputing());
  ASSERT_TRUE(rebuilding.is_recomputing());
  const auto expected = gains(finished, levels);
  const auto actual = gains(rebuilding, levels);
  for(size_t k = 0; k < levels.size(); ++k)
  {
    EXPECT_EQ(actual[k], expected[k]) << "level " << levels[k];
  }
}

TEST(GainTaskProtocol, RequestAfterTheLastCheckIsNotLost)
{
  GatedGain filter(64, 16);
  filter.hold_at(63 / 16.0); // past the restart check of the last entry
  filter.set_ratio(2);
  filter.wait_until_held();
  filter.set_ratio(5);
  filter.release();
  filter.wait_for_recomputation();
  ASSERT_FALSE(filter.is_recomputing());
  EXPECT_EQ(stale_entries(filter), 0u);
  EXPECT_EQ(gains(filter, {1.0}), (std::vector<double>{5.0}));
}

// A one-off change sounds at once on the direct curve; a change that follows a block while the table of
// the one before is still being built reads the last table built, and the worker finishes that table
// before it takes the newest shape of a burst of changes.
TEST(GainTaskProtocol, UnderAutomationBlocksReadTheLastTableBuilt)
{
  GatedGain filter(64, 16);
  const std::vector<double> levels{0.01, 0.5, 1.3, 100}; // below entry 1, entries 8, 20 and past the table (63)
  const double below = first_entry_level(filter, 0.01);
  auto under = [&](double ratio) {
    return std::vector<double>{ratio * below, ratio * 8 / 16.0, ratio * 20 / 16.0, ratio * 63 / 16.0};
  };
  filter.hold_at(10 / 16.0);
  filter.set_ratio(2);
  filter.wait_until_held();
  EXPECT_EQ(gains(filter, levels), under(2)); // direct
  for(const double ratio : {3.0, 3.5, 4.5}) // the first requests a restart, the others find it pending
  {
    filter.set_ratio(ratio);
    EXPECT_EQ(gains(filter, levels), under(1)); // the constructor's table
  }
  filter.hold_at(5 / 16.0); // lets the ratio 2 table finish, holds the next one
  filter.wait_until_held();
  EXPECT_EQ(gains(filter, levels), under(2));
  filter.release();
  filter.wait_for_recomputation();
  ASSERT_FALSE(filter.is_recomputing());
  EXPECT_EQ(gains(filter, levels), under(4.5));
  EXPECT_EQ(stale_entries(filter), 0u);

  // Automation over, a single change is direct again.
  filter.hold_at(0.0);
  filter.set_ratio(4);
  filter.wait_until_held();
  EXPECT_EQ(gains(filter, levels), under(4));
  filter.release();
}

// Filters of one shape share one table, computed once; it outlives any of them while another holds it,
// and goes with the last, after which the shape is computed anew.
TEST(GainTaskSharing, OneTablePerShapeForAsLongAsAFilterHoldsIt)
{
  auto first = std::make_unique<GatedGain>(64, 16);
  const long once = evaluations.load();
  // The 64 entries and the steps of the extension below the first.
  const long per_table = 64 + static_cast<long>(first->get_below_size());
  auto second = std::make_unique<GatedGain>(64, 16);
  first->set_ratio(2);
  first->wait_for_recomputation();
  EXPECT_EQ(evaluations.load(), once + per_table);
  second->set_ratio(2);
  second->wait_for_recomputation();
  EXPECT_EQ(evaluations.load(), once + per_table); // both tables were there
  EXPECT_EQ(second->get_table(), first->get_table());
  GatedGain other(64, 16);
  other.set_ratio(2.5);
  other.wait_for_recomputation();
  EXPECT_NE(other.get_table(), first->get_table());
  GatedGain larger(128, 16);
  larger.set_ratio(2);
  larger.wait_for_recomputation();
  EXPECT_NE(larger.get_table(), first->get_table());
  EXPECT_EQ(larger.get_table()->size(), 128u + larger.get_below_size());

  first.reset();
  EXPECT_EQ(gains(*second, {1.0, 100}), (std::vector<double>{2.0, 2 * 63 / 16.0}));
  second.reset();
  GatedGain again(64, 16);
  const long before = evaluations.load();
  again.set_ratio(2);
  again.wait_for_recomputation();
  EXPECT_EQ(evaluations.load(), before + per_table);
  EXPECT_EQ(stale_entries(again), 0u);

  // Another curve class with the same ratio has its own table.
  GainColoredExpanderFilter expander(1, 64, 16);
  expander.set_ratio(2);
  expander.wait_for_recomputation();
  EXPECT_NE(expander.get_table(), again.get_table());
}

// One filter computes blocks on its own thread, switching among shapes that other filters, made and
// destroyed meanwhile on another thread, share with it: whoever goes last, no block reads a freed or
// half-built table and every table stays right (the thread-sanitizer build runs this too).
TEST(GainTaskSharing, FiltersComeAndGoWhileOthersComputeOnTheirTables)
{
  const double ratios[] = {1, 2, 3, 4}; // 1: the constructor's
  GainColoredExpanderFilter kept(1, 4096, 64);
  std::mutex kept_lock;
  std::atomic<bool> done{false};
  int wrong = 0;
  std::thread audio([&] {
    std::vector<double> levels;
    for(int k = 0; k < 64; ++k)
    {
      levels.push_back(k * 1.1);
    }
    Rig rig(kept, {levels});
    for(int b = 0; !done; ++b)
    {
      std::lock_guard<std::mutex> lock(kept_lock);
      if(b % 16 == 0)
      {
        kept.set_ratio(ratios[1 + (b / 16) % 3]);
      }
      rig.rewind();
      rig.block(64);
      const auto out = rig.output(0);
      for(size_t k = 0; k < levels.size(); ++k)
      {
        const double entry = std::min(std::floor(levels[k] * 64), 4095.0);
        bool one_of = out[k] == kept.compute_gain(entry / 64);
        for(double r : ratios)
        {
          Brelt::GainShape shape = kept.current_shape();
          shape.values[0] = r;
          one_of = one_of || out[k] == kept.compute_gain(entry / 64, shape);
        }
        wrong += !one_of;
      }
    }
  });
  for(int k = 0; k < 60; ++k)
  {
    std::vector<std::unique_ptr<GainColoredExpanderFilter>> others;
    for(int i = 0; i < 3; ++i)
    {
      others.push_back(std::make_unique<GainColoredExpanderFilter>(1, 4096, 64));
      others.back()->set_ratio(ratios[1 + (k + i) % 3]);
    }
    if(k % 2)
    {
      for(auto& f : others)
      {
        f->wait_for_recomputation();
      }
    }
  }
  done = true;
  audio.join();
  EXPECT_EQ(wrong, 0);
  kept.wait_for_recomputation();
  EXPECT_EQ(stale_entries(kept), 0u);
}

TEST(GainTaskProtocol, DestructionWaitsForTheRunningTask)
{
  auto filter = std::make_unique<GatedGain>(64, 16);
  GatedGain* raw = filter.get();
  raw->hold_at(10 / 16.0);
  raw->set_ratio(2);
  raw->wait_until_held();
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    filter.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed);
  raw->release();
  destroyer.join();
  EXPECT_TRUE(destroyed);
}

TEST(GainTaskWorker, OneThreadForTheWholeLifeAndNoAllocationToStartARebuild)
{
  const int before = thread_count();
  {
    GainColoredExpanderFilter filter(1, 4096, 64);
    EXPECT_EQ(thread_count(), before + 1);
    long allocations = 0;
    for(int k = 0; k < 40; ++k)
    {
      allocation_counter::arm();
      filter.set_ratio(1.5 + k % 3);
      filter.set_color(0.01 * k);
      allocations += allocation_counter::disarm();
      if(k % 2)
      {
        filter.wait_for_recomputation();
      }
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(thread_count(), before + 1);
    filter.wait_for_recomputation();
    EXPECT_EQ(stale_entries(filter), 0u);
  }
  EXPECT_EQ(thread_count_settling_at(before), before);
}

// What a plug-in module does when it is unloaded with instances still alive.
TEST(GainTaskWorker, StopAllEndsEveryWorkerAndLeavesTheFiltersOnTheDirectCurve)
{
  const int before = thread_count();
  GatedGain held(64, 16);
  GainColoredExpanderFilter idle(1, 256, 16);
  held.hold_at(10 / 16.0);
  held.set_ratio(2);
  held.wait_until_held();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    Brelt::GainFilter::stop_all_recomputations();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped); // the entry in progress finishes first
  held.release();
  stopper.join();
  EXPECT_EQ(thread_count_settling_at(before), before);

  // Shape changes are still taken, at once, by the direct curve; nothing waits or hangs.
  held.set_ratio(3);
  idle.set_ratio(2);
  held.wait_for_recomputation();
  idle.wait_for_recomputation();
  EXPECT_TRUE(held.is_recomputing());
  EXPECT_TRUE(idle.is_recomputing());
  EXPECT_EQ(gains(held, {0.01, 0.5, 0.7}), (std::vector<double>{3 * first_entry_level(held, 0.01), 1.5, 3 * 11 / 16.0}));
  EXPECT_EQ(gains(idle, {0.7}), (std::vector<double>{idle.compute_gain(11 / 16.0)}));

  // A filter made afterwards has its worker again.
  GainColoredExpanderFilter fresh(1, 256, 16);
  fresh.set_ratio(2);
  fresh.wait_for_recomputation();
  EXPECT_FALSE(fresh.is_recomputing());
  EXPECT_EQ(stale_entries(fresh), 0u);
}

// Windows has no address-space limit to make thread creation fail.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
// Exit code 0 when, with no room left for a thread's stack, the filter gets no worker and still
// follows a shape change on the direct curve.
int direct_curve_without_a_worker()
{
  long pages = 0;
  if(FILE* statm = std::fopen("/proc/self/statm", "r"))
  {
    if(std::fscanf(statm, "%ld", &pages) != 1)
    {
      pages = 0;
    }
    std::fclose(statm);
  }
  // Far less than a thread stack above what the process already maps.
  const auto limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (1 << 20));
  const rlimit address_space{limit, limit};
  if(pages == 0 || setrlimit(RLIMIT_AS, &address_space) != 0)
  {
    return 2;
  }
  const int threads = thread_count();
  GainColoredExpanderFilter filter(1, 64, 16);
  if(thread_count() != threads)
  {
    return 3;
  }
  filter.set_ratio(3);
  filter.wait_for_recomputation();
  const double u = 8 / 16.0; // an entry's level, where the table built for ratio 1 holds 1
  const double gain = gains(filter, {u})[0];
  return filter.is_recomputing() && gain == filter.compute_gain(u) && gain < 1 ? 0 : 4;
}

TEST(GainTaskWorkerDeathTest, WithoutAWorkerTheFilterStaysOnTheDirectCurve)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(direct_curve_without_a_worker()), testing::ExitedWithCode(0), "");
}
#endif

/// Shape changes in quick succession from one thread while another computes blocks, both under one
/// lock as the plug-in does it, which is continuous automation. Every block must give the curve at its
/// entries' levels under one shape: the current one once the table is current, else the current one or
/// one set before (a table of the automation, never a mix of two), and the final table must match the
/// last settings.
struct StressCase
{
  uint64_t size;
  uint64_t resolution;
  int changes;
  int max_pause_us;
  int quiet_every; // changes between pauses that let the rebuild end and blocks use the table
};

std::ostream& operator<<(std::ostream& out, const StressCase& c)
{
  return out << c.size << " entries, " << c.changes << " changes";
}

class GainTaskStress : public testing::TestWithParam<StressCase>
{
};

TEST_P(GainTaskStress, NoRestartIsLostAndEveryBlockFollowsOneShape)
{
  const StressCase param = GetParam();
  GainColoredExpanderFilter filter(1, param.size, param.resolution);
  const double resolution = static_cast<double>(param.resolution);
  const double top = static_cast<double>(param.size) / resolution;
  // Levels inside entry 0 (where the curve at the level itself is not 0), across the table and past its end.
  std::vector<double> levels{0.3 / resolution, 0.5, 1.0, 1.7, top * 0.9, top * 2};
  for(int k = 0; k < 58; ++k)
  {
    levels.push_back(top * k / 58.0);
  }
  Rig rig(filter, {levels});
  const auto block_size = static_cast<int64_t>(levels.size());

  std::mutex plugin_lock;
  std::atomic<bool> done{false};
  std::atomic<int> blocks_done{0};
  int rebuild_blocks = 0;
  int table_blocks = 0;
  int bad_blocks = 0;
  int behind_blocks = 0;
  std::vector<Brelt::GainShape> shapes{filter.current_shape()};
  std::thread audio([&] {
    while(!done)
    {
      {
        std::lock_guard<std::mutex> lock(plugin_lock);
        // No setter runs under the lock, so a filter idle now reads its table in this block.
        const bool rebuilding = filter.is_recomputing();
        rig.rewind();
        rig.block(block_size);
        const auto out = rig.output(0);
        const double scale = 1 / filter.get_threshold();
        auto under = [&](const Brelt::GainShape& shape) {
          for(size_t k = 0; k < levels.size(); ++k)
          {
            const double v = (scale * levels[k]) * resolution;
            const double entry =
                v < static_cast<double>(param.size) ? std::floor(v) : static_cast<double>(param.size - 1);
            const double level = entry == 0 ? first_entry_level(filter, scale * levels[k]) : entry / resolution;
            if(out[k] != filter.compute_gain(level, shape))
            {
              return false;
            }
          }
          return true;
        };
        bool good = under(filter.current_shape());
        if(!good && rebuilding)
        {
          for(auto s = shapes.rbegin(); !good && s != shapes.rend(); ++s)
          {
            good = under(*s);
          }
          behind_blocks += good;
        }
        rebuild_blocks += rebuilding;
        table_blocks += !rebuilding;
        bad_blocks += !good;
      }
      ++blocks_done;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });

  std::mt19937 engine(41);
  std::uniform_int_distribution<int> which(0, 4);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> pause(0, param.max_pause_us);
  for(int k = 0; k < param.changes; ++k)
  {
    {
      std::lock_guard<std::mutex> lock(plugin_lock);
      switch(which(engine))
      {
      case 0:
        filter.set_ratio(1 + 4 * unit(engine));
        break;
      case 1:
        filter.set_softness(std::pow(10.0, -4 + 5 * unit(engine)));
        break;
      case 2:
        filter.set_color(unit(engine) - 0.5);
        break;
      case 3:
        filter.set_quality(0.01 + unit(engine));
        break;
      default:
        filter.set_threshold(0.5 + unit(engine));
        break;
      }
      shapes.push_back(filter.current_shape());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause(engine)));
    if((k + 1) % param.quiet_every == 0)
    {
      while(filter.is_recomputing())
      {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      for(const int seen = blocks_done; blocks_done < seen + 2;)
      {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
  }
  done = true;
  audio.join();

  EXPECT_EQ(bad_blocks, 0) << rebuild_blocks << " blocks during a rebuild (" << behind_blocks
                           << " on an earlier shape's table) and " << table_blocks << " on the table";
  EXPECT_GT(table_blocks, 0);
  filter.wait_for_recomputation();
  ASSERT_FALSE(filter.is_recomputing());
  EXPECT_EQ(stale_entries(filter), 0u);
}

INSTANTIATE_TEST_SUITE_P(, GainTaskStress,
                         testing::Values(StressCase{plugin_size, plugin_resolution, 300, 300, 50},
                                         StressCase{512, 16, 2000, 40, 200}),
                         [](const testing::TestParamInfo<StressCase>& p) { return "Table" + std::to_string(p.param.size); });

} // namespace
