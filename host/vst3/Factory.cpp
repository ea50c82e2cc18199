/*
 * Lets a host find, describe and create the module's one plug-in class. The host gets the shared
 * factory from Get, reads the class records and then asks createInstance for an object. A global
 * pointer refers to the living factory without owning it: the reference count decides its
 * lifetime, and the destructor clears the pointer. One lock guards that pointer and the host's run
 * loop, and a separate one serialises construction.
 */
#include "host/vst3/Factory.h"

#include <mutex>

#include "host/vst3/Guard.h"
#include "host/vst3/Utf16.h"
#include "plugin/Tamsor.h"

using namespace vst3;

namespace tamsor_vst3 {

namespace {

std::mutex gFactoryLock;
PluginFactory* gFactory = nullptr;

// Serialises construction of instances; lives until the module unloads.
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

IAudioProcessor* CreateTamsor() {
  std::lock_guard<std::mutex> lock(CreationLock());
  return static_cast<IAudioProcessor*>(new Tamsor);
}

}  // namespace

IPluginFactory* PluginFactory::Get() {
  // A failed allocation is answered with null instead of an exception.
  return guarded<IPluginFactory*>(nullptr, [] {
    std::lock_guard<std::mutex> lock(gFactoryLock);
    if (gFactory)
      gFactory->addRef();
    else
      gFactory = new PluginFactory;
    return static_cast<IPluginFactory*>(gFactory);
  });
}

PluginFactory::~PluginFactory() {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  // Clears the pointer so that the next Get builds a new factory instead of using this one.
  if (gFactory == this) gFactory = nullptr;
}

tresult PluginFactory::queryInterface(const char* iid16, void** obj) {
  if (!obj) return kInvalidArgument;
  if (sameUid(iid16, FUnknown::iid) || sameUid(iid16, IPluginFactory::iid) || sameUid(iid16, IPluginFactory2::iid) ||
      sameUid(iid16, IPluginFactory3::iid)) {
    // The reference belongs to the caller, who gives it back with release.
    addRef();
    *obj = static_cast<IPluginFactory3*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32_t PluginFactory::addRef() { return ++mRefCount; }

uint32_t PluginFactory::release() {
  const uint32_t n = --mRefCount;
  if (n == 0) delete this;
  return n;
}

tresult PluginFactory::getFactoryInfo(PFactoryInfo* info) {
  if (!info) return kInvalidArgument;
  copyField(kFactoryVendor, info->vendor, sizeof info->vendor);
  copyField(kFactoryUrl, info->url, sizeof info->url);
  copyField(kFactoryEmail, info->email, sizeof info->email);
  info->flags = kFactoryUnicode;
  return kResultOk;
}

namespace {
// The two overloads choose plain copy or UTF-16 conversion by the field's character type and take
// its size from the array, so one template can fill both the narrow and the wide record.
template <size_t N>
void setText(const char* text, char (&field)[N]) {
  copyField(text, field, N);
}
template <size_t N>
void setText(const char* text, char16_t (&field)[N]) {
  toUtf16(text, field, N);
}

// The three class records share their fields; only the width of some texts differs.
template <class Info>
void describeClass(Info* info) {
  std::memcpy(info->cid, kClassId.bytes, 16);
  info->cardinality = kManyInstances;
  setText(kAudioEffectClass, info->category);
  setText(kClassName, info->name);
}

template <class Info>
void describeClassFully(Info* info) {
  describeClass(info);
  info->classFlags = kClassSimpleModeSupported;
  setText(kSubCategories, info->subCategories);
  setText("", info->vendor);
  setText(kClassVersion, info->version);
  setText(kSdkVersion, info->sdkVersion);
}
}  // namespace

tresult PluginFactory::getClassInfo(int32_t index, PClassInfo* info) {
  // countClasses reports one class, so 0 is the only valid index.
  if (index != 0 || !info) return kInvalidArgument;
  describeClass(info);
  return kResultOk;
}

tresult PluginFactory::getClassInfo2(int32_t index, PClassInfo2* info) {
  if (index != 0 || !info) return kInvalidArgument;
  describeClassFully(info);
  return kResultOk;
}

tresult PluginFactory::getClassInfoUnicode(int32_t index, PClassInfoW* info) {
  if (index != 0 || !info) return kInvalidArgument;
  describeClassFully(info);
  return kResultOk;
}

tresult PluginFactory::createInstance(FIDString cid, FIDString iid16, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  if (!sameUid(cid, kClassId)) return kNoInterface;
  return guarded([&] {
    IAudioProcessor* plug = CreateTamsor();
    const tresult r = plug->queryInterface(iid16, obj);
    // On success the query has added the caller's reference, and this drops the one from
    // construction. On failure that was the last one, so the object is deleted here.
    plug->release();
    return r;
  });
}

tresult PluginFactory::setHostContext(FUnknown* context) {
#if TAMSOR_VST3_WINDOWS_ABI
  (void)context;
  return kNotImplemented;
#else
  vst3host::Ptr<IRunLoop> runLoop = vst3host::queryPtr<IRunLoop>(context);
  std::lock_guard<std::mutex> lock(gFactoryLock);
  // The swap leaves the previous run loop in the local, which is destroyed after the lock is
  // released. The host's code is thus not called while the lock is held.
  std::swap(mRunLoop, runLoop);
  return kResultTrue;
#endif
}

vst3host::Ptr<IRunLoop> PluginFactory::HostRunLoop() {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  // Returns a reference of its own, so the run loop stays valid for the caller even if the factory
  // goes or its context changes.
  return gFactory ? gFactory->mRunLoop : vst3host::Ptr<IRunLoop>();
}

}  // namespace tamsor_vst3
