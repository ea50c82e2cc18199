#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include <dsp/core/TypedBaseFilter.h>

#include "GainLookup.h"

namespace Brelt
{

/// The settings a curve depends on, ratio first; a subclass appends its own. Bitwise equal shapes of one
/// curve class give equal curves.
struct GainShape
{
  static constexpr int capacity = 8;
  std::array<double, capacity> values{};
  int count = 0;
  /// Bitwise.
  bool operator==(const GainShape& other) const;
};

/// A curve sampled for one shape. Immutable once built and shared, reference-counted, by every gain filter
/// of the program whose curve class, shape and table layout match; the last filter that drops it frees it,
/// never on a thread that computes blocks (the program keeps the two tables taken last a little longer).
/// Everything computed from the shape belongs in `entries`, so entries past the table's size are shared
/// with it.
struct GainTable
{
  struct Key
  {
    const std::type_info* curve = nullptr;
    uint64_t size = 0;
    uint64_t resolution = 0;
    GainShape shape;
    bool operator==(const Key& other) const;
  };
  /// `count` entries in pages of the table's own, untouched until written, so that a table given up part-way
  /// or released goes back to the system at once; std::bad_alloc when there is no room.
  GainTable(const Key& key, size_t count);
  ~GainTable();
  GainTable(const GainTable&) = delete;
  GainTable& operator=(const GainTable&) = delete;

  const double* data() const { return entries; }
  double* data() { return entries; }
  size_t size() const { return count; }

  const Key key;

private:
  size_t count;
  double* entries;
};


/// Abstract gain computer: input port c carries a level (a power), output port c its linear gain.
///
/// The level is divided by the threshold, so the normalised level u = 1 is the threshold, and the
/// subclass's curve compute_gain(u) is sampled into a table of `table_size` entries, entry i being
/// compute_gain(i / resolution). A block looks up entry floor(u · resolution) without interpolation;
/// levels at or above table_size / resolution, at or below -1 / resolution and NaN get the last entry,
/// levels in (-1 / resolution, 0] entry 0. Levels in (0, 1 / resolution), which would all fall on entry 0,
/// get a logarithmic extension instead: 32 steps per octave (0.094 dB of power) down to 10^-12 (120 dB
/// below the threshold), each step the curve at its lower edge; below that, entry 0 again. The extension
/// is found from the bits of u · resolution, so the lookup stays branch-free, and its steps follow the
/// entries in the shared table. A threshold change acts on the next block and costs nothing.
///
/// Tables are computed once per shape and shared (GainTable): a filter whose shape another filter already
/// has takes that table instead of computing its own.
///
/// A change of a curve-shape setting stores the value and has the filter's worker, a thread that lives as
/// long as the filter and sleeps between rebuilds, find or compute the table; nothing waits for it. A block
/// that starts before the table is there evaluates the curve at the level of the entry the lookup would
/// pick, so its output equals, bit for bit, that of the finished table. Under continuous automation (a
/// shape change that arrives after a block while the previous one is still being built) blocks instead read
/// the last table built, so that they cost what they cost on a steady shape, and the worker finishes each
/// table it starts, pauses seven times as long as it took while changes keep coming (every table it
/// publishes is new to the reading core's caches), and then takes the latest shape: the curve follows the
/// automation a few rebuilds behind. Once the table of the current shape is in, output is the same under
/// either rule. Settings and blocks must not overlap each other (the owner's lock); only the worker runs
/// concurrently with them. The setters may run on the audio thread: starting a rebuild neither allocates
/// nor locks nor creates a thread, and no block frees a table.
///
/// Subclass contract: compute_gain(u, shape) reads only its arguments, never throws and may run on the
/// worker and the processing thread at once; every setting it depends on is in current_shape(), stored in
/// an atomic before start_recomputation. The constructor sets its shape defaults and then calls
/// recompute_gain_table itself (a constructed filter holds a complete table and runs no rebuild); the
/// destructor of every class that implements compute_gain calls stop_recomputation first, as a running
/// rebuild still calls it.
class GainFilter : public TypedBaseFilter<double>
{
public:
  /// table_size in [1, 2^31), table_resolution ≥ 1 (entries per unit of u), else std::out_of_range.
  /// There is no table until the subclass's constructor computes it; blocks before that evaluate the
  /// curve. Starts the worker; if the system gives no thread, the filter works all the same but stays
  /// on the direct curve from its first shape change on.
  GainFilter(int channels, uint64_t table_size, uint64_t table_resolution);
  ~GainFilter() override;

  void compute_block(int64_t size) override;
  /// Two independent gain filters in one loop, each channel's lookup its own; a filter whose table is not
  /// current computes its curve alone.
  static void compute_pair(BaseFilter& first, BaseFilter& second, int64_t size);

  /// Finds or computes the table of the current shape on the calling thread. A direct call is allowed
  /// only while no rebuild runs (is_recomputing() false) and no block is being computed.
  virtual void recompute_gain_table();
  /// The curve at normalised level u ≥ 0 (u = 0 included) for a shape of this class.
  virtual double compute_gain(double u, const GainShape& shape) const = 0;
  /// The curve under the current settings.
  double compute_gain(double u) const { return compute_gain(u, current_shape()); }
  /// The current curve-shape settings: ratio; subclasses append theirs.
  virtual GainShape current_shape() const;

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
  /// The table blocks read when they read one (null before the first); for tests of the sharing. Same
  /// thread as the setters.
  const GainTable* get_table() const { return published.load(); }

