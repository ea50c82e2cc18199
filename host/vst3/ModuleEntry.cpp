// The module's exported entry points; everything else in the shared object is hidden (see exports.map).
// The module keeps no global state of its own to set up or tear down, so entry and exit only succeed.
#include "host/vst3/Factory.h"

#define TAMSOR_EXPORT extern "C" __attribute__((visibility("default")))

TAMSOR_EXPORT bool ModuleEntry(void*) { return true; }

TAMSOR_EXPORT bool ModuleExit() { return true; }

TAMSOR_EXPORT bool InitDll() { return true; }

TAMSOR_EXPORT bool ExitDll() { return true; }

TAMSOR_EXPORT vst3::IPluginFactory* GetPluginFactory() { return tamsor_vst3::PluginFactory::Get(); }
