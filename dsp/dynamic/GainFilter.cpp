#include "GainFilter.h"

#include "GainLookup.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace Brelt
{

// The worker sleeps on a semaphore because posting one is what the audio thread may do: no lock, no
// allocation, at most a wake-up system call.
struct GainFilter::Worker
{
  GainFilter* owner = nullptr;
  pthread_t thread{};
  sem_t wake{};
  // Written under both mutexes below, so either one makes it safe to read.
  bool alive = false;
  // Links of `registry`.
  Worker* previous = nullptr;
  Worker* next = nullptr;
  // Tells wait_for_recomputation that a rebuild ended or the worker is gone.
  std::mutex idle_mutex;
  std::condition_variable idle;
};

GainFilter::Worker* GainFilter::registry = nullptr;

namespace
{
// Serialises starting and stopping workers and guards the list of live ones. Constant-initialised and
// never destroyed, so unloading the module runs no code for it.
std::mutex registry_mutex;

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

constexpr double below_floor = 1e-12;

bool has_avx2()
{
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}
const bool avx2 = has_avx2();

// Octaves of u · resolution from 1 down to the first power of two whose level is at most below_floor.
uint64_t below_octaves(uint64_t table_resolution)
{
  const double octaves = std::ceil(std::log2(1 / (below_floor * static_cast<double>(table_resolution))));
  return octaves > 0 ? static_cast<uint64_t>(octaves) : 0;
}

uint64_t bits_of(double v)
{
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}
} // namespace

GainFilter::GainFilter(int channels, uint64_t table_size_, uint64_t table_resolution_)
  : TypedBaseFilter<double>(channels, channels)
  , table_size(checked_table_size(table_size_, table_resolution_))
  , table_resolution(table_resolution_)
  , below_size(below_octaves(table_resolution_) << (52 - below_shift))
  , below_base((bits_of(1.0) >> below_shift) - below_size)
  , gain_table(table_size_ + below_size, 0.0)
  , worker(std::make_unique<Worker>())
{
  worker->owner = this;
  sem_init(&worker->wake, 0, 0);
  std::lock_guard<std::mutex> lock(registry_mutex);
  if(pthread_create(&worker->thread, nullptr, &GainFilter::run_worker, worker.get()) == 0)
  {
    pthread_setname_np(worker->thread, "gain-table");
    worker->alive = true;
    worker->next = registry;
    if(registry)
    {
      registry->previous = worker.get();
    }
    registry = worker.get();
  }
}

GainFilter::~GainFilter()
{
  stop_recomputation();
  sem_destroy(&worker->wake);
}

void* GainFilter::run_worker(void* arg)
{
  Worker& self = *static_cast<Worker*>(arg);
  // A batch thread never preempts the thread that wakes it: otherwise a woken rebuild can take the core
  // of an audio thread that runs without real-time priority for a whole rebuild (over 1 ms was seen).
  // Leaving a real-time policy inherited from the creating thread is always allowed.
  const sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
  for(;;)
  {
    while(sem_wait(&self.wake) != 0)
    {
      // interrupted by a signal
    }
    const int state = self.owner->recompute_state.load();
    if(state & Stopping)
    {
      return nullptr;
    }
    if(state != Idle)
    {
      self.owner->recompute_gain_table();
    }
    {
      std::lock_guard<std::mutex> lock(self.idle_mutex);
    }
    self.idle.notify_all();
  }
}

void GainFilter::stop_recomputation()
{
  std::lock_guard<std::mutex> lock(registry_mutex);
  stop_worker_locked();
}

void GainFilter::stop_all_recomputations()
{
  std::lock_guard<std::mutex> lock(registry_mutex);
  while(registry)
  {
    registry->owner->stop_worker_locked();
  }
}

void GainFilter::stop_worker_locked()
{
  Worker& w = *worker;
  if(!w.alive)
  {
    return;
  }
  recompute_state.fetch_or(Stopping);
  sem_post(&w.wake);
  pthread_join(w.thread, nullptr);
  (w.previous ? w.previous->next : registry) = w.next;
  if(w.next)
  {
    w.next->previous = w.previous;
  }
  w.previous = w.next = nullptr;
  {
    std::lock_guard<std::mutex> idle_lock(w.idle_mutex);
    w.alive = false;
  }
  w.idle.notify_all();
}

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
  Worker& w = *worker;
  std::unique_lock<std::mutex> lock(w.idle_mutex);
  w.idle.wait(lock, [&] { return recompute_state.load() == Idle || !w.alive; });
}

