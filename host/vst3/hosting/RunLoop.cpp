/*
 * Drives descriptor and timer callbacks from a single poll() loop on the calling thread.
 * Registration stores a handler with one added reference, and unregistering or destruction
 * releases it. Each pass sleeps until a descriptor is ready, a timer is due or the caller's end
 * time comes, then serves descriptors before timers. Callbacks may change both lists, so dispatch
 * works on copies and looks entries up again before each call.
 */
#include "host/vst3/hosting/RunLoop.h"

#include <poll.h>

#include <algorithm>

namespace vst3host {

using namespace vst3;

RunLoop::~RunLoop() {
  for (const Fd& f : fds_) f.handler->release();
  for (const Timer& t : timers_) t.handler->release();
}

tresult RunLoop::registerEventHandler(IEventHandler* handler, int fd) {
  // A descriptor can be registered once only, which lets runOnce() find its handler by descriptor
  // alone. One handler may still serve several descriptors.
  if (!handler || std::any_of(fds_.begin(), fds_.end(), [&](const Fd& f) { return f.fd == fd; }))
    return kInvalidArgument;
  handler->addRef();
  fds_.push_back({handler, fd});
  return kResultTrue;
}

// Removes the handler's earliest registration only; a handler registered for two descriptors needs
// two calls.
tresult RunLoop::unregisterEventHandler(IEventHandler* handler) {
  if (!handler) return kInvalidArgument;
  auto it = std::find_if(fds_.begin(), fds_.end(), [&](const Fd& f) { return f.handler == handler; });
  if (it == fds_.end()) return kResultFalse;
  // Erased before the release, which may destroy the handler, so the list never holds a dead
  // pointer.
  fds_.erase(it);
  handler->release();
  return kResultTrue;
}

tresult RunLoop::registerTimer(ITimerHandler* handler, uint64_t milliseconds) {
  if (!handler || milliseconds == 0) return kInvalidArgument;
  handler->addRef();
  const std::chrono::milliseconds period(milliseconds);
  // The first tick comes one full period after registration, not at once.
  timers_.push_back({handler, period, Clock::now() + period});
  return kResultTrue;
}

tresult RunLoop::unregisterTimer(ITimerHandler* handler) {
  if (!handler) return kInvalidArgument;
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == handler; });
  if (it == timers_.end()) return kResultFalse;
  timers_.erase(it);
  handler->release();
  return kResultTrue;
}

std::vector<uint64_t> RunLoop::timerPeriods() const {
  std::vector<uint64_t> periods;
  for (const Timer& t : timers_) periods.push_back(static_cast<uint64_t>(t.period.count()));
  return periods;
}

std::vector<IEventHandler*> RunLoop::eventHandlers() const {
  std::vector<IEventHandler*> out;
  for (const Fd& f : fds_) out.push_back(f.handler);
  return out;
}

std::vector<ITimerHandler*> RunLoop::timers() const {
  std::vector<ITimerHandler*> out;
  for (const Timer& t : timers_) out.push_back(t.handler);
  return out;
}

// With `ms` at 0 or below the loop body is not entered and nothing is dispatched.
void RunLoop::run(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) runOnce(end);
}

void RunLoop::runOnce(Clock::time_point end) {
  Clock::time_point wake = end;
  for (const Timer& t : timers_) wake = std::min(wake, t.due);
  std::vector<pollfd> polled;
  for (const Fd& f : fds_) polled.push_back({f.fd, POLLIN, 0});
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
  // A timer already overdue gives a negative wait, which poll() would take as "no timeout";
  // clamping to 0 makes it return at once.
  poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait, 0)));

  // A callback may unregister any handler, itself included: call only those still registered.
  for (const pollfd& p : polled) {
    // poll() reports POLLHUP and POLLERR even though only POLLIN was asked for; the handler is
    // called for them too, so it can notice a closed descriptor.
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    auto it = std::find_if(fds_.begin(), fds_.end(), [&](const Fd& f) { return f.fd == p.fd; });
    if (it != fds_.end()) it->handler->onFDIsSet(p.fd);
  }
  const auto now = Clock::now();
  std::vector<ITimerHandler*> due;
  for (Timer& t : timers_) {
    if (t.due > now) continue;
    due.push_back(t.handler);
    // Counted from now, not from the old due time, so missed ticks do not pile up: a 10 ms timer
    // due at 100 and seen at 135 fires once and is next due at 145.
    t.due = now + t.period;
  }
  // Called only after the loop over timers_ has ended, since onTimer() may add or remove timers
  // and invalidate its iterators.
  for (ITimerHandler* h : due) {
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == h; });
    if (it != timers_.end()) h->onTimer();
  }
}

tresult PlugFrame::queryInterface(const char* iid16, void** obj) {
  if (runLoop_ && obj && sameUid(iid16, IRunLoop::iid)) {
    // The caller receives a reference of its own. The frame itself holds none, so the run loop
    // must outlive it.
    runLoop_->addRef();
    *obj = runLoop_;
    return kResultOk;
  }
  return HostObject<IPlugFrame>::queryInterface(iid16, obj);
}

}  // namespace vst3host
