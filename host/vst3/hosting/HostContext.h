// The host application context passed to initialize(), and a component handler that records edits.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/vst3/abi/editcontroller.h"
#include "host/vst3/abi/hostapplication.h"
#include "host/vst3/hosting/HostObject.h"

namespace vst3host {

class HostApplication final : public HostObject<vst3::IHostApplication> {
 public:
  explicit HostApplication(std::string name = "vst3host");

  vst3::tresult getName(char16_t name[128]) override;
  // Offers no host-side objects: *obj null, kResultFalse.
  vst3::tresult createInstance(char cid[16], char iid16[16], void** obj) override;

 private:
  std::string name_;
};

// One recorded notification from the plug-in.
struct EditEvent {
  enum Kind { kBegin, kPerform, kEnd, kRestart };
  Kind kind;
  vst3::ParamID id;        // 0 for kRestart
  vst3::ParamValue value;  // kPerform only
  int32_t flags;           // kRestart only
  bool operator==(const EditEvent& o) const {
    return kind == o.kind && id == o.id && value == o.value && flags == o.flags;
  }
};

// Records every call in order; safe to call from any thread. Answers kResultOk.
class ComponentHandler final : public HostObject<vst3::IComponentHandler> {
 public:
  vst3::tresult beginEdit(vst3::ParamID id) override;
  vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
  vst3::tresult endEdit(vst3::ParamID id) override;
  vst3::tresult restartComponent(int32_t flags) override;

  std::vector<EditEvent> events() const;
  void clear();

 private:
  void record(const EditEvent& e);
  mutable std::mutex mutex_;
  std::vector<EditEvent> events_;
};

}  // namespace vst3host
