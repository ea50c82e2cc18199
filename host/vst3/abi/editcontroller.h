// IEditController (the parameter side of a plug-in), its extension IEditController2, and the host's
// IComponentHandler that receives edits.
#pragma once

#include <cstddef>

#include "host/vst3/abi/bstream.h"
#include "host/vst3/abi/parameterchanges.h"
#include "host/vst3/abi/pluginbase.h"
#include "host/vst3/abi/plugview.h"

namespace vst3 {

// ParameterInfo::flags
constexpr int32_t kParamNoFlags = 0;
constexpr int32_t kParamCanAutomate = 0x1;
constexpr int32_t kParamIsReadOnly = 0x2;
constexpr int32_t kParamIsWrapAround = 0x4;
constexpr int32_t kParamIsList = 0x8;
constexpr int32_t kParamIsHidden = 0x10;
constexpr int32_t kParamIsProgramChange = 0x8000;
constexpr int32_t kParamIsBypass = 0x10000;  // at most one parameter

struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32_t stepCount;  // 0 continuous, 1 toggle, n: n + 1 discrete values
  ParamValue defaultNormalizedValue;
  int32_t unitId;
  int32_t flags;
};
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8, "ParameterInfo layout");
static_assert(offsetof(ParameterInfo, stepCount) == 772 && offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
                  offsetof(ParameterInfo, flags) == 788,
              "ParameterInfo layout");

// restartComponent flags
constexpr int32_t kReloadComponent = 0x1;
constexpr int32_t kIoChanged = 0x2;
constexpr int32_t kParamValuesChanged = 0x4;
constexpr int32_t kLatencyChanged = 0x8;
constexpr int32_t kParamTitlesChanged = 0x10;

using KnobMode = int32_t;
constexpr KnobMode kCircularMode = 0;
constexpr KnobMode kRelativeCircularMode = 1;
constexpr KnobMode kLinearMode = 2;

// The plug-in calls every method on the host's main thread.
class IComponentHandler : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

  // [main thread] An edit gesture: beginEdit, any number of performEdit, endEdit.
  virtual tresult beginEdit(ParamID id) = 0;
  virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  // [main thread]
  virtual tresult restartComponent(int32_t flags) = 0;

 protected:
  ~IComponentHandler() = default;
};

class IComponentHandler2 : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);

  // [main thread]
  virtual tresult setDirty(TBool state) = 0;
  virtual tresult requestOpenEditor(FIDString name) = 0;
  virtual tresult startGroupEdit() = 0;
  virtual tresult finishGroupEdit() = 0;

 protected:
  ~IComponentHandler2() = default;
};

// Every call comes on the host's main thread. The state pair has its own names so that one object can
// implement it next to IComponent's getState/setState, whose slots have the same signature.
class IEditController : public IPluginBase {
 public:
  static constexpr Uid iid = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

  // [main thread] The component's state, for a separate controller.
  virtual tresult setComponentState(IBStream* state) = 0;
  // [main thread] Slots named setState / getState in the published interface.
  virtual tresult setControllerState(IBStream* state) = 0;
  virtual tresult getControllerState(IBStream* state) = 0;
  // [main thread]
  virtual int32_t getParameterCount() = 0;
  virtual tresult getParameterInfo(int32_t paramIndex, ParameterInfo& info) = 0;
  virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, char16_t string[128]) = 0;
  virtual tresult getParamValueByString(ParamID id, char16_t* string, ParamValue& valueNormalized) = 0;
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  // [main thread] Never echoed back through IComponentHandler.
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  // [main thread, initialised]
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  // [main thread] The view carries one reference, owned by the caller; null for unknown names.
  virtual IPlugView* createView(FIDString name) = 0;

 protected:
  ~IEditController() = default;
};

class IEditController2 : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);

  // [main thread]
  virtual tresult setKnobMode(KnobMode mode) = 0;
  virtual tresult openHelp(TBool onlyCheck) = 0;
  virtual tresult openAboutBox(TBool onlyCheck) = 0;

 protected:
  ~IEditController2() = default;
};

}  // namespace vst3
