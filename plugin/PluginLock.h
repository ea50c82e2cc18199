#pragma once

#ifdef _WIN32
#include <cstdint>
#else
#include <mutex>
#endif

// The plug-in's recursive lock: a critical section on Windows, a recursive mutex elsewhere. Either one
// is a standard lockable, e.g. for std::lock_guard<IPluginLock>.
#ifdef _WIN32
class IPluginLock {
 public:
  IPluginLock();
  ~IPluginLock();
  IPluginLock(const IPluginLock&) = delete;
  IPluginLock& operator=(const IPluginLock&) = delete;

  void lock();
  void unlock();
  bool try_lock();

 private:
  // A CRITICAL_SECTION, kept opaque so that this header needs no windows.h.
  alignas(8) unsigned char mSection[40];
};
#else
using IPluginLock = std::recursive_mutex;
#endif
