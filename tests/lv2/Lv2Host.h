// A small LV2 host for the tests: lilv finds the built bundle (and the LV2 vocabularies installed beside it); each
// Plug is one instance with its own port buffers, driven only through the bundle's C interface.
#pragma once

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/lv2/InlineDisplay.h"

namespace lv2test {

constexpr const char* kPluginUri = "urn:tamsor:expander";
constexpr uint32_t kFirstControl = 6;
// The parameters of the 196-byte record, the enable port, the later parameters, then the latency output.
constexpr uint32_t kNumParams = 24;
constexpr uint32_t kEnablePort = kFirstControl + kNumParams;
constexpr uint32_t kFirstMeterPort = kEnablePort + 1;
constexpr uint32_t kNumMeterPorts = 6;
constexpr uint32_t kNumTailParams = 10;
constexpr uint32_t kFirstTailPort = kFirstMeterPort + kNumMeterPorts;
constexpr uint32_t kLatencyPort = kFirstTailPort + kNumTailParams;
constexpr uint32_t kNumPorts = kLatencyPort + 1;
constexpr size_t kRecordSize = 196;
constexpr size_t kStateSize = kRecordSize + 12 + 8 * kNumTailParams + 4;

// URIs to numbers and back, for one host.
class UridMap {
 public:
  UridMap() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->Map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->Unmap(id); };
  }
  LV2_URID Map(const char* uri) {
    for (size_t i = 0; i < uris_.size(); ++i)
      if (uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
    uris_.emplace_back(uri);
    return static_cast<LV2_URID>(uris_.size());
  }
  const char* Unmap(LV2_URID id) const { return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr; }
  LV2_URID_Map* map() { return &map_; }
  LV2_URID_Unmap* unmap() { return &unmap_; }

 private:
  std::vector<std::string> uris_;
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
};

// The process-wide lilv world with the bundle loaded; freed at exit.
LilvWorld* World();
const LilvPlugin* Plugin();
UridMap& Urids();

// Port index of a symbol; fails the test when there is none.
uint32_t PortIndex(const char* symbol);

class Plug {
 public:
  // maxBlock > 0 is offered as bufsz:maxBlockLength through options; 0 offers no options at all.
  explicit Plug(int maxBlock = 512, double rate = 44100.0, bool withMap = true);
  ~Plug();
  Plug(const Plug&) = delete;
  Plug& operator=(const Plug&) = delete;

  bool ok() const { return instance_ != nullptr; }
  LilvInstance* instance() const { return instance_; }
  void Connect(uint32_t port, void* data) { lilv_instance_connect_port(instance_, port, data); }
  float& Control(const char* symbol) { return controls_[PortIndex(symbol)]; }
  float& Control(uint32_t port) { return controls_[port]; }
  void Run(uint32_t frames) { lilv_instance_run(instance_, frames); }
  // The mixer-strip picture: how often the plug-in asked for one, and one rendered as the host's drawing
  // thread would.
  int QueuedDraws() const { return queuedDraws_; }
  const LV2_Inline_Display_Image_Surface* RenderInline(uint32_t width, uint32_t maxHeight);

  // Through the state interface with a store of the test's own.
  struct Stored {
    std::vector<uint8_t> bytes;
    uint32_t type = 0;
    uint32_t flags = 0;
  };
  LV2_State_Status Save(std::map<uint32_t, Stored>& out);
  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle);
  LV2_State_Status Restore(const std::map<uint32_t, Stored>& in);
  // The record saved under the plug-in's key (empty when Save fails).
  std::vector<uint8_t> Record();
  LV2_State_Status RestoreRecord(const std::vector<uint8_t>& bytes, uint32_t type = 0);

 private:
  const LV2_State_Interface* State() const;

  LilvInstance* instance_ = nullptr;
  std::vector<float> controls_ = std::vector<float>(kNumPorts, 0.0f);
  int32_t maxBlock_ = 0;
  LV2_Options_Option options_[2]{};
  LV2_Feature mapFeature_{}, optionsFeature_{}, queueDrawFeature_{};
  LV2_Inline_Display queueDraw_{};
  int queuedDraws_ = 0;
  std::vector<const LV2_Feature*> features_;
};

// A port value lilv hands over from a preset or a saved state: a float, or a double where the text had a
// decimal number. NaN for anything else.
inline float PortValue(const void* value, uint32_t size, uint32_t type) {
  if (type == Urids().Map(LV2_ATOM__Float) && size == sizeof(float)) return *static_cast<const float*>(value);
  if (type == Urids().Map(LV2_ATOM__Double) && size == sizeof(double))
    return static_cast<float>(*static_cast<const double*>(value));
  return NAN;
}

inline double RecordValue(const std::vector<uint8_t>& r, size_t i) {
  uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(r.at(8 * i + static_cast<size_t>(k))) << (8 * k);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline void SetRecordValue(std::vector<uint8_t>& r, size_t i, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int k = 0; k < 8; ++k) r.at(8 * i + static_cast<size_t>(k)) = static_cast<uint8_t>(bits >> (8 * k));
}

}  // namespace lv2test
