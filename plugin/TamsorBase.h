#pragma once

// The plug-in class stays free of host ABIs: the module build defines TAMSOR_VST3 and gets the
// VST 3 base; everything else (tests, tools) uses the plain base.
#ifdef TAMSOR_VST3
#include "host/vst3/IPlugVST3.h"
using TamsorBase = IPlugVST3;
#else
#include "plugin/IPlugBase.h"
using TamsorBase = IPlugBase;
#endif
