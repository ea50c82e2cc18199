// Base of the kit's host-side objects. They are plain C++ objects owned by the host program (stack or member):
// the reference count starts at 1 for the owner and is tracked so tests can check that a plug-in gives back every
// reference it took, but reaching 0 never deletes. The owner keeps the object alive while the plug-in may use it.
#pragma once

#include <atomic>

#include "host/vst3/abi/base.h"

namespace vst3host {

template <class I>
class HostObject : public I {
 public:
  HostObject() = default;
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;
  virtual ~HostObject() = default;

  vst3::tresult queryInterface(const char* iid16, void** obj) override {
    if (!obj) return vst3::kInvalidArgument;
    if (vst3::sameUid(iid16, vst3::FUnknown::iid) || vst3::sameUid(iid16, I::iid)) {
      addRef();
      *obj = static_cast<I*>(this);
      return vst3::kResultOk;
    }
    *obj = nullptr;
    return vst3::kNoInterface;
  }
  uint32_t addRef() override { return ++refs_; }
  uint32_t release() override { return --refs_; }

  // 1 when only the owner holds it.
  uint32_t refCount() const { return refs_; }

 private:
  std::atomic<uint32_t> refs_{1};
};

}  // namespace vst3host