void GainFilter::start_recomputation()
{
  int state = recompute_state.load();
  while(!recompute_state.compare_exchange_weak(state, state == Idle ? Running : state | RestartRequested))
  {
  }
  if(state == Idle)
  {
    // Never Idle again once stopping, so a stopped or missing worker is never posted to.
    sem_post(&worker->wake);
  }
}

double GainFilter::get_below_level(uint64_t j) const
{
  const uint64_t bits = (below_base + j) << below_shift;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v / static_cast<double>(table_resolution);
}

void GainFilter::recompute_gain_table()
{
  const double resolution = static_cast<double>(table_resolution);
  const auto entries = static_cast<int64_t>(table_size);
  const auto size = static_cast<int64_t>(table_size + below_size);
  double* table = gain_table.data();
  int state = Running;
  do
  {
    for(int32_t i = 0; i < size; ++i)
    {
      const int seen = recompute_state.load();
      if(seen & (RestartRequested | Stopping))
      {
        if(seen & Stopping)
        {
          return;
        }
        recompute_state.fetch_and(~RestartRequested);
        i = 0;
      }
      table[i] = compute_gain(i < entries ? i / resolution : get_below_level(static_cast<uint64_t>(i - entries)));
    }
    state = Running;
    // Fails on a request that came after the last check (go round again), on Stopping (abandon), or
    // on Idle when called directly rather than on the worker (done).
  } while(!recompute_state.compare_exchange_strong(state, Idle) && state != Idle && !(state & Stopping));
}

void GainFilter::compute_block(int64_t size)
{
  const double scale = threshold_reciprocal;
  const double resolution = static_cast<double>(table_resolution);
  const auto entries = static_cast<double>(table_size);
  const uint64_t base = below_base;
  const uint64_t below = below_size;
  if(recompute_state.load() != Idle)
  {
    // The level of the entry the table would give, so that a block sounds the same whether or not the
    // rebuild has finished: the curve itself differs from the table by up to a whole entry, which far
    // below the threshold is several dB (and all of entry 0 is the curve at 0).
    const double last_level = static_cast<double>(table_size - 1) / resolution;
    for(int c = 0; c < nb_input_ports; ++c)
    {
      const double* x = inputs[c];
      double* y = outputs[c];
      for(int64_t k = 0; k < size; ++k)
      {
        const double v = (scale * x[k]) * resolution;
        const uint64_t step = (bits_of(v) >> below_shift) - base;
        const double level = !(v > -1.0 && v < entries) ? last_level
                             : static_cast<int32_t>(v) != 0 ? static_cast<int32_t>(v) / resolution
                             : step < below ? get_below_level(step)
                                            : 0.0;
        y[k] = compute_gain(level);
      }
    }
    return;
  }
  const double* __restrict table = gain_table.data();
  // Below the first entry (truncation 0), the step from the top bits of v: a negative v, a v below the
  // extension and 0 itself wrap past its end and keep entry 0.
  const auto first_below = static_cast<uint32_t>(table_size);
#if defined(__SSE2__)
  // Truncation gives 0x80000000 for NaN and anything outside int32, and a level at or below -1 a
  // negative index; as unsigned, all of them lie past the last entry, which is what they get. So
  // does every level at or above the table's end: the same as checking the range, without a branch.
  const auto last = static_cast<uint32_t>(table_size - 1);
  const GainLookup lookup{table, scale, resolution, last, static_cast<uint32_t>(base), static_cast<uint32_t>(below),
                          first_below};
  const bool wide = avx2 && table_size + below_size < (uint64_t{1} << 31);
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    for(int64_t k = wide ? gain_lookup_avx2(lookup, x, y, size) : 0; k < size; ++k)
    {
      const __m128d v = _mm_set_sd((scale * x[k]) * resolution);
      const auto i = static_cast<uint32_t>(_mm_cvttsd_si32(v));
      const uint64_t step = (static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_castpd_si128(v))) >> below_shift) - base;
      const uint32_t low = step < below ? first_below + static_cast<uint32_t>(step) : 0;
      y[k] = table[i == 0 ? low : i < last ? i : last];
    }
  }
#else
  const double last = table[table_size - 1];
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    for(int64_t k = 0; k < size; ++k)
    {
      const double v = (scale * x[k]) * resolution;
      const uint64_t step = (bits_of(v) >> below_shift) - base;
      const uint32_t low = step < below ? first_below + static_cast<uint32_t>(step) : 0;
      // Same as truncating v and checking the index, without converting values outside int32.
      const int32_t i = v > -1.0 && v < entries ? static_cast<int32_t>(v) : -1;
      y[k] = i < 0 ? last : table[i == 0 ? low : static_cast<uint32_t>(i)];
    }
  }
#endif
}

} // namespace Brelt
