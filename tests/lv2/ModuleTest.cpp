// The shared object on its own, loaded and unloaded as a host does it, without lilv.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Lv2Host.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace lv2test {
namespace {

constexpr const char* kModule = TAMSOR_LV2_PATH "/Tamsor.lv2/Tamsor.so";

// Threads of this process that run a gain-table rebuild worker.
int GainTableWorkers() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      std::string name;
      std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
      count += name == "gain-table";
    }
    closedir(tasks);
  }
  return count;
}

int GainTableWorkersSettlingAt(int expected) {
  int count = GainTableWorkers();
  for (int k = 0; k < 200 && count != expected; ++k) {
    usleep(5000);
    count = GainTableWorkers();
  }
  return count;
}

// A host that leaks an instance and then unloads the module: the module's code is unmapped, so none of
// the instance's workers may be left running it (nor sleeping in it, to wake later).
TEST(ModuleLoading, UnloadWithALeakedInstanceLeavesNoWorkerBehind) {
  if (dlopen(kModule, RTLD_NOW | RTLD_NOLOAD)) GTEST_SKIP() << "the module is already loaded in this process";
  const int before = GainTableWorkers();
  void* module = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(module, "lv2_descriptor"));
  ASSERT_NE(entry, nullptr);
  const LV2_Descriptor* descriptor = entry(0);
  ASSERT_NE(descriptor, nullptr);
  UridMap urids;
  const LV2_Feature map{LV2_URID__map, urids.map()};
  const LV2_Feature* features[] = {&map, nullptr};
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable();
#endif
  // Instantiation applies every value, so the rebuilds of its tables are under way when it is leaked.
  LV2_Handle leaked = descriptor->instantiate(descriptor, 48000, TAMSOR_LV2_PATH "/Tamsor.lv2/", features);
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  ASSERT_NE(leaked, nullptr);
  EXPECT_EQ(GainTableWorkers(), before + 2);
  ASSERT_EQ(dlclose(module), 0) << dlerror();
  ASSERT_EQ(dlopen(kModule, RTLD_NOW | RTLD_NOLOAD), nullptr) << "dlclose did not unload the module";
  EXPECT_EQ(GainTableWorkersSettlingAt(before), before);
}

}  // namespace
}  // namespace lv2test
