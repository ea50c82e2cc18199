// One instance under a busy session's threads for a few seconds: the audio thread processing blocks with parameter
// changes of every kind (curve shapes, rewiring and presets included), the editor's thread making edits, reading
// parameter texts and setting parameters as the host's UI does, and a thread saving and restoring the state. The
// thread-sanitizer build checks the interleavings. The audio thread also sends its meters to the host, and the
// editor's thread draws the editor as its timer does, reading the meters as they are written. Afterwards the last
// state set must read back unchanged and
// sound exactly as it does in a fresh instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "host/vst3/Factory.h"
#include "host/vst3/IPlugVST3.h"
#include "host/vst3/abi/vst3.h"
#include "host/vst3/hosting/AudioBuses.h"
#include "host/vst3/hosting/BackgroundWork.h"
#include "host/vst3/hosting/HostContext.h"
#include "host/vst3/hosting/MemoryStream.h"
#include "host/vst3/hosting/ParameterChanges.h"
#include "plugin/gui/IControl.h"
#include "plugin/gui/IGraphics.h"
#ifdef _WIN32
#include <windows.h>

#include "plugin/gui/IPngImage.h"
#endif

namespace {

using namespace vst3;
using vst3host::Ptr;
using vst3host::queryPtr;

constexpr ParamID kPreset = IPlugVST3::kPresetParamId;
constexpr ParamID kBypass = IPlugVST3::kBypassParamId;
constexpr int kNumParams = 24;     // those of the 196-byte record
constexpr int kNumAllParams = 34;  // and the later ones, in the state's tail
constexpr int kBlock = 128;
constexpr auto kRunTime = std::chrono::seconds(3);
// What each thread must have done at least before the run ends.
constexpr int kMinBlocks = 100, kMinEdits = 100, kMinRestores = 10;

// An instance made the way the module's factory makes it, set up for 4 inputs, 2 outputs and 64-bit samples.
struct Plug {
  explicit Plug(vst3host::HostApplication& host) {
#ifdef _WIN32
    SetResourceModule(GetModuleHandleW(nullptr));  // the module's sources, images included, are this program's
#endif
    const auto factory = Ptr<IPluginFactory>::adopt(tamsor_vst3::PluginFactory::Get());
    void* obj = nullptr;
    EXPECT_EQ(factory->createInstance(tamsor_vst3::kClassId.bytes, IComponent::iid.bytes, &obj), kResultOk);
    comp = Ptr<IComponent>::adopt(static_cast<IComponent*>(obj));
    EXPECT_EQ(comp->initialize(&host), kResultOk);
    proc = queryPtr<IAudioProcessor>(comp);
    ctl = queryPtr<IEditController>(comp);
    object = static_cast<IPlugVST3*>(proc.get());
    SpeakerArrangement in = kArrAmbi1stOrder, out = kArrStereo;
    EXPECT_EQ(proc->setBusArrangements(&in, 1, &out, 1), kResultTrue);
    comp->activateBus(kAudio, kInput, 0, 1);
    comp->activateBus(kAudio, kOutput, 0, 1);
    SetUp();
    EXPECT_EQ(comp->setActive(1), kResultOk);
  }
  ~Plug() {
    comp->setActive(0);
    comp->terminate();
  }

  void SetUp() {
    ProcessSetup setup{kRealtime, kSample64, kBlock, 48000.0};
    EXPECT_EQ(proc->setupProcessing(setup), kResultOk);
  }

  std::vector<uint8_t> GetState() {
    vst3host::MemoryStream s;
    EXPECT_EQ(ctl->getControllerState(&s), kResultOk);
    return s.bytes();
  }
  tresult SetState(const std::vector<uint8_t>& bytes) {
    vst3host::MemoryStream s(bytes);
    return ctl->setControllerState(&s);
  }

