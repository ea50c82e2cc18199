#include "GainFilter.h"

#include <stdexcept>

namespace Brelt
{
namespace
{
uint64_t checked_table_size(uint64_t table_size, uint64_t table_resolution)
{
  if(table_size < 1 || table_size >= (uint64_t{1} << 31))
  {
    throw std::out_of_range("Gain table size must be at least 1 and below 2^31");
  }
  if(table_resolution < 1)
  {
    throw std::out_of_range("Gain table resolution must be at least 1");
  }
  return table_size;
}
} // namespace

GainFilter::GainFilter(int channels, uint64_t table_size_, uint64_t table_resolution_)
  : TypedBaseFilter<double>(channels, channels)
  , table_size(checked_table_size(table_size_, table_resolution_))
  , table_resolution(table_resolution_)
  , gain_table(table_size_, 0.0)
{
}

GainFilter::~GainFilter() = default;

void GainFilter::set_threshold(double threshold_)
{
  if(!(threshold_ > 0))
  {
    throw std::out_of_range("Threshold factor must be strictly positive value");
  }
  threshold = threshold_;
  threshold_reciprocal = 1 / threshold_;
}

void GainFilter::set_ratio(double ratio_)
{
  if(!(ratio_ > 0))
  {
    throw std::out_of_range("Ratio factor must be higher than 0");
  }
  ratio.store(ratio_, std::memory_order_relaxed);
  start_recomputation();
}

void GainFilter::wait_for_recomputation()
{
  if(recompute_task.valid())
  {
    recompute_task.wait();
  }
}

void GainFilter::start_recomputation()
{
  int state = recompute_state.load();
  while(!recompute_state.compare_exchange_weak(state, state == Idle ? Running : state | RestartRequested))
  {
  }
  if(state == Idle)
  {
    // The replaced handle's task has already gone idle; releasing it only waits for its return.
    recompute_task = std::async(std::launch::async, &GainFilter::recompute_gain_table, this);
  }
}

void GainFilter::recompute_gain_table()
{
  const double resolution = static_cast<double>(table_resolution);
  const auto size = static_cast<int64_t>(table_size);
  double* table = gain_table.data();
  int state = Running;
  do
  {
    for(int32_t i = 0; i < size; ++i)
    {
      if(recompute_state.load() & RestartRequested)
      {
        recompute_state.fetch_and(~RestartRequested);
        i = 0;
      }
      table[i] = compute_gain(i / resolution);
    }
    state = Running;
    // Fails on a request that came after the last check (go round again), or on Idle when called
    // directly rather than as a task (done).
  } while(!recompute_state.compare_exchange_strong(state, Idle) && state != Idle);
}

void GainFilter::compute_block(int64_t size)
{
  const double scale = threshold_reciprocal;
  if(recompute_state.load() != Idle)
  {
    for(int c = 0; c < nb_input_ports; ++c)
    {
      const double* x = inputs[c];
      double* y = outputs[c];
      for(int64_t k = 0; k < size; ++k)
      {
        y[k] = compute_gain(scale * x[k]);
      }
    }
    return;
  }
  const double resolution = static_cast<double>(table_resolution);
  const auto entries = static_cast<double>(table_size);
  const double* __restrict table = gain_table.data();
  const double last = table[table_size - 1];
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    for(int64_t k = 0; k < size; ++k)
    {
      const double v = (scale * x[k]) * resolution;
      // Same as truncating v and checking the index, without converting values outside int32.
      y[k] = v > -1.0 && v < entries ? table[static_cast<int32_t>(v)] : last;
    }
  }
}

} // namespace Brelt
