// The host's run loop on Linux, through which an editor gets X events and timers on the main thread.
// Handlers are reference-counted objects answering their own id and FUnknown; the loop keeps a reference.
#pragma once

#include "host/vst3/abi/base.h"

namespace vst3 {

class IEventHandler : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

  // [main thread] fd is readable; drain everything pending without blocking.
  virtual void onFDIsSet(int fd) = 0;

 protected:
  ~IEventHandler() = default;
};

class ITimerHandler : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

  // [main thread]
  virtual void onTimer() = 0;

 protected:
  ~ITimerHandler() = default;
};

// Queried on the view's IPlugFrame or on the factory's host context.
class IRunLoop : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

  // [main thread]
  virtual tresult registerEventHandler(IEventHandler* handler, int fd) = 0;
  virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
  virtual tresult registerTimer(ITimerHandler* handler, uint64_t milliseconds) = 0;
  virtual tresult unregisterTimer(ITimerHandler* handler) = 0;

 protected:
  ~IRunLoop() = default;
};

}  // namespace vst3
