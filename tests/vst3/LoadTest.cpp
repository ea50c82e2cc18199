// Many instances and many lifetimes in one process: instances processing at once from several threads, creation
// and destruction over and over, and the module loaded and unloaded while the work that initialisation starts in
// the background still runs. Nothing may be left behind: threads, open files, mappings of the module, memory (the
// leak-checking build).
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

#include <fstream>
#include <thread>

#include "TestHost.h"
#include "host/vst3/hosting/BackgroundWork.h"
#include "support/ThreadCount.h"

namespace vst3test {
namespace {

#ifdef _WIN32
// Every kernel object the process holds open: files, events, threads, sections.
int OpenFiles() {
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return static_cast<int>(n);
}

bool IsMapped(const std::string& library) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, library.c_str(), -1, nullptr, 0);
  std::wstring path(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, library.c_str(), -1, path.data(), n);
  return GetModuleHandleW(path.c_str()) != nullptr;
}
#else
int OpenFiles() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

bool IsMapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(library) != std::string::npos) return true;
  return false;
}
#endif

constexpr int kBlock = 256;
constexpr int kBlocks = 24;

// Instance settings by group: a factory preset, then a threshold and full wet, so every group sounds different.
void Configure(vst3host::Instance& plug, int group) {
  plug.activateDefaultBuses();
  ASSERT_EQ(plug.start({kRealtime, kSample64, kBlock, 48000.0}, {kArrAmbi1stOrder}, {kArrStereo}), kResultOk);
  vst3host::ParameterChanges changes;
  changes.add(kPreset, (group % 3 + 0.5) / 3.0);
  ProcessData d{};
  d.symbolicSampleSize = kSample64;
  d.inputParameterChanges = &changes;
  ASSERT_EQ(plug.processor()->process(d), kResultOk);
  changes.clear();
  changes.add(kThreshold1, 0.3 + 0.15 * group);
  changes.add(kThreshold2, 0.9 - 0.15 * group);
  changes.add(kDryWet, 1.0);
  ASSERT_EQ(plug.processor()->process(d), kResultOk);
}

// kBlocks blocks of a signal with level swings on all four inputs; the two outputs, one after the other.
std::vector<double> Render(vst3host::Instance& plug) {
  AudioBuses<double> in({4}, kBlock), out({2}, kBlock);
  std::vector<double> result;
  for (int b = 0; b < kBlocks; ++b) {
    for (int c = 0; c < 4; ++c) {
      FillSine(in.channel(0, c), kBlock, 0.5, 40.0 + 7 * c, b * kBlock);
      for (int t = 0; t < kBlock; ++t) in.channel(0, c)[t] *= std::fabs(std::sin((b * kBlock + t) / (700.0 + 90 * c)));
    }
    ProcessData d = vst3host::processData(&in, &out, kBlock);
    if (plug.processor()->process(d) != kResultOk) return {};
    for (int c = 0; c < 2; ++c) result.insert(result.end(), out.channel(0, c), out.channel(0, c) + kBlock);
  }
  return result;
}

class LoadTest : public ::testing::Test {
 protected:
  std::unique_ptr<vst3host::Module> Load() {
    auto module = vst3host::Module::load(TAMSOR_BUNDLE, error);
    EXPECT_TRUE(module) << error;
    return module;
  }
  std::unique_ptr<vst3host::Instance> Create(const vst3host::Module& module) {
    auto plug = vst3host::Instance::create(module, kTamsorCid, &host, error);
    EXPECT_TRUE(plug) << error;
    return plug;
  }

  std::string error;
  vst3host::HostApplication host;
};

TEST_F(LoadTest, SixtyFourInstancesFromEightThreadsSoundAsOneAlone) {
  constexpr int kInstances = 64, kThreads = 8, kGroups = 4;
  auto module = Load();
  ASSERT_TRUE(module);
  std::vector<std::unique_ptr<vst3host::Instance>> plugs, alone;
  for (int i = 0; i < kInstances + kGroups; ++i) {
    auto plug = Create(*module);
    ASSERT_TRUE(plug);
    Configure(*plug, i % kGroups);
    (i < kInstances ? plugs : alone).push_back(std::move(plug));
  }
  // Processing differs while a table rebuild runs; compare only what the settings themselves produce.
  vst3host::waitForBackgroundWork();

  std::vector<std::vector<double>> expected;
  for (auto& plug : alone) {
    expected.push_back(Render(*plug));
    ASSERT_EQ(expected.back().size(), size_t{2 * kBlock * kBlocks});
  }
  for (int g = 1; g < kGroups; ++g) ASSERT_NE(expected[g], expected[0]) << "groups must sound different";

  std::vector<std::vector<double>> got(kInstances);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < kInstances; i += kThreads) got[i] = Render(*plugs[i]);
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < kInstances; ++i) EXPECT_EQ(got[i], expected[i % kGroups]) << "instance " << i;
}

TEST_F(LoadTest, ThousandCreateDestroyCyclesLeaveNothingBehind) {
  auto module = Load();
  ASSERT_TRUE(module);
  // One cycle first, so that whatever the process sets up once is counted in the baseline.
  Create(*module).reset();
  vst3host::waitForBackgroundWork();
  const int threads = thread_count(), files = OpenFiles();
  for (int i = 0; i < 1000; ++i) {
    auto plug = Create(*module);
    ASSERT_TRUE(plug) << "cycle " << i;
    if (i % 100 == 0) Configure(*plug, 0);
  }
  vst3host::waitForBackgroundWork();
  EXPECT_EQ(thread_count_settling_at(threads), threads);
  EXPECT_EQ(OpenFiles(), files);
}

TEST_F(LoadTest, ModuleUnloadsRightAfterInitializeAHundredTimes) {
  // Counted after a first round, which may start threads of the process's own (a sanitizer's, for one).
  int threads = 0, files = 0;
  std::string library;
  for (int i = 0; i <= 100; ++i) {
    if (i == 1) {
      vst3host::waitForBackgroundWork();
      threads = thread_count();
      files = OpenFiles();
    }
    auto module = Load();
    ASSERT_TRUE(module);
    library = module->libraryPath();
    ASSERT_TRUE(IsMapped(library)) << library;  // so that the check below can fail
    // initialize applies preset 0, which starts both gain-table rebuilds; release and unload at once.
    Create(*module).reset();
    module.reset();
    ASSERT_FALSE(IsMapped(library)) << "the module stayed loaded after unload " << i;
  }
  vst3host::waitForBackgroundWork();
  EXPECT_EQ(thread_count_settling_at(threads), threads);
  EXPECT_EQ(OpenFiles(), files);
}

}  // namespace
}  // namespace vst3test
