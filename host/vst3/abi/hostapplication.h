// IHostApplication: what a host context passed to initialize() offers.
#pragma once

#include "host/vst3/abi/base.h"

namespace vst3 {

class IHostApplication : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

  // [main thread]
  virtual tresult getName(char16_t name[128]) = 0;
  // [main thread] Host-side objects (messages, attribute lists) for the plug-in.
  virtual tresult createInstance(char cid[16], char iid16[16], void** obj) = 0;

 protected:
  ~IHostApplication() = default;
};

}  // namespace vst3
