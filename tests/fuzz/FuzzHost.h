// What the plug-in fuzz targets share: the bundle, loaded once per fuzzer process and driven only through its
// VST 3 interfaces, and a check that turns a broken promise into a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/vst3/abi/vst3.h"
#include "host/vst3/hosting/HostContext.h"
#include "host/vst3/hosting/Instance.h"
#include "host/vst3/hosting/MemoryStream.h"
#include "host/vst3/hosting/Module.h"

// Aborts with the failed condition and a printf-style explanation, which libFuzzer reports as a crash.
#define FUZZ_CHECK(cond, ...)                                     \
  do {                                                            \
    if (!(cond)) {                                                \
      std::fprintf(stderr, "\nFUZZ_CHECK failed: %s\n  ", #cond); \
      std::fprintf(stderr, __VA_ARGS__);                          \
      std::fputc('\n', stderr);                                   \
      std::abort();                                               \
    }                                                             \
  } while (0)

namespace fuzzhost {

using namespace vst3;

constexpr Uid kTamsorCid = makeUid(0xF2AEE70D, 0x00DE4F4E, 0x51766F74, 0x69647279);
constexpr ParamID kPreset = 0x70727374;  // 'prst'
constexpr ParamID kBypass = 0x62706173;  // 'bpas'
constexpr int kNumParams = 24;  // those of the 196-byte record
constexpr int kStateSize = 196;
constexpr int kNumAllParams = 34;  // and the later ones, in the tail after it
constexpr size_t kFullStateSize = kStateSize + 12 + 8 * (kNumAllParams - kNumParams) + 4;
// Where parameter i's value lies in a full state.
constexpr size_t ValueOffset(int i) {
  return i < kNumParams ? 8 * static_cast<size_t>(i) : kStateSize + 12 + 8 * static_cast<size_t>(i - kNumParams);
}

// The bundle built beside the fuzzer; loaded on first use and never unloaded, since instances kept for the whole
// run may still have background work when the process exits.
inline const vst3host::Module& TheModule() {
  static const vst3host::Module* module = [] {
    std::string error;
    auto m = vst3host::Module::load(TAMSOR_BUNDLE, error);
    FUZZ_CHECK(m != nullptr, "%s", error.c_str());
    return m.release();
  }();
  return *module;
}

// One plug-in instance, created and initialised, with a component handler.
struct Plug {
  Plug() {
    std::string error;
    instance = vst3host::Instance::create(TheModule(), kTamsorCid, &host, error);
    FUZZ_CHECK(instance != nullptr, "%s", error.c_str());
    FUZZ_CHECK(ctl()->setComponentHandler(&handler) == kResultOk, "setComponentHandler");
  }
  IComponent* comp() const { return instance->component(); }
  IAudioProcessor* proc() const { return instance->processor(); }
  IEditController* ctl() const { return instance->controller(); }

  std::vector<uint8_t> GetState() {
    vst3host::MemoryStream s;
    FUZZ_CHECK(ctl()->getControllerState(&s) == kResultOk, "getState");
    FUZZ_CHECK(s.bytes().size() == kFullStateSize, "getState wrote %zu bytes", s.bytes().size());
    return s.bytes();
  }

  vst3host::HostApplication host;
  vst3host::ComponentHandler handler;
  std::unique_ptr<vst3host::Instance> instance;
};

inline double ReadDouble(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace fuzzhost
