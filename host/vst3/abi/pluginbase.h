// IPluginBase: the initialise/terminate pair shared by components and controllers.
#pragma once

#include "host/vst3/abi/base.h"

namespace vst3 {

class IPluginBase : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

  // [main thread] Called once after creation; `context` should offer IHostApplication.
  // Anything but kResultOk makes the host release the object without terminate.
  virtual tresult initialize(FUnknown* context) = 0;
  // [main thread] Drop every host interface held.
  virtual tresult terminate() = 0;

 protected:
  ~IPluginBase() = default;
};

}  // namespace vst3
