#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free; GCC flags the inlined pairing of new with free anyway.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
std::atomic<bool> armed{false};
std::atomic<long> allocations{0};

void count()
{
  if(armed.load(std::memory_order_relaxed))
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
  allocations = 0;
  armed = true;
}

long allocation_counter::disarm()
{
  armed = false;
  return allocations.load();
}

void* operator new(std::size_t size)
{
  count();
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
