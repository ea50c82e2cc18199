#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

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
#ifdef _WIN32
// A DLL carries its own operator new, which calls the C runtime's malloc: the program's replacement does not
// reach it. The heap functions each loaded module (but the program and the system's own) imports are redirected
// through counting ones instead, the first time the counter is armed after the module was loaded.
void* (*real_malloc)(size_t) = std::malloc;
void* (*real_calloc)(size_t, size_t) = std::calloc;
void* (*real_realloc)(void*, size_t) = std::realloc;
void (*real_free)(void*) = std::free;

// Null where the program's operator new would throw: the module's own operator new throws then.
bool fail_this_one(size_t size)
{
  const std::size_t limit = sizeLimit.load(std::memory_order_relaxed);
  return (limit && size > limit) ||
         (armed && news.fetch_add(1, std::memory_order_relaxed) == failure.load(std::memory_order_relaxed));
}
void* counting_malloc(size_t n)
{
  count();
  return fail_this_one(n) ? nullptr : real_malloc(n);
}
void* counting_calloc(size_t n, size_t size)
{
  count();
  return fail_this_one(n * size) ? nullptr : real_calloc(n, size);
}
void* counting_realloc(void* p, size_t n)
{
  count();
  return fail_this_one(n) ? nullptr : real_realloc(p, n);
}
void counting_free(void* p)
{
  if(p)
  {
    count();
  }
  real_free(p);
}

void redirect_imports(HMODULE module)
{
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if(!dir.VirtualAddress)
  {
    return;
  }
  for(auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d)
  {
    if(!d->OriginalFirstThunk)
    {
      continue;
    }
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for(; names->u1.AddressOfData; ++names, ++slots)
    {
      if(IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
      {
        continue;
      }
      const char* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
      void* to = std::strcmp(name, "malloc") == 0    ? reinterpret_cast<void*>(counting_malloc)
                 : std::strcmp(name, "calloc") == 0  ? reinterpret_cast<void*>(counting_calloc)
                 : std::strcmp(name, "realloc") == 0 ? reinterpret_cast<void*>(counting_realloc)
                 : std::strcmp(name, "free") == 0    ? reinterpret_cast<void*>(counting_free)
                                                     : nullptr;
      if(!to || slots->u1.Function == reinterpret_cast<ULONG_PTR>(to))
      {
        continue;
      }
      DWORD old = 0;
      if(VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
      {
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(to);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      }
    }
  }
}

void redirect_loaded_modules()
{
  wchar_t system[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryW(system, MAX_PATH);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  if(snapshot == INVALID_HANDLE_VALUE)
  {
    return;
  }
  MODULEENTRY32W e{};
  e.dwSize = sizeof e;
  for(BOOL more = Module32FirstW(snapshot, &e); more; more = Module32NextW(snapshot, &e))
  {
    if(e.hModule == GetModuleHandleW(nullptr) || (n && _wcsnicmp(e.szExePath, system, n) == 0))
    {
      continue;
    }
    redirect_imports(e.hModule);
  }
  CloseHandle(snapshot);
}
#endif
} // namespace

void allocation_counter::arm()
{
  arm_failure(-1);
}

void allocation_counter::arm_failure(long n)
{
#ifdef _WIN32
  redirect_loaded_modules();
#endif
  allocations = 0;
  news = 0;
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