  /// True from a shape change until the table matches the current settings (for good once the worker
  /// is stopped or was never started).
  bool is_recomputing() const { return recompute_state.load() != Idle; }
  /// Waits until the table matches the current settings; at once when there is no worker to wait for.
  /// Same thread or lock as the setters, never the audio thread.
  void wait_for_recomputation();
  /// Stops the worker, abandoning a running rebuild within 256 entries; blocks use the direct curve
  /// from then on. Idempotent. Not on the audio thread.
  void stop_recomputation();
  /// stop_recomputation for every gain filter of the program: for a plug-in module that is unloaded
  /// while the host still holds instances of it, so that no thread runs the module's code afterwards.
  static void stop_all_recomputations();

protected:
  /// Called by every shape setter after storing its value, with `unchanged` when the value stored is bitwise
  /// the one before: one atomic update, and on a start one semaphore post to the worker; nothing when the
  /// table is current and the value was the same. Without a worker, blocks stay on the direct curve, which
  /// is always current.
  void start_recomputation(bool unchanged = false);
  static bool same_bits(double a, double b);

  double threshold = 1.0;
  double threshold_reciprocal = 1.0;
  std::atomic<double> ratio{1.0};
  const uint64_t table_size;
  const uint64_t table_resolution;
  // The extension's steps follow the table's entries in the shared table, so one rebuild fills both.
  const uint64_t below_size;
  // Top bits (sign, exponent, first 5 mantissa bits) of u · resolution at the extension's first step.
  const uint64_t below_base;

private:
  friend void compute_detector_chain(BaseFilter* const* filters, int64_t size);
  struct Worker;
  // The program's live workers, for stop_all_recomputations.
  static Worker* registry;
  static void* run_worker(void* worker);
  void stop_worker_locked();
  // The worker's side: tables until one matches the settings, or the worker stops.
  void rebuild();
  // The shared table of the current shape, from the program's tables or computed here; null when
  // `abandon` says so first.
  template <class Abandon>
  std::shared_ptr<const GainTable> find_or_compute(const GainShape& shape, Abandon abandon);
  // Makes `table` the one blocks read; the one it replaces is released once no block can hold it.
  void publish(std::shared_ptr<const GainTable> table, bool blocks_may_read);
  // A block's start: the table it reads, announced as held, or null when it evaluates the curve.
  const double* block_table();
  // What a lookup in `table` needs (GainLookup.h).
  GainLookup lookup_of(const double* table) const
  {
    return {table,
            threshold_reciprocal,
            static_cast<double>(table_resolution),
            static_cast<uint32_t>(table_size - 1),
            static_cast<uint32_t>(below_base),
            static_cast<uint32_t>(below_size),
            static_cast<uint32_t>(table_size)};
  }
  // The normalised level that entry `entry` of a table holds the curve at.
  double entry_level(uint64_t entry) const;
  void look_up(const double* table, int64_t size);
  void compute_curve(int64_t size);
  // A block from what block_table answered.
  void compute_from(const double* table, int64_t size);
  // Releases replaced tables that no block holds; true when some are still held.
  bool release_retired();

  // Rebuild protocol. One state word holds the flags `recomputing` (Running), `restart_requested`
  // (RestartRequested, only ever set together with Running) and Stopping:
  // - a setter, under the owner's lock, changes Idle to Running and wakes the worker, or adds
  //   RestartRequested to a running state, in one compare-exchange, so a rebuild cannot go idle
  //   between the test and the set; a setter that finds RestartRequested still set after a fence
  //   leaves it (the rebuild has not read the shape since it was set, and will read this change);
  // - the rebuild clears RestartRequested and fences before it reads the shape, and ends only by
  //   exchanging exactly Running for Idle, so a request that arrives after its reading makes that exchange fail
  //   and sends it round again: no request is lost;
  // - the rebuild publishes its table before its exchange to Idle, which a block reads at its start,
  //   so a block that sees Idle reads the table of the current shape;
  // - Stopping, once set, stays: the rebuild abandons the table, the state never returns to Idle and
  //   no setter wakes the worker again.
  enum : int
  {
    Idle = 0,
    Running = 1,
    RestartRequested = 2,
    Stopping = 4,
  };
  // What the worker reads while it builds, which setters and blocks write only when the state changes: under
  // automation the line is written about once a rebuild, not with every change and block.
  alignas(64) std::atomic<int> recompute_state{Idle};
  // Set by a setter under continuous automation, cleared by the first block that finds the table current;
  // read by the worker, which then finishes what it builds instead of starting over.
  std::atomic<bool> following{false};
  // What blocks read, and what the block that reads it holds (null when it reads no table): a block
  // announces its table before reading, and checks that it is still the one published, so the worker,
  // which publishes before it looks, never releases a table a block may still read.
  std::atomic<const GainTable*> published{nullptr};
  // The worker waits out a pause under automation; a burst of changes cuts it short, or the next one.
  std::atomic<bool> pausing{false};
  std::atomic<bool> pause_cut{false};
  // Written with every block, on a line of its own.
  alignas(64) std::atomic<const GainTable*> in_use{nullptr};
  // Under the owner's lock: a block ran since the last shape change.
  bool block_since_change = false;
  // The references behind `published` and the tables it replaced; the worker's and the direct calls'.
  alignas(64) std::mutex tables_mutex;
  std::shared_ptr<const GainTable> held;
  std::vector<std::shared_ptr<const GainTable>> retired;
  // The table of the constructor's shape, for the filter's whole life: every filter of its class starts on
  // it, and a session's instances all leave it at once for their settings, so without this each new one
  // would compute it again.
  std::shared_ptr<const GainTable> initial;
  std::unique_ptr<Worker> worker;
};

} // namespace Brelt
