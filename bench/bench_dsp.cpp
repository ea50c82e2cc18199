#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <dsp/dynamic/AttackReleaseFilter.h>
#include <dsp/dynamic/GainColoredExpanderFilter.h>
#include <dsp/dynamic/PowerFilter.h>
#include <dsp/tools/ApplyGainFilter.h>
#include <dsp/tools/DryWetFilter.h>
#include <dsp/tools/MiddleSideFilter.h>
#include <dsp/tools/SumFilter.h>
#include <dsp/tools/VolumeFilter.h>

// Filters in the plug-in's configuration, fed by a source that writes its block once, so that a
// pass costs the filter plus the pull protocol. "per_sample" is the time per sample of every output port.

namespace
{

class FixedSource : public Brelt::TypedBaseFilter<double>
{
public:
  FixedSource(int channels, double low, double high)
    : TypedBaseFilter<double>(0, channels), engine(7), dist(low, high)
  {
  }

  void compute_block(int64_t size) override
  {
    // Skipping the refill relies on the output buffers keeping their contents between passes of
    // equal size. A pass of another size draws new values for all ports.
    if(size == filled)
    {
      return;
    }
    for(int o = 0; o < nb_output_ports; ++o)
    {
      for(int64_t k = 0; k < size; ++k)
      {
        outputs[o][k] = dist(engine);
      }
    }
    filled = size;
  }

private:
  std::mt19937 engine;
  std::uniform_real_distribution<double> dist;
  int64_t filled = 0;
};

// The default range of -1 to 1 suits audio inputs; callers whose filter takes a power or a gain
// pass a non-negative range instead.
void run(benchmark::State& state, Brelt::TypedBaseFilter<double>& filter, double low = -1, double high = 1)
{
  const int64_t size = state.range(0);
  FixedSource source(filter.get_nb_input_ports(), low, high);
  source.set_input_rate(44100);
  filter.set_input_rate(44100);
  for(int i = 0; i < filter.get_nb_input_ports(); ++i)
  {
    filter.connect_input(i, source, i);
  }
  // The source draws its random block in this untimed pass, so in the loop below it returns at
  // once.
  filter.process(size);
  for(auto _ : state)
  {
    filter.process(size);
  }
  // A block of 512 on a filter with two output ports counts as 1024 samples per iteration; input
  // ports do not enter the count.
  const double samples = static_cast<double>(state.iterations()) * static_cast<double>(size * filter.get_nb_output_ports());
  state.counters["per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Volume(benchmark::State& state)
{
  Brelt::VolumeFilter filter(2);
  filter.set_volume_db(3);
  run(state, filter);
}

void BM_Sum(benchmark::State& state)
{
  Brelt::SumFilter filter;
  run(state, filter);
}

void BM_MiddleSide(benchmark::State& state)
{
  Brelt::MiddleSideFilter filter;
  run(state, filter);
}

void BM_ApplyGain(benchmark::State& state)
{
  Brelt::ApplyGainFilter filter(2);
  run(state, filter);
}

void BM_DryWet(benchmark::State& state)
{
  Brelt::DryWetFilter filter(2);
  filter.set_dry_wet(0.3);
  run(state, filter);
}

void BM_Power(benchmark::State& state)
{
  Brelt::PowerFilter filter(1);
  filter.set_memory(0.99);
  run(state, filter);
}

void BM_AttackRelease(benchmark::State& state)
{
  Brelt::AttackReleaseFilter filter(1);
  filter.set_attack(0.9);
  filter.set_release(0.999);
  run(state, filter, 0, 1);
}

// Shared by the three gain benchmarks so that they measure the same curve and table settings.
std::unique_ptr<Brelt::GainColoredExpanderFilter> plugin_expander()
{
  auto filter = std::make_unique<Brelt::GainColoredExpanderFilter>(1, 131072, 1024);
  filter->set_threshold(0.25);
  filter->set_ratio(2);
  filter->set_softness(10);
  filter->set_color(0.3);
  filter->set_quality(0.1);
  // The setters above can leave a table computation pending; waiting here keeps it out of the
  // timed loops.
  filter->wait_for_recomputation();
  return filter;
}

/// Table path: levels spread over the table and a little beyond it.
void BM_GainTable(benchmark::State& state)
{
  auto filter = plugin_expander();
  // By the lookup in bench_plugin.cpp, the table ends at 131072 / 1024 = 128 times the threshold,
  // a level of 32 here, so about a fifth of the levels up to 40 fall beyond it.
  run(state, *filter, 0, 40);
}

/// The direct path's cost per sample: one curve evaluation.
void BM_GainCurve(benchmark::State& state)
{
  auto filter = plugin_expander();
  const int64_t size = state.range(0);
  std::mt19937 engine(7);
  // compute_gain takes the level relative to the threshold: 40 / 0.25 = 160, the same span as in
  // BM_GainTable.
  std::uniform_real_distribution<double> dist(0, 160);
  std::vector<double> levels(static_cast<size_t>(size));
  // Drawn before timing, so the random generator's cost stays out of the result.
  for(auto& u : levels)
  {
    u = dist(engine);
  }
  for(auto _ : state)
  {
    for(double u : levels)
    {
      benchmark::DoNotOptimize(filter->compute_gain(u));
    }
  }
  const double samples = static_cast<double>(state.iterations()) * static_cast<double>(size);
  state.counters["per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// One full rebuild of the plug-in's table, on the calling thread: a new ratio each time, as a table
/// already computed for a shape is shared, not computed again.
void BM_GainTableRebuild(benchmark::State& state)
{
  auto filter = plugin_expander();
  filter->stop_recomputation();
  double ratio = 2;
  for(auto _ : state)
  {
    ratio += 1e-6;
    filter->set_ratio(ratio);
    filter->recompute_gain_table();
  }
}

} // namespace

BENCHMARK(BM_Volume)->Arg(64)->Arg(512);
BENCHMARK(BM_Sum)->Arg(64)->Arg(512);
BENCHMARK(BM_MiddleSide)->Arg(64)->Arg(512);
BENCHMARK(BM_ApplyGain)->Arg(64)->Arg(512);
BENCHMARK(BM_DryWet)->Arg(64)->Arg(512);
BENCHMARK(BM_Power)->Arg(64)->Arg(512);
BENCHMARK(BM_AttackRelease)->Arg(64)->Arg(512);
BENCHMARK(BM_GainTable)->Arg(64)->Arg(512);
BENCHMARK(BM_GainCurve)->Arg(64)->Arg(512);
BENCHMARK(BM_GainTableRebuild)->Unit(benchmark::kMillisecond);
