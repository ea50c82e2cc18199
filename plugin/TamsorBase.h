#pragma once

// The plug-in class stays free of host ABIs: each binary compiles it with exactly one base, chosen
// by its build target (see plugin/CMakeLists.txt), so two layouts of the class never meet. Each
// module build defines its format (TAMSOR_VST3, TAMSOR_LV2); tests and tools use the plain base.
#if defined(TAMSOR_VST3) + defined(TAMSOR_LV2) + defined(TAMSOR_PLAIN_BASE) != 1
#error "Build the plug-in class with exactly one base: TAMSOR_VST3, TAMSOR_LV2 or TAMSOR_PLAIN_BASE"
#endif
#if defined(TAMSOR_VST3)
#include "host/vst3/IPlugVST3.h"
using TamsorBase = IPlugVST3;
#elif defined(TAMSOR_LV2)
#include "host/lv2/IPlugLV2.h"
using TamsorBase = IPlugLV2;
#else
#include "plugin/IPlugBase.h"
using TamsorBase = IPlugBase;
#endif
