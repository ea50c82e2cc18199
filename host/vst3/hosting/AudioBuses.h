// Channel storage and AudioBusBuffers for one direction of a process() call.
#pragma once

#include <type_traits>
#include <vector>

#include "host/vst3/abi/audioprocessor.h"

namespace vst3host {

// Sample is float (kSample32) or double (kSample64). Storage is allocated here, never in process().
template <class Sample>
class AudioBuses {
  static_assert(std::is_same<Sample, float>::value || std::is_same<Sample, double>::value, "float or double");

 public:
  // One bus per entry of `channels`, each channel `frames` samples long, zero-filled.
  AudioBuses(std::vector<int32_t> channels, int32_t frames) : buses_(channels.size()), pointers_(channels.size()) {
    for (size_t b = 0; b < channels.size(); ++b) {
      storage_.emplace_back(static_cast<size_t>(channels[b]), std::vector<Sample>(static_cast<size_t>(frames)));
      for (auto& ch : storage_.back()) pointers_[b].push_back(ch.data());
      buses_[b] = vst3::AudioBusBuffers{};
      buses_[b].numChannels = channels[b];
      if constexpr (std::is_same<Sample, float>::value)
        buses_[b].channelBuffers32 = pointers_[b].data();
      else
        buses_[b].channelBuffers64 = pointers_[b].data();
    }
  }
  AudioBuses(const AudioBuses&) = delete;
  AudioBuses& operator=(const AudioBuses&) = delete;

  int32_t count() const { return static_cast<int32_t>(buses_.size()); }
  // For ProcessData::inputs / outputs; null when there is no bus.
  vst3::AudioBusBuffers* data() { return buses_.empty() ? nullptr : buses_.data(); }
  vst3::AudioBusBuffers& bus(int32_t b) { return buses_[static_cast<size_t>(b)]; }
  // The storage of a channel, whatever its pointer entry currently says.
  Sample* channel(int32_t b, int32_t c) { return storage_[static_cast<size_t>(b)][static_cast<size_t>(c)].data(); }
  // The pointer array passed to the plug-in; entries may be changed, e.g. nulled or aliased.
  Sample** pointers(int32_t b) { return pointers_[static_cast<size_t>(b)].data(); }

  void fill(Sample v) {
    for (auto& bus : storage_)
      for (auto& ch : bus)
        for (auto& s : ch) s = v;
  }

 private:
  std::vector<vst3::AudioBusBuffers> buses_;
  std::vector<std::vector<Sample*>> pointers_;
  std::vector<std::vector<std::vector<Sample>>> storage_;
};

// The data of a process() call of `frames` samples over `in` and `out` (null: no buses), the sample size
// following Sample.
template <class Sample>
vst3::ProcessData processData(AudioBuses<Sample>* in, AudioBuses<Sample>* out, int32_t frames,
                              vst3::IParameterChanges* changes = nullptr, int32_t mode = vst3::kRealtime) {
  vst3::ProcessData d{};
  d.processMode = mode;
  d.symbolicSampleSize = std::is_same<Sample, float>::value ? vst3::kSample32 : vst3::kSample64;
  d.numSamples = frames;
  d.numInputs = in ? in->count() : 0;
  d.numOutputs = out ? out->count() : 0;
  d.inputs = in ? in->data() : nullptr;
  d.outputs = out ? out->data() : nullptr;
  d.inputParameterChanges = changes;
  return d;
}

}  // namespace vst3host
