#pragma once

// The plug-in class stays free of host ABIs: each module build defines its format (TAMSOR_VST3,
// TAMSOR_LV2) and gets that host layer as the base; everything else (tests, tools) uses the plain base.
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
