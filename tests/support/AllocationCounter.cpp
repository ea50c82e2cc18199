#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free; GCC flags the inlined pairing of new with free anyway.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
// Per thread: what must not allocate is the thread under test; a plug-in's background workers may.
thread_local bool armed = false;
std::atomic<long> allocations{0};
std::atomic<long> news{0};
std::atomic<long> failure{-1};
std::atomic<std::size_t> sizeLimit{0};

void count()
{
  if(armed)
  {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
}

void release(void* p)
{
  if(p)
  {
    count();
  }
  std::free(p);
}
} // namespace

void allocation_counter::arm()
{
  arm_failure(-1);
}

void allocation_counter::arm_failure(long n)
{
  allocations = 0;
  news = 0;
  // Set before armed, so no counted call meets an old index; the -1 from arm() matches no
  // allocation.
  failure = n;
  armed = true;
}

void allocation_counter::refuse_larger_than(std::size_t bytes)
{
  sizeLimit = bytes;
}

long allocation_counter::disarm()
{
  armed = false;
  return allocations.load();
}

void* operator new(std::size_t size)
{
  const std::size_t limit = sizeLimit.load(std::memory_order_relaxed);
  if(limit && size > limit)
  {
    throw std::bad_alloc();
  }
  count();
  if(armed &&
     news.fetch_add(1, std::memory_order_relaxed) == failure.load(std::memory_order_relaxed))
  {
    throw std::bad_alloc();
  }
  if(void* p = std::malloc(size ? size : 1))
  {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
  return operator new(size);
}
void operator delete(void* p) noexcept
{
  release(p);
}
void operator delete[](void* p) noexcept
{
  release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
  release(p);
}
