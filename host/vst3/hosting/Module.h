// Loading a VST 3 module the way a host of this platform does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/vst3/abi/factory.h"
#include "host/vst3/hosting/Ptr.h"

namespace vst3host {

// One class of a module's factory, from PClassInfo2 when offered, else PClassInfo.
struct ClassEntry {
  vst3::Uid cid;
  int32_t cardinality = 0;
  std::string category;
  std::string name;
  uint32_t classFlags = 0;
  std::string subCategories;
  std::string vendor;
  std::string version;
  std::string sdkVersion;
};

// A loaded module: dlopen'ed library, ModuleEntry called, factory held. Destruction releases the factory,
// calls ModuleExit and closes the library, in that order; every object created from the factory must be
// released before.
class Module {
 public:
  // `path` is a bundle directory `X.vst3` (the library is X.vst3/Contents/<machine>-linux/X.so) or a shared
  // object itself. Null with a one-line reason in `error` when it is not a loadable VST 3 module: missing or
  // malformed bundle, dlopen failure, missing ModuleEntry / ModuleExit / GetPluginFactory, ModuleEntry false,
  // null factory.
  static std::unique_ptr<Module> load(const std::string& path, std::string& error);

  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  vst3::IPluginFactory* factory() const { return factory_.get(); }
  const std::string& libraryPath() const { return libraryPath_; }
  // The dlopen handle, e.g. for dlsym checks.
  void* handle() const { return handle_; }

  std::vector<ClassEntry> classes() const;

  // createInstance for interface I; empty when refused.
  template <class I>
  Ptr<I> create(const vst3::Uid& cid) const {
    void* obj = nullptr;
    if (factory_->createInstance(cid.bytes, I::iid.bytes, &obj) != vst3::kResultOk || !obj) return {};
    return Ptr<I>::adopt(static_cast<I*>(obj));
  }

 private:
  Module() = default;
  void* handle_ = nullptr;
  std::string libraryPath_;
  Ptr<vst3::IPluginFactory> factory_;
};

// The library inside bundle `X.vst3` for this machine; empty when `bundle` does not name a directory X.vst3.
std::string bundleLibraryPath(const std::string& bundle);

}  // namespace vst3host
