#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <vector>

#include <dsp/core/TypedBaseFilter.h>

namespace Brelt
{

/// Abstract gain computer: input port c carries a level (a power), output port c its linear gain.
///
/// The level is divided by the threshold, so the normalised level u = 1 is the threshold, and the
/// subclass's curve compute_gain(u) is sampled into a table of `table_size` entries, entry i being
/// compute_gain(i / resolution). A block looks up entry floor(u · resolution) without interpolation;
/// levels at or above table_size / resolution, at or below -1 / resolution and NaN get the last entry,
/// levels in (-1 / resolution, 0] entry 0. A threshold change acts on the next block and costs nothing.
///
/// A change of a curve-shape setting stores the value and rebuilds the table on a worker thread;
/// nothing waits for it. Blocks that start while a rebuild runs evaluate the curve directly and do not
/// read the table. Settings and blocks must not overlap each other (the owner's lock); only the rebuild
/// runs concurrently with them.
///
/// Subclass contract: compute_gain reads only settings, never throws and may run on the worker and the
/// processing thread at once, so shape settings are atomics written before start_recomputation; the
/// constructor sets its shape defaults and then calls recompute_gain_table itself (a constructed filter
/// holds a complete table and runs no task); the destructor of every class that implements compute_gain
/// calls wait_for_recomputation first, as a running task still calls it.
class GainFilter : public TypedBaseFilter<double>
{
public:
  /// table_size in [1, 2^31), table_resolution ≥ 1 (entries per unit of u), else std::out_of_range.
  /// The table starts all 0, not computed.
  GainFilter(int channels, uint64_t table_size, uint64_t table_resolution);
  ~GainFilter() override;

  void compute_block(int64_t size) override;

  /// Fills the whole table on the calling thread; the body of the rebuild task. A direct call is
  /// allowed only while no task runs (is_recomputing() false) and no block is being computed.
  virtual void recompute_gain_table();
  /// The curve at normalised level u ≥ 0 (u = 0 included).
  virtual double compute_gain(double u) const = 0;

  /// Threshold t > 0, in level units; anything else, NaN included, throws std::out_of_range
  /// and keeps the previous value. Starts no rebuild.
  void set_threshold(double threshold);
  double get_threshold() const { return threshold; }
  /// Ratio r > 0; anything else throws std::out_of_range and starts no rebuild.
  void set_ratio(double ratio);
  double get_ratio() const { return ratio.load(std::memory_order_relaxed); }

  uint64_t get_table_size() const { return table_size; }
  uint64_t get_table_resolution() const { return table_resolution; }

  /// True from a shape change until the table matches the current settings.
  bool is_recomputing() const { return recompute_state.load() != Idle; }
  /// Waits for the last started rebuild, if any. Same thread or lock as the setters.
  void wait_for_recomputation();

protected:
  /// Called by every shape setter after storing its value. If std::async cannot start a thread,
  /// std::system_error propagates and blocks stay on the direct curve, which is always current.
  void start_recomputation();

  double threshold = 1.0;
  double threshold_reciprocal = 1.0;
  std::atomic<double> ratio{1.0};
  const uint64_t table_size;
  const uint64_t table_resolution;
  std::vector<double> gain_table;
  std::future<void> recompute_task;

private:
  // Rebuild protocol. One state word holds both flags, `recomputing` (Running) and
  // `restart_requested` (RestartRequested, only ever set together with Running):
  // - a setter, under the owner's lock, changes Idle to Running and launches a task, or adds
  //   RestartRequested to a running state, in one compare-exchange, so a task cannot go idle
  //   between the test and the set;
  // - the task clears RestartRequested whenever it sees it and starts over at entry 0, and ends only
  //   by exchanging exactly Running for Idle, so a request that arrives after its last check makes
  //   that exchange fail and sends it round again: no request is lost;
  // - the task's last table write happens before its exchange to Idle, which a block reads at its
  //   start, so a block that sees Idle reads a finished table. Shape values are written before the
  //   setter's exchange and read after the task sees it, so they need no ordering of their own.
  enum : int
  {
    Idle = 0,
    Running = 1,
    RestartRequested = 2,
  };
  std::atomic<int> recompute_state{Idle};
};

} // namespace Brelt
