// IConnectionPoint links a separate component and controller; a single-component plug-in refuses it.
#pragma once

#include "host/vst3/abi/base.h"

namespace vst3 {

class IMessage;  // not declared: only its id is needed
constexpr Uid kIMessageIid = makeUid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
constexpr Uid kIAttributeListIid = makeUid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);

class IConnectionPoint : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);

  // [main thread]
  virtual tresult connect(IConnectionPoint* other) = 0;
  virtual tresult disconnect(IConnectionPoint* other) = 0;
  virtual tresult notify(IMessage* message) = 0;

 protected:
  ~IConnectionPoint() = default;
};

}  // namespace vst3
