// IComponent: the processing side of a plug-in, with its buses.
#pragma once

#include <cstddef>

#include "host/vst3/abi/bstream.h"
#include "host/vst3/abi/pluginbase.h"

namespace vst3 {

using MediaType = int32_t;
constexpr MediaType kAudio = 0;
constexpr MediaType kEvent = 1;

using BusDirection = int32_t;
constexpr BusDirection kInput = 0;
constexpr BusDirection kOutput = 1;

using BusType = int32_t;
constexpr BusType kMain = 0;  // main buses come before aux buses
constexpr BusType kAux = 1;

constexpr uint32_t kBusDefaultActive = 1;  // BusInfo::flags
constexpr uint32_t kBusIsControlVoltage = 2;

using IoMode = int32_t;
constexpr IoMode kIoSimple = 0;
constexpr IoMode kIoAdvanced = 1;
constexpr IoMode kIoOfflineProcessing = 2;

struct BusInfo {
  MediaType mediaType;
  BusDirection direction;
  int32_t channelCount;
  String128 name;
  BusType busType;
  uint32_t flags;
};

struct RoutingInfo {
  MediaType mediaType;
  int32_t busIndex;
  int32_t channel;  // -1: all channels
};

static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4, "BusInfo layout");
static_assert(offsetof(BusInfo, name) == 12 && offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272,
              "BusInfo layout");
static_assert(sizeof(RoutingInfo) == 12, "RoutingInfo layout");

class IComponent : public IPluginBase {
 public:
  static constexpr Uid iid = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

  // [main thread, created]
  virtual tresult getControllerClassId(char classId[16]) = 0;
  // [main thread, created]
  virtual tresult setIoMode(IoMode mode) = 0;
  // [main thread, initialised]
  virtual int32_t getBusCount(MediaType type, BusDirection dir) = 0;
  // [main thread, initialised]
  virtual tresult getBusInfo(MediaType type, BusDirection dir, int32_t index, BusInfo& bus) = 0;
  // [main thread, initialised]
  virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
  // [main thread, set up] Every bus is inactive until activated.
  virtual tresult activateBus(MediaType type, BusDirection dir, int32_t index, TBool state) = 0;
  // [main thread, set up]
  virtual tresult setActive(TBool state) = 0;
  // [main thread; processing thread when offline]
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;

 protected:
  ~IComponent() = default;
};

}  // namespace vst3
