// The module's class factory and the identity of its one class.
#pragma once

#include <atomic>

#include "host/vst3/abi/factory.h"
#include "host/vst3/abi/runloop.h"
#include "host/vst3/hosting/Ptr.h"

namespace tamsor_vst3 {

constexpr const char* kClassName = "Tamsor";
constexpr const char* kClassVersion = "2.0.0";
constexpr const char* kSdkVersion = "VST 3.6.0";
constexpr const char* kSubCategories = "Fx|Dynamics";
constexpr const char* kFactoryVendor = "Tamsor";
constexpr const char* kFactoryUrl = "";
constexpr const char* kFactoryEmail = "";
constexpr uint32_t kManufacturerCode = 0x51766F74;  // 'Qvot'
constexpr uint32_t kPluginCode = 0x69647279;        // 'idry'
// Text form F2AEE70D00DE4F4E51766F7469647279 on every platform; bytes in the platform's order.
constexpr vst3::Uid kClassId = vst3::makeUid(0xF2AEE70D, 0x00DE4F4E, kManufacturerCode, kPluginCode);

// Factory for the one class. All calls on the host's main thread.
class PluginFactory final : public vst3::IPluginFactory3 {
 public:
  // The module's one factory: created on first use with one reference for the caller, later calls add a
  // reference to the same one; once its last reference goes, the next call builds a new one.
  static vst3::IPluginFactory* Get();

  vst3::tresult queryInterface(const char* iid16, void** obj) override;
  uint32_t addRef() override;
  uint32_t release() override;

  vst3::tresult getFactoryInfo(vst3::PFactoryInfo* info) override;
  int32_t countClasses() override { return 1; }
  vst3::tresult getClassInfo(int32_t index, vst3::PClassInfo* info) override;
  // Constructs one plug-in under the process-wide creation lock, queries iid16 on it and gives up the creation
  // reference. Another cid, or an interface the object lacks: null and kNoInterface.
  vst3::tresult createInstance(vst3::FIDString cid, vst3::FIDString iid16, void** obj) override;
  vst3::tresult getClassInfo2(int32_t index, vst3::PClassInfo2* info) override;
  vst3::tresult getClassInfoUnicode(int32_t index, vst3::PClassInfoW* info) override;
  // Keeps the context's Linux::IRunLoop, if it offers one, for editors whose frame offers none; a null context
  // forgets it. kResultTrue (kNotImplemented in a Windows build).
  vst3::tresult setHostContext(vst3::FUnknown* context) override;

  // [main thread] The run loop of the module's factory's host context, or empty.
  static vst3host::Ptr<vst3::IRunLoop> HostRunLoop();

 private:
  PluginFactory() = default;
  ~PluginFactory();
  std::atomic<uint32_t> mRefCount{1};
  vst3host::Ptr<vst3::IRunLoop> mRunLoop;  // guarded by the factory lock
};

}  // namespace tamsor_vst3
