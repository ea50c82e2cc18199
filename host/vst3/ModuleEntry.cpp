// The module's exported entry points; everything else in the library is hidden (see exports.map, exports.def).
#include <mutex>

#include "dsp/dynamic/GainFilter.h"
#include "host/vst3/Factory.h"

#ifdef _WIN32
#include <windows.h>

#include "plugin/gui/IPngImage.h"
#define TAMSOR_EXPORT extern "C"
#else
#define TAMSOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// A host may enter once per load of the same shared object, so only the last exit counts. It stops the
// gain-table workers of every instance, also of instances the host never released: the host unmaps the
// code right afterwards, and no thread may still be running it.
std::mutex gEntryLock;
int gEntries = 0;

bool Enter() {
  std::lock_guard<std::mutex> lock(gEntryLock);
  ++gEntries;
  return true;
}

bool Exit() {
  std::lock_guard<std::mutex> lock(gEntryLock);
  if (gEntries > 0) --gEntries;
  if (gEntries == 0) Brelt::GainFilter::stop_all_recomputations();
  return true;
}

}  // namespace

#ifdef _WIN32
namespace {
HINSTANCE gModule = nullptr;
}  // namespace

// Records the module handle. The editor's images are reachable from here on, also for a host that never calls
// the optional InitDll.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = module;
    DisableThreadLibraryCalls(module);
    SetResourceModule(module);
  }
  return TRUE;
}

TAMSOR_EXPORT bool InitDll() {
  SetResourceModule(gModule);
  return Enter();
}
#else
TAMSOR_EXPORT bool ModuleEntry(void*) { return Enter(); }

TAMSOR_EXPORT bool ModuleExit() { return Exit(); }

TAMSOR_EXPORT bool InitDll() { return Enter(); }
#endif

TAMSOR_EXPORT bool ExitDll() { return Exit(); }

TAMSOR_EXPORT vst3::IPluginFactory* GetPluginFactory() { return tamsor_vst3::PluginFactory::Get(); }
