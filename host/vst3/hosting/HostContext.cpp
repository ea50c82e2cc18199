/*
 * Gives a plug-in the host's name and keeps a log of the edit and restart notifications it sends
 * back. Each notification becomes one EditEvent appended under a mutex, and nothing is acted on
 * here, so a restart request is only logged.
 */
#include "host/vst3/hosting/HostContext.h"

#include "host/vst3/Utf16.h"

namespace vst3host {

HostApplication::HostApplication(std::string name) : name_(std::move(name)) {}

vst3::tresult HostApplication::getName(char16_t name[128]) {
  if (!name) return vst3::kInvalidArgument;
  vst3::toUtf16(name_.c_str(), name, 128);
  return vst3::kResultOk;
}

vst3::tresult HostApplication::createInstance(char*, char*, void** obj) {
  // Nulled even on refusal, so a caller that ignores the result finds no stale pointer.
  if (obj) *obj = nullptr;
  return vst3::kResultFalse;
}

vst3::tresult ComponentHandler::beginEdit(vst3::ParamID id) {
  record({EditEvent::kBegin, id, 0.0, 0});
  return vst3::kResultOk;
}

vst3::tresult ComponentHandler::performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized) {
  record({EditEvent::kPerform, id, valueNormalized, 0});
  return vst3::kResultOk;
}

vst3::tresult ComponentHandler::endEdit(vst3::ParamID id) {
  record({EditEvent::kEnd, id, 0.0, 0});
  return vst3::kResultOk;
}

vst3::tresult ComponentHandler::restartComponent(int32_t flags) {
  record({EditEvent::kRestart, 0, 0.0, flags});
  return vst3::kResultOk;
}

std::vector<EditEvent> ComponentHandler::events() const {
  // The copy is made under the lock, so the caller can walk it while further edits arrive.
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void ComponentHandler::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

void ComponentHandler::record(const EditEvent& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(e);
}

}  // namespace vst3host
