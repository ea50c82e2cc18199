// IAudioProcessor and the records of a processing set-up and an audio block.
#pragma once

#include <cstddef>

#include "host/vst3/abi/base.h"
#include "host/vst3/abi/component.h"
#include "host/vst3/abi/parameterchanges.h"
#include "host/vst3/abi/speakers.h"

namespace vst3 {

constexpr int32_t kRealtime = 0;  // ProcessSetup::processMode
constexpr int32_t kPrefetch = 1;
constexpr int32_t kOffline = 2;

constexpr int32_t kSample32 = 0;  // symbolicSampleSize
constexpr int32_t kSample64 = 1;

constexpr uint32_t kNoTail = 0;
constexpr uint32_t kInfiniteTail = 0xFFFFFFFFu;

class IEventList;      // not declared: no event buses here
struct ProcessContext;  // not declared: never read here

struct ProcessSetup {
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t maxSamplesPerBlock;  // numSamples of process() never exceeds it
  double sampleRate;
};

// One entry per bus, active or not. Channel pointers of an inactive bus may be null; inputs and outputs may alias.
struct AudioBusBuffers {
  int32_t numChannels;
  uint64_t silenceFlags;  // bit i: channel i is all zero
  union {
    float** channelBuffers32;  // the member that follows the set-up's symbolicSampleSize is valid
    double** channelBuffers64;
  };
};

struct ProcessData {
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t numSamples;  // 0 with no buses: a parameter flush
  int32_t numInputs;   // entries in inputs
  int32_t numOutputs;  // entries in outputs
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;   // may be null
  IParameterChanges* outputParameterChanges;  // may be null
  IEventList* inputEvents;                    // may be null
  IEventList* outputEvents;                   // may be null
  ProcessContext* processContext;             // may be null
};

static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8, "ProcessSetup layout");
static_assert(offsetof(ProcessSetup, sampleRate) == 16, "ProcessSetup layout");
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8, "AudioBusBuffers layout");
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8, "AudioBusBuffers layout");
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8, "ProcessData layout");
static_assert(offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, inputParameterChanges) == 40 &&
                  offsetof(ProcessData, processContext) == 72,
              "ProcessData layout");

class IAudioProcessor : public FUnknown {
 public:
  static constexpr Uid iid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

  // [main thread, inactive] kResultTrue: accepted as asked; kResultFalse: the host reads the buses back.
  virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32_t numIns, SpeakerArrangement* outputs,
                                     int32_t numOuts) = 0;
  // [main thread]
  virtual tresult getBusArrangement(BusDirection dir, int32_t index, SpeakerArrangement& arr) = 0;
  // [main thread, inactive] kResultTrue when kSample32 / kSample64 is supported.
  virtual tresult canProcessSampleSize(int32_t symbolicSampleSize) = 0;
  // [main thread]
  virtual uint32_t getLatencySamples() = 0;
  // [main thread, inactive]
  virtual tresult setupProcessing(ProcessSetup& setup) = 0;
  // [main or audio thread, active] Must not allocate or block.
  virtual tresult setProcessing(TBool state) = 0;
  // [audio thread, processing] Must not allocate, block on anything but the plug-in's own lock, or throw.
  virtual tresult process(ProcessData& data) = 0;
  // [main thread]
  virtual uint32_t getTailSamples() = 0;

 protected:
  ~IAudioProcessor() = default;
};

}  // namespace vst3
