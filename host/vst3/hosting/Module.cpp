/*
 * Turns a path into a loaded plug-in module and lists the classes its factory offers. Loading
 * finds the library file, opens it, looks up its exported functions, runs the entry function and
 * only then asks for the factory. A failure on the way undoes the steps already taken and leaves a
 * reason in the error string. The destructor goes the opposite way, so the factory is let go while
 * the library's code is still mapped.
 */
#include "host/vst3/hosting/Module.h"

#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/utsname.h>
#endif

#include <cstring>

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

#ifdef _WIN32
// Windows modules: InitDll and ExitDll are optional there, GetPluginFactory is not.
const char* const kEntryName = "InitDll";
const char* const kExitName = "ExitDll";
const bool kEntryRequired = false;

// With length -1 the count includes the terminator: "abc" gives 4, and the final resize leaves 3
// characters. A failed conversion gives 0 and ends as an empty string.
std::wstring wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

void* openLibrary(const std::string& path, std::string& why) {
  HMODULE h = LoadLibraryW(wide(path).c_str());
  if (!h) why = "error " + std::to_string(GetLastError());
  return h;
}
void* symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
const char* const kEntryName = "ModuleEntry";
const char* const kExitName = "ModuleExit";
const bool kEntryRequired = true;

void* openLibrary(const std::string& path, std::string& why) {
  // RTLD_NOW makes an unresolved function fail here, where the reason can be reported, instead of
  // at its first call. RTLD_LOCAL keeps the plug-in's symbols from resolving references in
  // libraries loaded later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    why = e ? e : "unknown reason";
  }
  return h;
}
void* symbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

std::string bundleLibraryPath(const std::string& bundle) {
  // Trailing slashes go first, since they would defeat the suffix test and leave an empty stem:
  // "/p/Gain.vst3/" becomes "/p/Gain.vst3", with the stem "Gain.vst3".
  std::string dir = bundle;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!endsWith(dir, ".vst3") || !isDirectory(dir)) return {};
  const size_t slash = dir.find_last_of("/\\");
  const std::string stem = dir.substr(slash == std::string::npos ? 0 : slash + 1);
#ifdef _WIN32
  return dir + "/Contents/x86_64-win/" + stem;
#else
  struct utsname u {};
  if (uname(&u) != 0) return {};
  // The 5 is the length of ".vst3", which the suffix test above guarantees. On an x86_64 machine
  // "/p/Gain.vst3" gives "/p/Gain.vst3/Contents/x86_64-linux/Gain.so".
  return dir + "/Contents/" + u.machine + "-linux/" + stem.substr(0, stem.size() - 5) + ".so";
#endif
}

std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
  using EntryFn [[maybe_unused]] = bool (*)(void*);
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

  std::string why;
  void* handle = openLibrary(lib, why);
  if (!handle) {
    error = lib + ": cannot be loaded: " + why;
    return nullptr;
  }
  // Kept untyped because the entry function takes the library handle on Linux and no argument on
  // Windows.
  void* const entry = symbol(handle, kEntryName);
  const auto exit = reinterpret_cast<ExitFn>(symbol(handle, kExitName));
  const auto getFactory = reinterpret_cast<FactoryFn>(symbol(handle, "GetPluginFactory"));
  // Names the first required symbol that was not found, or null when all are there. Where the
  // entry is optional, only GetPluginFactory can be reported.
  const char* missing = kEntryRequired && !entry ? kEntryName
                        : kEntryRequired && !exit ? kExitName
                        : !getFactory            ? "GetPluginFactory"
                                                 : nullptr;
  if (missing) {
    closeLibrary(handle);
    error = lib + ": not a VST 3 module (no " + missing + ")";
    return nullptr;
  }
#ifdef _WIN32
  const bool entered = !entry || reinterpret_cast<bool (*)()>(entry)();
#else
  const bool entered = reinterpret_cast<EntryFn>(entry)(handle);
#endif
  // A module that refused entry is closed without calling its exit function.
  if (!entered) {
    closeLibrary(handle);
    error = lib + ": " + kEntryName + " refused";
    return nullptr;
  }
  vst3::IPluginFactory* factory = getFactory();
  if (!factory) {
    // Entry has succeeded by now, so the exit function must run before the library is closed.
    if (exit) exit();
    closeLibrary(handle);
    error = lib + ": GetPluginFactory returned null";
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique. From here on the destructor does
  // the cleanup.
  std::unique_ptr<Module> m(new Module);
  m->handle_ = handle;
  m->libraryPath_ = lib;
  m->factory_ = Ptr<vst3::IPluginFactory>::adopt(factory);
  return m;
}

Module::~Module() {
  // Reset by hand because members are destroyed after this body, when the library would already be
  // closed and releasing the factory would call unmapped code.
  factory_.reset();
  if (auto exit = reinterpret_cast<bool (*)()>(symbol(handle_, kExitName))) exit();
  closeLibrary(handle_);
}

std::vector<ClassEntry> Module::classes() const {
  std::vector<ClassEntry> out;
  const auto f2 = queryPtr<vst3::IPluginFactory2>(factory_);
  const int32_t n = factory_->countClasses();
  for (int32_t i = 0; i < n; ++i) {
    ClassEntry e;
    vst3::PClassInfo2 info2{};
    // The choice is made per class: when the extended query fails for one index, that class alone
    // falls back to the basic record.
    if (f2 && f2->getClassInfo2(i, &info2) == vst3::kResultOk) {
      std::memcpy(e.cid.bytes, info2.cid, 16);
      e.cardinality = info2.cardinality;
      // The fields are fixed-size arrays, so strnlen bounds the copy even if one is filled to the
      // end without a terminator.
      e.category.assign(info2.category, strnlen(info2.category, sizeof info2.category));
      e.name.assign(info2.name, strnlen(info2.name, sizeof info2.name));
      e.classFlags = info2.classFlags;
      e.subCategories.assign(info2.subCategories, strnlen(info2.subCategories, sizeof info2.subCategories));
      e.vendor.assign(info2.vendor, strnlen(info2.vendor, sizeof info2.vendor));
      e.version.assign(info2.version, strnlen(info2.version, sizeof info2.version));
      e.sdkVersion.assign(info2.sdkVersion, strnlen(info2.sdkVersion, sizeof info2.sdkVersion));
    } else {
      vst3::PClassInfo info{};
      // A class that answers neither query is left out, so a position in the result may differ
      // from the factory's index; identify classes by cid.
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
