/*
 * Turns a path into a loaded plug-in library and lists the classes its factory offers. Loading
 * resolves a bundle directory to the library inside it, opens that, looks up the three entry
 * points, runs ModuleEntry and only then asks for the factory. Each failure undoes just the steps
 * that had succeeded, and the destructor undoes them all in reverse. The factory's code lives in
 * the library, so no reference to it may be released after dlclose.
 */
#include "host/vst3/hosting/Module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "host/vst3/Utf16.h"

namespace vst3host {

namespace {

bool isDirectory(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Builds the path from the bundle's own name and the machine name of uname, without checking that
// the library exists; load() does that. On an x86_64 machine "/p/Gain.vst3/" becomes
// "/p/Gain.vst3/Contents/x86_64-linux/Gain.so".
std::string bundleLibraryPath(const std::string& bundle) {
  std::string dir = bundle;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!endsWith(dir, ".vst3") || !isDirectory(dir)) return {};
  const size_t slash = dir.find_last_of('/');
  const std::string stem = dir.substr(slash == std::string::npos ? 0 : slash + 1);
  struct utsname u {};
  if (uname(&u) != 0) return {};
  // The 5 characters cut from the stem are ".vst3", whose presence was checked above.
  return dir + "/Contents/" + u.machine + "-linux/" + stem.substr(0, stem.size() - 5) + ".so";
}

std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
  using EntryFn = bool (*)(void*);
  using ExitFn = bool (*)();
  using FactoryFn = vst3::IPluginFactory* (*)();

  std::string lib = path;
  if (isDirectory(path)) {
    lib = bundleLibraryPath(path);
    if (lib.empty()) {
      error = path + ": a directory that is not a .vst3 bundle";
      return nullptr;
    }
    if (!isFile(lib)) {
      error = path + ": bundle has no library " + lib;
      return nullptr;
    }
  } else if (!isFile(path)) {
    error = path + ": no such bundle or file";
    return nullptr;
  }

  // RTLD_NOW makes unresolved functions fail here, with a message, instead of at their first call;
  // RTLD_LOCAL keeps the plug-in's symbols from resolving references in libraries loaded later.
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = lib + ": cannot be loaded: " + (why ? why : "unknown reason");
    return nullptr;
  }
  const auto entry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"));
  const auto exit = reinterpret_cast<ExitFn>(dlsym(handle, "ModuleExit"));
  const auto getFactory = reinterpret_cast<FactoryFn>(dlsym(handle, "GetPluginFactory"));
  // Names the first absent symbol in this order, for the error text; null means all three were
  // found.
  const char* missing = !entry ? "ModuleEntry" : !exit ? "ModuleExit" : !getFactory ? "GetPluginFactory" : nullptr;
  if (missing) {
    dlclose(handle);
    error = lib + ": not a VST 3 module (no " + missing + ")";
    return nullptr;
  }
  // A module that refuses entry is closed without calling ModuleExit, which pairs only with a
  // successful ModuleEntry.
  if (!entry(handle)) {
    dlclose(handle);
    error = lib + ": ModuleEntry refused";
    return nullptr;
  }
  vst3::IPluginFactory* factory = getFactory();
  if (!factory) {
    // ModuleEntry has succeeded by now, so ModuleExit must run before the library is closed.
    exit();
    dlclose(handle);
    error = lib + ": GetPluginFactory returned null";
    return nullptr;
  }
  std::unique_ptr<Module> m(new Module);
  m->handle_ = handle;
  m->libraryPath_ = lib;
  // Takes over the reference GetPluginFactory returned, with no addRef; the destructor's reset()
  // gives it back.
  m->factory_ = Ptr<vst3::IPluginFactory>::adopt(factory);
  return m;
}

Module::~Module() {
  // Must come first: release() runs code of the library, which the lines below shut down and
  // unmap.
  factory_.reset();
  if (auto exit = reinterpret_cast<bool (*)()>(dlsym(handle_, "ModuleExit"))) exit();
  dlclose(handle_);
}

// Asks for the richer PClassInfo2 class by class and falls back to PClassInfo for an index where
// that fails; flags, subcategories, vendor and versions then keep their empty defaults.
std::vector<ClassEntry> Module::classes() const {
  std::vector<ClassEntry> out;
  const auto f2 = queryPtr<vst3::IPluginFactory2>(factory_);
  const int32_t n = factory_->countClasses();
  for (int32_t i = 0; i < n; ++i) {
    ClassEntry e;
    vst3::PClassInfo2 info2{};
    if (f2 && f2->getClassInfo2(i, &info2) == vst3::kResultOk) {
      std::memcpy(e.cid.bytes, info2.cid, 16);
      e.cardinality = info2.cardinality;
      // strnlen bounds the copy to the array, so a field filled to its last character without a
      // terminator is not read past its end.
      e.category.assign(info2.category, strnlen(info2.category, sizeof info2.category));
      e.name.assign(info2.name, strnlen(info2.name, sizeof info2.name));
      e.classFlags = info2.classFlags;
      e.subCategories.assign(info2.subCategories, strnlen(info2.subCategories, sizeof info2.subCategories));
      e.vendor.assign(info2.vendor, strnlen(info2.vendor, sizeof info2.vendor));
      e.version.assign(info2.version, strnlen(info2.version, sizeof info2.version));
      e.sdkVersion.assign(info2.sdkVersion, strnlen(info2.sdkVersion, sizeof info2.sdkVersion));
    } else {
      vst3::PClassInfo info{};
      // A class with no readable info is left out, so a position in the result need not equal the
      // factory's class index.
      if (factory_->getClassInfo(i, &info) != vst3::kResultOk) continue;
      std::memcpy(e.cid.bytes, info.cid, 16);
      e.cardinality = info.cardinality;
      e.category.assign(info.category, strnlen(info.category, sizeof info.category));
      e.name.assign(info.name, strnlen(info.name, sizeof info.name));
    }
    out.push_back(e);
  }
  return out;
}

}  // namespace vst3host
