/*
 * Implements the Windows lock over a critical section built in place inside the object's own
 * bytes, so that construction must come before the first lock and no thread may hold the section
 * at destruction.
 */
#include <windows.h>

#include "plugin/PluginLock.h"

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(unsigned char[40]) && alignof(CRITICAL_SECTION) <= 8,
              "room for a critical section");

namespace {
CRITICAL_SECTION* Section(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }
}  // namespace

IPluginLock::IPluginLock() { InitializeCriticalSection(Section(mSection)); }
IPluginLock::~IPluginLock() { DeleteCriticalSection(Section(mSection)); }
void IPluginLock::lock() { EnterCriticalSection(Section(mSection)); }
void IPluginLock::unlock() { LeaveCriticalSection(Section(mSection)); }
bool IPluginLock::try_lock() { return TryEnterCriticalSection(Section(mSection)) != 0; }