  tresult Process(vst3host::AudioBuses<double>& in, vst3host::AudioBuses<double>& out, IParameterChanges* changes,
                  IParameterChanges* outChanges = nullptr) {
    ProcessData d = vst3host::processData(&in, &out, kBlock, changes);
    d.outputParameterChanges = outChanges;
    return proc->process(d);
  }

  Ptr<IComponent> comp;
  Ptr<IAudioProcessor> proc;
  Ptr<IEditController> ctl;
  IPlugVST3* object = nullptr;
};

// Main and side-chain channels with level swings, so that the expanders open and close.
void FillInput(vst3host::AudioBuses<double>& in, int block) {
  for (int c = 0; c < 4; ++c)
    for (int t = 0; t < kBlock; ++t) {
      const double n = block * kBlock + t;
      in.channel(0, c)[t] = (0.05 + 0.6 * std::fabs(std::sin(n / (900.0 + 300.0 * c)))) * std::sin(n * (0.03 + 0.01 * c));
    }
}

// A record of plain values drawn inside each parameter's range, with a random bypass word.
std::vector<uint8_t> RandomRecord(IEditController& ctl, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<uint8_t> r(196);
  for (int i = 0; i < kNumParams; ++i) {
    const double v = ctl.normalizedParamToPlain(static_cast<ParamID>(i), unit(rng));
    std::memcpy(&r[8 * static_cast<size_t>(i)], &v, 8);
  }
  r[192] = static_cast<uint8_t>(rng() % 2);
  return r;
}

TEST(Stress, AudioEditorAndStateThreadsOnOneInstance) {
  vst3host::HostApplication host;
  vst3host::ComponentHandler handler;
  Plug plug(host);
  ASSERT_EQ(plug.ctl->setComponentHandler(&handler), kResultOk);
  IGraphics* gui = plug.object->GetGUI();
  ASSERT_NE(gui, nullptr);

  std::atomic<bool> stopAudioAndEditor{false}, stopState{false};
  std::atomic<int> blocks{0}, edits{0}, restores{0}, failures{0}, meterPoints{0}, readings{0};
  std::vector<uint8_t> lastSet;

  std::thread audio([&] {
    // Shapes (ratio, softness, color, quality of both channels), thresholds, the rewiring switches, side-chain,
    // dry/wet, presets and the bypass.
    // Then range, hold, side-chain filters of both channels, listen and lookahead.
    const ParamID ids[] = {8,  9,  10, 11, 17, 18, 19, 20, 7,  16, 0,  1,       2,      3,
                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, kPreset, kBypass};
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    vst3host::AudioBuses<double> in({4}, kBlock), out({2}, kBlock);
    vst3host::ParameterChanges changes(8, 4), meters(kNumAllParams + kNumMeters, 1);
    while (!stopAudioAndEditor) {
      FillInput(in, blocks);
      changes.clear();
      meters.clear();
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) changes.add(ids[rng() % std::size(ids)], unit(rng));
      if (plug.Process(in, out, &changes, &meters) != kResultOk) ++failures;
      // A preset also reports every value it set.
      for (int32_t q = 0; q < meters.getParameterCount(); ++q)
        meterPoints += IPlugVST3::MeterOf(meters.getParameterData(q)->getParameterId()) >= 0;
      for (int c = 0; c < 2; ++c)
        if (!std::all_of(out.channel(0, c), out.channel(0, c) + kBlock, [](double x) { return std::isfinite(x); }))
          ++failures;
      ++blocks;
    }
  });

