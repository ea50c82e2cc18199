#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
/// levels in (-1 / resolution, 0] entry 0. Levels in (0, 1 / resolution), which would all fall on entry 0,
/// get a logarithmic extension instead: 32 steps per octave (0.094 dB of power) down to 10^-12 (120 dB
/// below the threshold), each step the curve at its lower edge; below that, entry 0 again. The extension
/// is found from the bits of u · resolution, so the lookup stays branch-free and costs a few integer
/// operations more. A threshold change acts on the next block and costs nothing.
///
/// A change of a curve-shape setting stores the value and rebuilds the table on the filter's worker, a
/// thread that lives as long as the filter and sleeps between rebuilds; nothing waits for it. Blocks that
/// start while a rebuild runs do not read the table: they evaluate the curve at the level of the entry the
/// lookup would pick, so every output equals, bit for bit, that of the finished table. Settings and blocks
/// must not overlap each other (the owner's lock); only the rebuild runs concurrently with them. The
/// setters may run on the audio thread: starting a rebuild neither allocates nor locks nor creates a
/// thread.
///
/// Subclass contract: compute_gain reads only settings, never throws and may run on the worker and the
/// processing thread at once, so shape settings are atomics written before start_recomputation; the
/// constructor sets its shape defaults and then calls recompute_gain_table itself (a constructed filter
/// holds a complete table and runs no rebuild); the destructor of every class that implements
/// compute_gain calls stop_recomputation first, as a running rebuild still calls it.
class GainFilter : public TypedBaseFilter<double>
{
public:
  /// table_size in [1, 2^31), table_resolution ≥ 1 (entries per unit of u), else std::out_of_range.
  /// The table starts all 0, not computed. Starts the worker; if the system gives no thread, the filter
  /// works all the same but stays on the direct curve from its first shape change on.
  GainFilter(int channels, uint64_t table_size, uint64_t table_resolution);
  ~GainFilter() override;

  void compute_block(int64_t size) override;

  /// Fills the whole table on the calling thread; the body of the rebuild. A direct call is allowed
  /// only while no rebuild runs (is_recomputing() false) and no block is being computed.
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
  /// Steps of the extension below the first entry; step j serves normalised levels from
  /// get_below_level(j) up to the next step's (the last up to 1 / resolution).
  uint64_t get_below_size() const { return below_size; }
  double get_below_level(uint64_t j) const;

  /// True from a shape change until the table matches the current settings (for good once the worker
  /// is stopped or was never started).
  bool is_recomputing() const { return recompute_state.load() != Idle; }
  /// Waits until the table matches the current settings; at once when there is no worker to wait for.
  /// Same thread or lock as the setters, never the audio thread.
  void wait_for_recomputation();
  /// Stops the worker, abandoning a running rebuild after its current entry; blocks use the direct curve
  /// from then on. Idempotent. Not on the audio thread.
  void stop_recomputation();
  /// stop_recomputation for every gain filter of the program: for a plug-in module that is unloaded
  /// while the host still holds instances of it, so that no thread runs the module's code afterwards.
  static void stop_all_recomputations();

protected:
  /// Called by every shape setter after storing its value: one atomic update, and on a start one
  /// semaphore post to the worker. Without a worker, blocks stay on the direct curve, which is always
  /// current.
  void start_recomputation();

  double threshold = 1.0;
  double threshold_reciprocal = 1.0;
  std::atomic<double> ratio{1.0};
  const uint64_t table_size;
  const uint64_t table_resolution;
  // The extension's steps follow the table's entries in gain_table, so one rebuild fills both.
  const uint64_t below_size;
  // Top bits (sign, exponent, first 5 mantissa bits) of u · resolution at the extension's first step.
  const uint64_t below_base;
  std::vector<double> gain_table;

private:
  struct Worker;
  // The program's live workers, for stop_all_recomputations.
  static Worker* registry;
  static void* run_worker(void* worker);
  void stop_worker_locked();

  // Rebuild protocol. One state word holds the flags `recomputing` (Running), `restart_requested`
  // (RestartRequested, only ever set together with Running) and Stopping:
  // - a setter, under the owner's lock, changes Idle to Running and wakes the worker, or adds
  //   RestartRequested to a running state, in one compare-exchange, so a rebuild cannot go idle
  //   between the test and the set;
  // - the rebuild clears RestartRequested whenever it sees it and starts over at entry 0, and ends only
  //   by exchanging exactly Running for Idle, so a request that arrives after its last check makes
  //   that exchange fail and sends it round again: no request is lost;
  // - the rebuild's last table write happens before its exchange to Idle, which a block reads at its
  //   start, so a block that sees Idle reads a finished table. Shape values are written before the
  //   setter's exchange and read after the rebuild sees it, so they need no ordering of their own;
  // - Stopping, once set, stays: the rebuild abandons the table, the state never returns to Idle and
  //   no setter wakes the worker again.
  enum : int
  {
    Idle = 0,
    Running = 1,
    RestartRequested = 2,
    Stopping = 4,
  };
  std::atomic<int> recompute_state{Idle};
  std::unique_ptr<Worker> worker;
};

} // namespace Brelt
