#include "GainFilter.h"

#include "GainLookup.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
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

// The program's tables by key: weak references, so a table lives exactly as long as some filter holds it,
// and a mark for a key being computed, which other filters wait for instead of computing it again.
struct TableCache
{
  struct Entry
  {
    GainTable::Key key;
    std::weak_ptr<const GainTable> table;
    bool computing = false;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Entry> entries;
  // The tables taken last, kept even when no filter holds them: every instance of a plug-in passes through
  // its first preset's shape before its own settings arrive, and would otherwise compute that table anew.
  static constexpr size_t recent_count = 2;
  std::vector<std::shared_ptr<const GainTable>> recent;
  // Live gain filters: with the last one, the kept tables and the cache's own storage go.
  long filters = 0;

  void taken(const std::shared_ptr<const GainTable>& table)
  {
    const auto found = std::find(recent.begin(), recent.end(), table);
    if(found != recent.end())
    {
      recent.erase(found);
    }
    else if(recent.size() == recent_count)
    {
      recent.pop_back();
    }
    recent.insert(recent.begin(), table);
  }
};

// Never destroyed, for the same reason as registry_mutex, and in the module's own storage: once the last
// filter is gone it holds nothing on the heap, so a module unloaded then leaves nothing behind.
TableCache& table_cache()
{
  alignas(TableCache) static unsigned char storage[sizeof(TableCache)];
  static TableCache* cache = new(storage) TableCache;
  return *cache;
}

constexpr double below_floor = 1e-12;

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

// Entries computed between two looks at the rebuild state: a look on every one keeps the state's cache line
// shared with the worker's core, and every setter and block then waits for it.
constexpr int64_t entries_per_check = 256;

// Under automation the worker pauses this many times as long as its last table took, at most the longest
// pause.
constexpr int automation_pause = 7;
constexpr std::chrono::milliseconds longest_pause{50};
} // namespace