  std::thread editor([&] {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    char16_t text[128];
    std::vector<IRECT> changed;
    while (!stopAudioAndEditor) {
      // An edit as the editor makes it: the press, the changes of a drag, the release.
      const int idx = static_cast<int>(rng() % kNumAllParams);
      plug.object->BeginInformHostOfParamChange(idx);
      for (int k = 0; k < 3; ++k) plug.object->SetParameterFromGUI(idx, unit(rng));
      plug.object->EndInformHostOfParamChange(idx);
      // What drawing reads without the lock, and a tick of the editor's timer, meters and curves included.
      for (int i = 0; i < gui->NControls(); ++i) {
        IControl* c = gui->GetControl(i);
        (void)c->BlendWeight();
        (void)c->GetValue();
      }
      changed.clear();
      gui->Draw(changed);
      for (const IRECT& r : changed) readings += r.T >= 280;
      // The host's own UI: texts of the current values, and values set as the host stores them.
      const auto id = static_cast<ParamID>(rng() % kNumAllParams);
      if (id != 22 && plug.ctl->getParamStringByValue(id, plug.ctl->getParamNormalized(id), text) != kResultOk)
        ++failures;
      if (plug.ctl->setParamNormalized(static_cast<ParamID>(rng() % kNumAllParams), unit(rng)) != kResultOk) ++failures;
      ++edits;
    }
  });

  std::thread state([&] {
    std::mt19937 rng(3);
    auto saveAndRestore = [&] {
      const std::vector<uint8_t> saved = plug.GetState();
      if (saved.size() <= 196) ++failures;  // the record and its tail
      lastSet = rng() % 2 ? saved : RandomRecord(*plug.ctl.get(), rng);
      if (plug.SetState(lastSet) != kResultOk) ++failures;
      ++restores;
    };
    while (!stopState) saveAndRestore();
    // An iteration of the loop may still overlap the others' last calls; this one starts after they stopped.
    saveAndRestore();
  });

  // The run time at least, and on a loaded or sanitized run as long as every thread needs to do its share; the
  // two minutes only guard a hang.
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kRunTime);
  while ((blocks < kMinBlocks || edits < kMinEdits || restores < kMinRestores) &&
         std::chrono::steady_clock::now() - start < std::chrono::minutes(2))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stopAudioAndEditor = true;
  audio.join();
  editor.join();
  // The state thread sets one more state after the others have stopped: the last one set.
  stopState = true;
  state.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(blocks.load(), kMinBlocks);
  EXPECT_GE(edits.load(), kMinEdits);
  EXPECT_GE(restores.load(), kMinRestores);
  EXPECT_EQ(meterPoints.load(), 6 * blocks.load()) << "every block sends every meter";
  EXPECT_GT(readings.load(), 0) << "the strip moved with the meters";
  // A random record has no tail: the later values then are at their defaults, which a saved state may not hold.
  const std::vector<uint8_t> final = plug.GetState();
  EXPECT_EQ(std::vector<uint8_t>(final.begin(), final.begin() + 196), std::vector<uint8_t>(lastSet.begin(), lastSet.begin() + 196));
  if (lastSet.size() > 196) EXPECT_EQ(final, lastSet);
  EXPECT_EQ(plug.ctl->getParamNormalized(kBypass), lastSet[192] ? 1.0 : 0.0);
  const auto events = handler.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const vst3host::EditEvent& e) { return e.kind == vst3host::EditEvent::kPerform; }));

  // The stressed instance and a fresh one with the same state, both set up anew and their tables rebuilt, must
  // produce the same samples: no setting was left half applied.
  Plug fresh(host);
  ASSERT_EQ(fresh.SetState(lastSet), kResultOk);
  plug.SetUp();
  fresh.SetUp();
  vst3host::waitForBackgroundWork();
  vst3host::AudioBuses<double> in({4}, kBlock), out({2}, kBlock), freshOut({2}, kBlock);
  for (int b = 0; b < 40; ++b) {
    FillInput(in, b);
    ASSERT_EQ(plug.Process(in, out, nullptr), kResultOk);
    ASSERT_EQ(fresh.Process(in, freshOut, nullptr), kResultOk);
    for (int c = 0; c < 2; ++c)
      ASSERT_TRUE(std::equal(out.channel(0, c), out.channel(0, c) + kBlock, freshOut.channel(0, c)))
          << "block " << b << ", channel " << c;
  }
}

}  // namespace
