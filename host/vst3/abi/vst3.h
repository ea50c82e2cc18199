// Every declaration of the VST 3 binary interface used here.
#pragma once

#include "host/vst3/abi/audioprocessor.h"
#include "host/vst3/abi/base.h"
#include "host/vst3/abi/bstream.h"
#include "host/vst3/abi/component.h"
#include "host/vst3/abi/connection.h"
#include "host/vst3/abi/contextmenu.h"
#include "host/vst3/abi/editcontroller.h"
#include "host/vst3/abi/factory.h"
#include "host/vst3/abi/hostapplication.h"
#include "host/vst3/abi/parameterchanges.h"
#include "host/vst3/abi/plugview.h"
#include "host/vst3/abi/pluginbase.h"
#include "host/vst3/abi/runloop.h"
#include "host/vst3/abi/speakers.h"
#include "host/vst3/abi/units.h"
