// A run loop of the host's own for editors on Linux, and the frame that offers it, the way a host's UI thread
// runs: run() polls the registered descriptors, calls their handlers when readable and fires due timers, all
// on the calling thread. It answers as hosts do: kInvalidArgument for a null handler, a descriptor already
// registered or a 0 ms timer; kResultFalse when unregistering what is not registered; kResultTrue otherwise.
// It holds a reference to every registered handler and gives it back on unregistering (or at destruction).
#pragma once

#include <chrono>
#include <vector>

#include "host/vst3/abi/plugview.h"
#include "host/vst3/abi/runloop.h"
#include "host/vst3/hosting/HostObject.h"

namespace vst3host {

class RunLoop final : public HostObject<vst3::IRunLoop> {
 public:
  RunLoop() = default;
  ~RunLoop() override;

  vst3::tresult registerEventHandler(vst3::IEventHandler* handler, int fd) override;
  vst3::tresult unregisterEventHandler(vst3::IEventHandler* handler) override;
  vst3::tresult registerTimer(vst3::ITimerHandler* handler, uint64_t milliseconds) override;
  vst3::tresult unregisterTimer(vst3::ITimerHandler* handler) override;

  // Dispatches descriptors and timers for `ms` milliseconds.
  void run(int ms);
  // Dispatches until pred() holds (checked after every wake-up) or `timeoutMs` has passed; answers pred().
  template <class Pred>
  bool runUntil(Pred pred, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      if (Clock::now() >= end) return false;
      runOnce(end);
    }
    return true;
  }

  size_t eventHandlerCount() const { return fds_.size(); }
  size_t timerCount() const { return timers_.size(); }
  // The period of the registered timers, in registration order.
  std::vector<uint64_t> timerPeriods() const;
  // The registered handlers, in registration order (no reference added).
  std::vector<vst3::IEventHandler*> eventHandlers() const;
  std::vector<vst3::ITimerHandler*> timers() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Fd {
    vst3::IEventHandler* handler;
    int fd;
  };
  struct Timer {
    vst3::ITimerHandler* handler;
    std::chrono::milliseconds period;
    Clock::time_point due;
  };
  // Waits for at most until `end`, then dispatches what is ready once.
  void runOnce(Clock::time_point end);

  std::vector<Fd> fds_;
  std::vector<Timer> timers_;
};

// A frame that hands out a run loop on queryInterface (or none, for hosts without one); resizeView is refused.
class PlugFrame final : public HostObject<vst3::IPlugFrame> {
 public:
  explicit PlugFrame(vst3::IRunLoop* runLoop = nullptr) : runLoop_(runLoop) {}
  vst3::tresult queryInterface(const char* iid16, void** obj) override;
  vst3::tresult resizeView(vst3::IPlugView*, vst3::ViewRect*) override { return vst3::kResultFalse; }

 private:
  vst3::IRunLoop* runLoop_;
};

}  // namespace vst3host
