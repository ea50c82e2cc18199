/*
 * Finds the plug-in through lilv and drives it over LV2's C interface, supplying the features,
 * control buffers and state storage a host would. The lilv world and the URID map are built on
 * first use and shared by every Plug in the process, so a key saved from one instance means the
 * same when restored into another. A Plug leaves ports 0 to 5 for the test to connect before it
 * runs any frames.
 */
#include "Lv2Host.h"

#include <cstdlib>

namespace lv2test {
namespace {

struct WorldHolder {
  WorldHolder() {
    // Our bundle first; the installed LV2 vocabularies give lilv the class hierarchy.
    setenv("LV2_PATH", TAMSOR_LV2_PATH ":/usr/lib/lv2", 1);
    world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kPluginUri);
    // The world owns the plugin found here, so only the URI node is freed. It is null when no
    // bundle on the path declares the URI.
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
  }
  ~WorldHolder() { lilv_world_free(world); }
  LilvWorld* world = nullptr;
  const LilvPlugin* plugin = nullptr;
};

WorldHolder& Holder() {
  static WorldHolder holder;
  return holder;
}

}  // namespace

LilvWorld* World() { return Holder().world; }
const LilvPlugin* Plugin() { return Holder().plugin; }

UridMap& Urids() {
  static UridMap map;
  return map;
}

// An unknown symbol marks the test failed but still returns 0, which keeps Control() inside its
// array.
uint32_t PortIndex(const char* symbol) {
  LilvNode* s = lilv_new_string(World(), symbol);
  const LilvPort* port = lilv_plugin_get_port_by_symbol(Plugin(), s);
  lilv_node_free(s);
  EXPECT_NE(port, nullptr) << symbol;
  return port ? lilv_port_get_index(Plugin(), port) : 0;
}

// Without a plugin or an instance the constructor returns early and ok() is false; check it before
// calling anything else.
Plug::Plug(int maxBlock, double rate, bool withMap) : maxBlock_(maxBlock) {
  if (!Plugin()) return;
  mapFeature_ = {LV2_URID__map, Urids().map()};
  if (withMap) features_.push_back(&mapFeature_);
  if (maxBlock > 0) {
    // Only the first entry is filled; the second stays all zero and ends the option list.
    options_[0] = {LV2_OPTIONS_INSTANCE, 0, Urids().Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                   Urids().Map(LV2_ATOM__Int), &maxBlock_};
    optionsFeature_ = {LV2_OPTIONS__options, options_};
    features_.push_back(&optionsFeature_);
  }
  // The plug-in may call this at any time in its life, with this object's address as handle, so a
  // Plug must not move.
  queueDraw_ = {this, [](void* h) { ++static_cast<Plug*>(h)->queuedDraws_; }};
  queueDrawFeature_ = {"http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw", &queueDraw_};
  features_.push_back(&queueDrawFeature_);
  features_.push_back(nullptr);
  instance_ = lilv_plugin_instantiate(Plugin(), rate, features_.data());
  if (!instance_) return;
  // Covers outputs too, since meters and latency also need a buffer. The plug-in keeps these
  // addresses, so controls_ must never be resized.
  for (uint32_t p = kFirstControl; p < kNumPorts; ++p) {
    LilvNode* def = nullptr;
    lilv_port_get_range(Plugin(), lilv_plugin_get_port_by_index(Plugin(), p), &def, nullptr, nullptr);
    controls_[p] = def ? lilv_node_as_float(def) : 0.0f;
    lilv_node_free(def);
    Connect(p, &controls_[p]);
  }
  lilv_instance_activate(instance_);
}

Plug::~Plug() {
  if (!instance_) return;
  lilv_instance_deactivate(instance_);
  lilv_instance_free(instance_);
}

const LV2_Inline_Display_Image_Surface* Plug::RenderInline(uint32_t width, uint32_t maxHeight) {
  const auto* display = static_cast<const LV2_Inline_Display_Interface*>(
      lilv_instance_get_extension_data(instance_, "http://harrisonconsoles.com/lv2/inlinedisplay#interface"));
  EXPECT_NE(display, nullptr);
  return display ? display->render(lilv_instance_get_handle(instance_), width, maxHeight) : nullptr;
}

const LV2_State_Interface* Plug::State() const {
  return static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
}

LV2_State_Status Plug::Save(std::map<uint32_t, Stored>& out) {
  const auto store = [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                        uint32_t flags) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    (*static_cast<std::map<uint32_t, Stored>*>(h))[key] = {std::vector<uint8_t>(bytes, bytes + size), type, flags};
    return LV2_STATE_SUCCESS;
  };
  return Save(store, &out);
}

LV2_State_Status Plug::Save(LV2_State_Store_Function store, LV2_State_Handle handle) {
  return State()->save(lilv_instance_get_handle(instance_), store, handle, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                       nullptr);
}

LV2_State_Status Plug::Restore(const std::map<uint32_t, Stored>& in) {
  const auto retrieve = [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                           uint32_t* flags) -> const void* {
    const auto& m = *static_cast<const std::map<uint32_t, Stored>*>(h);
    const auto it = m.find(key);
    // Null tells the plug-in that nothing is stored under the key.
    if (it == m.end()) return nullptr;
    *size = it->second.bytes.size();
    *type = it->second.type;
    *flags = it->second.flags;
    // Points into the caller's map, which outlives the restore call.
    return it->second.bytes.data();
  };
  return State()->restore(lilv_instance_get_handle(instance_), retrieve, const_cast<std::map<uint32_t, Stored>*>(&in),
                          0, nullptr);
}

std::vector<uint8_t> Plug::Record() {
  std::map<uint32_t, Stored> saved;
  if (Save(saved) != LV2_STATE_SUCCESS) return {};
  return saved[Urids().Map("urn:tamsor:expander#record")].bytes;
}

// Type 0 selects Chunk; it cannot clash with a real type because Urids() numbers from 1.
LV2_State_Status Plug::RestoreRecord(const std::vector<uint8_t>& bytes, uint32_t type) {
  std::map<uint32_t, Stored> in;
  in[Urids().Map("urn:tamsor:expander#record")] = {bytes, type ? type : Urids().Map(LV2_ATOM__Chunk),
                                                   LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE};
  return Restore(in);
}

}  // namespace lv2test
