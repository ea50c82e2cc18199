// The module's C entry points: the plug-in descriptor and its callbacks, each an exception barrier over
// IPlugLV2.
#include <memory>
#include <string_view>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include "dsp/dynamic/GainFilter.h"
#include "host/lv2/InlineDisplay.h"
#include "host/lv2/Lv2Description.h"
#include "plugin/Tamsor.h"

namespace {

Tamsor* Plug(LV2_Handle h) { return static_cast<Tamsor*>(h); }

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  try {
    auto plug = std::make_unique<Tamsor>();
    if (plug->Instantiate(rate, features)) return plug.release();
  } catch (...) {
  }
  return nullptr;
}

void ConnectPort(LV2_Handle h, uint32_t port, void* data) { Plug(h)->ConnectPort(port, data); }

void Activate(LV2_Handle h) {
  try {
    Plug(h)->Activate();
  } catch (...) {
  }
}

void Run(LV2_Handle h, uint32_t frames) { Plug(h)->Run(frames); }

void Cleanup(LV2_Handle h) { delete Plug(h); }

LV2_State_Status Save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*) {
  try {
    return Plug(h)->Save(store, handle);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_State_Status Restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const*) {
  try {
    return Plug(h)->Restore(retrieve, handle);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_Inline_Display_Image_Surface* RenderInline(LV2_Handle h, uint32_t width, uint32_t maxHeight) {
  try {
    return Plug(h)->RenderInline(width, maxHeight);
  } catch (...) {
    return nullptr;
  }
}

const void* ExtensionData(const char* uri) {
  static const LV2_State_Interface state{Save, Restore};
  static const LV2_Inline_Display_Interface inlineDisplay{RenderInline};
  const std::string_view u(uri);
  if (u == LV2_STATE__interface) return &state;
  if (u == lv2desc::kInlineDisplayInterface) return &inlineDisplay;
  return nullptr;
}

// LV2 has no exit entry point, so the unload itself (the last dlclose, or the process's exit) stops the
// gain-table workers of every instance, also of instances the host never cleaned up: their code is unmapped
// right afterwards, and no thread may still be running it.
__attribute__((destructor)) void StopWorkersOnUnload() { Brelt::GainFilter::stop_all_recomputations(); }

const LV2_Descriptor kDescriptor{lv2desc::kPluginUri, Instantiate, ConnectPort, Activate, Run,
                                 nullptr,             Cleanup,     ExtensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