GainTable::GainTable(const Key& key_, size_t count_) : key(key_), count(count_)
{
#ifdef _WIN32
  void* pages = VirtualAlloc(nullptr, std::max<size_t>(count, 1) * sizeof(double), MEM_COMMIT | MEM_RESERVE,
                             PAGE_READWRITE);
  if(!pages)
#else
  void* pages = mmap(nullptr, std::max<size_t>(count, 1) * sizeof(double), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if(pages == MAP_FAILED)
#endif
  {
    throw std::bad_alloc();
  }
  entries = static_cast<double*>(pages);
}

GainTable::~GainTable()
{
#ifdef _WIN32
  VirtualFree(entries, 0, MEM_RELEASE);
#else
  munmap(entries, std::max<size_t>(count, 1) * sizeof(double));
#endif
}

bool GainShape::operator==(const GainShape& other) const
{
  return count == other.count && std::memcmp(values.data(), other.values.data(), sizeof(double) * count) == 0;
}

bool GainTable::Key::operator==(const Key& other) const
{
  return curve == other.curve && size == other.size && resolution == other.resolution && shape == other.shape;
}

namespace
{
// The table of `key` from the program's tables, or computed here by `fill` (false: given up) and offered
// to every other filter; null when `abandon` says so or `fill` gives up.
template <class Fill, class Abandon>
std::shared_ptr<const GainTable> acquire_table(const GainTable::Key& key, size_t entries, Fill fill, Abandon abandon)
{
  TableCache& cache = table_cache();
  std::unique_lock<std::mutex> lock(cache.mutex);
  auto find = [&](bool computing) {
    return std::find_if(cache.entries.begin(), cache.entries.end(),
                        [&](const TableCache::Entry& e) { return e.computing == computing && e.key == key; });
  };
  for(;;)
  {
    cache.entries.erase(std::remove_if(cache.entries.begin(), cache.entries.end(),
                                       [](const TableCache::Entry& e) { return !e.computing && e.table.expired(); }),
                        cache.entries.end());
    const auto ready = find(false);
    if(ready != cache.entries.end())
    {
      if(auto table = ready->table.lock())
      {
        cache.taken(table);
        return table;
      }
    }
    if(find(true) == cache.entries.end())
    {
      break;
    }
    if(abandon())
    {
      return nullptr;
    }
    // Timed, as the reason to give up (a newer shape) comes without a notification.
    cache.changed.wait_for(lock, std::chrono::milliseconds(1));
  }
  if(abandon())
  {
    return nullptr;
  }
  cache.entries.push_back({key, {}, true});
  lock.unlock();
  std::shared_ptr<GainTable> table;
  bool done = false;
  try
  {
    table = std::make_shared<GainTable>(key, entries);
    done = fill(*table);
  }
  catch(...)
  {
    lock.lock();
    cache.entries.erase(find(true));
    lock.unlock();
    cache.changed.notify_all();
    throw;
  }
  lock.lock();
  const auto mine = find(true);
  if(done)
  {
    mine->table = table;
    mine->computing = false;
    cache.taken(table);
  }
  else
  {
    cache.entries.erase(mine);
  }
  lock.unlock();
  cache.changed.notify_all();
  if(!done)
  {
    return nullptr;
  }
  return table;
}
} // namespace

GainFilter::GainFilter(int channels, uint64_t table_size_, uint64_t table_resolution_)
  : TypedBaseFilter<double>(channels, channels)
  , table_size(checked_table_size(table_size_, table_resolution_))
  , table_resolution(table_resolution_)
  , below_size(below_octaves(table_resolution_) << (52 - below_shift))
  , below_base((bits_of(1.0) >> below_shift) - below_size)
  , worker(std::make_unique<Worker>())
{
  {
    TableCache& cache = table_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    ++cache.filters;
  }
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
  std::vector<std::shared_ptr<const GainTable>> kept;
  std::vector<TableCache::Entry> entries;
  {
    TableCache& cache = table_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if(--cache.filters == 0)
    {
      kept.swap(cache.recent);
      entries.swap(cache.entries);
    }
  }
}

void* GainFilter::run_worker(void* arg)
{
  Worker& self = *static_cast<Worker*>(arg);
  // A batch thread never preempts the thread that wakes it: otherwise a woken rebuild can take the core
  // of an audio thread that runs without real-time priority for a whole rebuild (over 1 ms was seen).
  // Leaving a real-time policy inherited from the creating thread is always allowed.
#ifdef SCHED_BATCH
  const sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
#elif defined(_WIN32)
  // Windows has no batch policy; below normal priority gives the same way to an audio thread of normal priority.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif

  for(;;)
  {
    // A pause may have taken the post that stopping makes.
    if(self.owner->recompute_state.load() & Stopping)
    {
      return nullptr;
    }
    int woken = 0;
    if(self.owner->release_retired())
    {
      // A block still reads a replaced table: look again soon, whether or not anything else happens.
      timespec deadline{};
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_nsec += 10'000'000;
      if(deadline.tv_nsec >= 1'000'000'000)
      {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
      }
      woken = sem_timedwait(&self.wake, &deadline);
    }
    else
    {
      woken = sem_wait(&self.wake);
    }
    if(woken != 0)
    {
      continue; // a signal or the deadline
    }
    const int state = self.owner->recompute_state.load();
    if(state & Stopping)
    {
      return nullptr;
    }
    if(state != Idle)
    {
      self.owner->rebuild();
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
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    while(registry)
    {
      registry->owner->stop_worker_locked();
    }
  }
  // The module is about to go, perhaps with instances left that will never be destroyed: the cache lets go
  // of what it holds on the heap, so that nothing of it is left unreachable. Filters alive keep their tables;
  // a shape computed right now stays marked for its computer.
  std::vector<std::shared_ptr<const GainTable>> kept;
  std::vector<TableCache::Entry> entries;
  TableCache& cache = table_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  kept.swap(cache.recent);
  cache.entries.erase(std::remove_if(cache.entries.begin(), cache.entries.end(),
                                     [](const TableCache::Entry& e) { return !e.computing; }),
                      cache.entries.end());
  if(cache.entries.empty())
  {
    entries.swap(cache.entries);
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
  table_cache().changed.notify_all();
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

GainShape GainFilter::current_shape() const
{
  GainShape shape;
  shape.values[0] = ratio.load(std::memory_order_relaxed);
  shape.count = 1;
  return shape;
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
  const bool unchanged = same_bits(ratio.load(std::memory_order_relaxed), ratio_);
  ratio.store(ratio_, std::memory_order_relaxed);
  start_recomputation(unchanged);
}

void GainFilter::wait_for_recomputation()
{
  Worker& w = *worker;
  std::unique_lock<std::mutex> lock(w.idle_mutex);
  w.idle.wait(lock, [&] {
    const int state = recompute_state.load();
    return state == Idle || (state & Stopping) || !w.alive;
  });
}

bool GainFilter::same_bits(double a, double b)
{
  return bits_of(a) == bits_of(b);
}

void GainFilter::start_recomputation(bool unchanged)
{
  int state = recompute_state.load();
  // A host that sends a setting with every block mostly sends the value it sent before; idle, the table
  // is that of the current shape.
  const GainTable* table = published.load();
  if(state == Idle && table && (unchanged || table->key.shape == current_shape()))
  {
    return;
  }
  // A change after a block, while the table of the one before is still due: automation.
  if(state != Idle && block_since_change && !following.load(std::memory_order_relaxed))
  {
    following.store(true, std::memory_order_relaxed);
  }
  if(state != Idle && !block_since_change && following.load(std::memory_order_relaxed))
  {
    // Changes without a block between, while automation is followed: a state or a preset, whose table
    // should not wait out a pause. One post at most per pause, as the worker clears `pausing` when it ends.
    if(!pause_cut.load())
    {
      pause_cut.store(true);
    }
    if(pausing.load() && pausing.exchange(false))
    {
      sem_post(&worker->wake);
    }
  }
  block_since_change = false;
  if(state != Idle)
  {
    // Under automation a request is mostly still pending from the change before. The fence orders the
    // setting stored before it ahead of this reading of the state, and the rebuild fences between its
    // clearing of the request and its reading of the shape, so a request seen here is one that rebuild
    // has yet to take, and it will see the setting: nothing to write to a line the worker keeps reading.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    state = recompute_state.load();
    if(state == (Running | RestartRequested))
    {
      return;
    }
  }
  while(!recompute_state.compare_exchange_weak(state, state == Idle ? Running : state | RestartRequested))
  {
  }
  if(state == Idle)
  {
    // Never Idle again once stopping, so a stopped or missing worker is never posted to.
    sem_post(&worker->wake);
  }
}

template <class Abandon>
std::shared_ptr<const GainTable> GainFilter::find_or_compute(const GainShape& shape, Abandon abandon)
{
  GainTable::Key key;
  key.curve = &typeid(*this);
  key.size = table_size;
  key.resolution = table_resolution;
  key.shape = shape;
  const uint64_t all = table_size + below_size;
  auto fill = [&](GainTable& table) {
    double* entries = table.data();
    for(uint64_t i = 0; i < all; ++i)
    {
      if(i % entries_per_check == 0 && abandon())
      {
        return false;
      }
      entries[i] = compute_gain(entry_level(i), shape);
    }
    return true;
  };
  return acquire_table(key, table_size + below_size, fill, abandon);
}

void GainFilter::recompute_gain_table()
{
  auto table = find_or_compute(current_shape(), [] { return false; });
  if(!initial)
  {
    initial = table;
  }
  publish(std::move(table), false);
}

void GainFilter::rebuild()
{
  int state = Running;
  do
  {
    // Cleared before the shape is read, so a change after the reading is never mistaken for included.
    recompute_state.fetch_and(~RestartRequested);
    // Pairs with the fence of a setter that leaves a pending request as it is.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const GainShape shape = current_shape();
    // A newer shape replaces the one being computed, except under automation, where each table is
    // finished so that blocks get tables at all.
    auto abandon = [this] {
      const int seen = recompute_state.load();
      return (seen & Stopping) != 0 || ((seen & RestartRequested) != 0 && !following.load(std::memory_order_relaxed));
    };
    const auto started = std::chrono::steady_clock::now();
    try
    {
      if(auto table = find_or_compute(shape, abandon))
      {
        publish(std::move(table), true);
      }
    }
    catch(const std::bad_alloc&)
    {
      // No room for a table: the direct curve, which is always current, for good.
      recompute_state.fetch_or(Stopping);
      return;
    }
    // Automation keeps the worker busy for as long as it lasts, and every table it publishes is new to the
    // caches of the thread that reads it: each line of it a block reaches comes from this core first. While a
    // change is pending, a pause of automation_pause times what the table took divides both. A gap in the
    // changes does not end it, as hosts send them a block apart, but a burst without a block between (a
    // state or a preset) does, as does stopping: the semaphore wakes it.
    const int seen = recompute_state.load();
    if((seen & RestartRequested) && !(seen & Stopping) && following.load(std::memory_order_relaxed))
    {
      pausing.store(true);
      if(!pause_cut.exchange(false))
      {
        const auto pause = std::min<std::chrono::steady_clock::duration>(
            automation_pause * (std::chrono::steady_clock::now() - started), longest_pause);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += static_cast<time_t>((deadline.tv_nsec + ns) / 1'000'000'000);
        deadline.tv_nsec = static_cast<long>((deadline.tv_nsec + ns) % 1'000'000'000);
        while(sem_timedwait(&worker->wake, &deadline) != 0 && errno == EINTR)
        {
        }
      }
      pausing.store(false);
    }
    state = Running;
    // Fails on a request that came after the reading of the shape (go round again) or on Stopping
    // (abandon).
  } while(!recompute_state.compare_exchange_strong(state, Idle) && !(state & Stopping));
}

void GainFilter::publish(std::shared_ptr<const GainTable> table, bool blocks_may_read)
{
  {
    std::lock_guard<std::mutex> lock(tables_mutex);
    if(table == held)
    {
      return;
    }
    published.store(table.get());
    if(held && blocks_may_read)
    {
      retired.push_back(std::move(held));
    }
    held = std::move(table);
  }
  release_retired();
}

bool GainFilter::release_retired()
{
  std::lock_guard<std::mutex> lock(tables_mutex);
  const GainTable* reading = in_use.load();
  retired.erase(std::remove_if(retired.begin(), retired.end(),
                               [&](const std::shared_ptr<const GainTable>& t) { return t.get() != reading; }),
                retired.end());
  return !retired.empty();
}

const double* GainFilter::block_table()
{
  const int state = recompute_state.load();
  if(state != Idle)
  {
    block_since_change = true;
  }
  else if(following.load(std::memory_order_relaxed))
  {
    following.store(false, std::memory_order_relaxed);
  }
  const GainTable* held_here = published.load();
  if(!held_here || (state != Idle && (!following.load(std::memory_order_relaxed) || (state & Stopping))))
  {
    in_use.store(nullptr);
    return nullptr;
  }
  // Announced by an earlier block (only blocks store it) and published since: that announcement came before
  // this load, which checked it, so the table is held without the fence of another store.
  if(in_use.load(std::memory_order_relaxed) == held_here)
  {
    return held_here->data();
  }
  for(;;)
  {
    in_use.store(held_here);
    const GainTable* again = published.load();
    if(again == held_here)
    {
      return held_here->data();
    }
    held_here = again;
  }
}

double GainFilter::get_below_level(uint64_t j) const
{
  const uint64_t bits = (below_base + j) << below_shift;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v / static_cast<double>(table_resolution);
}

double GainFilter::entry_level(uint64_t entry) const
{
  return entry < table_size ? static_cast<double>(entry) / static_cast<double>(table_resolution)
                            : get_below_level(entry - table_size);
}

void GainFilter::compute_curve(int64_t size)
{
  // The level of the entry the table would give, so that a block sounds the same whether or not the
  // rebuild has finished: the curve itself differs from the table by up to a whole entry, which far
  // below the threshold is several dB (and all of entry 0 is the curve at 0).
  const GainLookup lookup = lookup_of(nullptr);
  const auto entries = static_cast<double>(table_size);
  const GainShape shape = current_shape();
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* x = inputs[c];
    double* y = outputs[c];
    for(int64_t k = 0; k < size; ++k)
    {
      const double v = (lookup.scale * x[k]) * lookup.resolution;
      const uint32_t i = v > -1.0 && v < entries ? static_cast<uint32_t>(static_cast<int32_t>(v)) : lookup.last;
      y[k] = compute_gain(entry_level(lookup.index(i, v)), shape);
    }
  }
}

void GainFilter::look_up(const double* __restrict table, int64_t size)
{
  const GainLookup lookup = lookup_of(table);
  const double scale = lookup.scale;
  const double resolution = lookup.resolution;
#if defined(__SSE2__)
  // Truncation gives 0x80000000 for NaN and anything outside int32, and a level at or below -1 a
  // negative index; as unsigned, all of them lie past the last entry, which is what they get. So
  // does every level at or above the table's end: the same as checking the range, without a branch.
  const bool wide = avx2 && table_size + below_size < (uint64_t{1} << 31);
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    for(int64_t k = wide ? gain_lookup_avx2(lookup, x, y, size) : 0; k < size; ++k)
    {
      const double v = (scale * x[k]) * resolution;
      y[k] = table[lookup.index(static_cast<uint32_t>(_mm_cvttsd_si32(_mm_set_sd(v))), v)];
    }
  }
#else
  const auto entries = static_cast<double>(table_size);
  for(int c = 0; c < nb_input_ports; ++c)
  {
    const double* __restrict x = inputs[c];
    double* __restrict y = outputs[c];
    for(int64_t k = 0; k < size; ++k)
    {
      const double v = (scale * x[k]) * resolution;
      // Same as truncating v and checking the index, without converting values outside int32.
      const uint32_t i = v > -1.0 && v < entries ? static_cast<uint32_t>(static_cast<int32_t>(v)) : lookup.last;
      y[k] = table[lookup.index(i, v)];
    }
  }
#endif
}

void GainFilter::compute_from(const double* table, int64_t size)
{
  table ? look_up(table, size) : compute_curve(size);
}

void GainFilter::compute_block(int64_t size)
{
  compute_from(block_table(), size);
}

void GainFilter::compute_pair(BaseFilter& first, BaseFilter& second, int64_t size)
{
  auto& a = static_cast<GainFilter&>(first);
  auto& b = static_cast<GainFilter&>(second);
  const double* const table_a = a.block_table();
  const double* const table_b = b.block_table();
#if defined(__SSE2__)
  if(table_a && table_b && a.nb_input_ports == 1 && b.nb_input_ports == 1)
  {
    // Lane 0 is the first filter's channel, lane 1 the second's; each lane as look_up does it.
    const __m128d scale = _mm_set_pd(b.threshold_reciprocal, a.threshold_reciprocal);
    const __m128d resolution =
        _mm_set_pd(static_cast<double>(b.table_resolution), static_cast<double>(a.table_resolution));
    const GainLookup lookup_a = a.lookup_of(table_a), lookup_b = b.lookup_of(table_b);
    const double* __restrict xa = a.inputs[0];
    const double* __restrict xb = b.inputs[0];
    double* __restrict ya = a.outputs[0];
    double* __restrict yb = b.outputs[0];
    for(int64_t k = 0; k < size; ++k)
    {
      const __m128d v = _mm_mul_pd(_mm_mul_pd(scale, _mm_set_pd(xb[k], xa[k])), resolution);
      const __m128i i = _mm_cvttpd_epi32(v);
      const auto ia = static_cast<uint32_t>(_mm_cvtsi128_si32(i));
      const auto ib = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1)));
      ya[k] = table_a[lookup_a.index(ia, _mm_cvtsd_f64(v))];
      yb[k] = table_b[lookup_b.index(ib, _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)))];
    }
    return;
  }
#endif
  a.compute_from(table_a, size);
  b.compute_from(table_b, size);
}

} // namespace Brelt
