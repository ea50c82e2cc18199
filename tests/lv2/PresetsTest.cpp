// A fresh instance and every preset the bundle offers, against the VST 3 face: the same values, the same sound.
#include <lv2/presets/presets.h>

#include <fstream>
#include <iterator>

#include "Lv2Host.h"
#include "Reference.h"
#include "host/vst3/hosting/BackgroundWork.h"
#include "plugin/Tamsor.h"

namespace lv2test {
namespace {

constexpr uint32_t kEnable1 = 2, kEnable2 = 3, kSideChain = 22, kDryWet = 23;

bool IsToggle(uint32_t param) {
  Tamsor table;
  return table.GetParam(static_cast<int>(param))->Type() != IParam::kTypeDouble;
}

// The controller state ("Cont" chunk) of a .vstpreset file; empty when there is none.
std::vector<uint8_t> VstPresetRecord(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto num = [&](size_t pos, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes && pos + static_cast<size_t>(i) < b.size(); ++i)
      v |= static_cast<uint64_t>(b[pos + static_cast<size_t>(i)]) << (8 * i);
    return v;
  };
  if (b.size() < 48 || std::memcmp(b.data(), "VST3", 4) != 0) return {};
  const size_t list = num(40, 8);
  if (list + 8 > b.size() || std::memcmp(&b[list], "List", 4) != 0) return {};
  for (size_t e = 0, n = num(list + 4, 4); e < n; ++e) {
    const size_t entry = list + 8 + 20 * e;
    if (entry + 20 > b.size()) break;
    const size_t at = num(entry + 4, 8), size = num(entry + 12, 8);
    if (std::memcmp(&b[entry], "Cont", 4) == 0 && at + size <= b.size())
      return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at),
                                  b.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return {};
}

// The record an LV2 preset should hold for its VST 3 twin's: the same values, a switch at the 0 or 1 the
// plug-in acts on (on from 0.5).
std::vector<uint8_t> ActedOn(std::vector<uint8_t> record) {
  for (uint32_t i = 0; i < kNumParams; ++i)
    if (IsToggle(i)) SetRecordValue(record, i, RecordValue(record, i) >= 0.5 ? 1.0 : 0.0);
  return record;
}

TEST(Lv2Presets, DefaultsAreWhatAFreshVst3InstanceHolds) {
  const std::vector<uint8_t> fresh = Vst3Record();
  ASSERT_EQ(fresh.size(), kStateSize);
  for (uint32_t i = 0; i < kNumParams + kNumTailParams; ++i) {
    LilvNode* def = nullptr;
    const uint32_t port = i < kNumParams ? kFirstControl + i : kFirstTailPort + (i - kNumParams);
    lilv_port_get_range(Plugin(), lilv_plugin_get_port_by_index(Plugin(), port), &def, nullptr, nullptr);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(lilv_node_as_float(def), static_cast<float>(RecordValue(fresh, i < kNumParams ? i : i + 2))) << i;
    lilv_node_free(def);
  }

  // An instance whose ports start at the defaults holds exactly that record, and passes its input unchanged.
  Plug plug;
  ASSERT_TRUE(plug.ok());
  plug.Run(0);
  EXPECT_EQ(plug.Record(), fresh);
  Channels in(4, std::vector<float>(4096));
  for (size_t i = 0; i < in[0].size(); ++i)
    in[0][i] = in[1][i] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * static_cast<double>(i) / 100.0));
  EXPECT_EQ(FirstDifference(RenderLv2(plug, in, {512}), Channels(in.begin(), in.begin() + 2)), SIZE_MAX);
}

void SetPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
  (*static_cast<std::map<std::string, float>*>(user))[symbol] = PortValue(value, size, type);
}

// The VST 3 twin of a preset: a factory preset applied through "Preset", or the .vstpreset file of that name.
std::vector<uint8_t> Twin(const std::string& name) {
  Tamsor table;
  for (int k = 0; k < table.NPresets(); ++k)
    if (name == table.GetPresetName(k)) return Vst3Record((k + 0.5) / table.NPresets());
  return VstPresetRecord(std::string(TAMSOR_PRESET_BUILD_DIR) + "/" + name + ".vstpreset");
}

// Every preset a host offers, loaded as a host does (the state, then the ports), holds its twin's values and,
// with Dry/Wet raised and both channels on so that the side-chain switch is heard, sounds exactly like it.
TEST(Lv2Presets, EveryPresetLoadsAndSoundsAsItsVst3Twin) {
  ASSERT_NE(Plugin(), nullptr);
  LilvNode* presetClass = lilv_new_uri(World(), LV2_PRESETS__Preset);
  LilvNodes* presets = lilv_plugin_get_related(Plugin(), presetClass);
  std::ifstream table(TAMSOR_PRESET_TABLE);
  int rows = 0;
  for (std::string line; std::getline(table, line);) rows += !line.empty() && line[0] != '#';
  EXPECT_EQ(lilv_nodes_size(presets), static_cast<unsigned>(Tamsor::kNumPresets + rows));
  const Channels in = SteppedInput(20000);
  int keyed = 0;
  LILV_FOREACH(nodes, it, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, it);
    lilv_world_load_resource(World(), preset);
    LilvState* state = lilv_state_new_from_world(World(), Urids().map(), preset);
    ASSERT_NE(state, nullptr);
    const std::string name = lilv_state_get_label(state);
    SCOPED_TRACE(name);
    const std::vector<uint8_t> twin = Twin(name);
    ASSERT_EQ(twin.size(), kStateSize);
    const std::vector<uint8_t> expected = ActedOn(twin);

    Plug plug;
    ASSERT_TRUE(plug.ok());
    std::map<std::string, float> ports;
    lilv_state_restore(state, plug.instance(), SetPortValue, &ports, 0, nullptr);
    lilv_state_free(state);
    ASSERT_EQ(ports.size(), static_cast<size_t>(kNumParams + kNumTailParams));
    // The record's parameters, then the later ones (whose values follow the record's 196 bytes and the tail's
    // 12-byte header, at value index i + 2).
    for (uint32_t i = 0; i < kNumParams + kNumTailParams; ++i) {
      const uint32_t port = i < kNumParams ? kFirstControl + i : kFirstTailPort + (i - kNumParams);
      const char* symbol =
          lilv_node_as_string(lilv_port_get_symbol(Plugin(), lilv_plugin_get_port_by_index(Plugin(), port)));
      EXPECT_EQ(ports[symbol], static_cast<float>(RecordValue(expected, i < kNumParams ? i : i + 2))) << symbol;
      plug.Control(port) = ports[symbol];
    }
    plug.Run(0);
    EXPECT_EQ(plug.Record(), expected);

    std::vector<uint8_t> audible = twin;
    for (uint32_t i : {kEnable1, kEnable2, kDryWet}) {
      SetRecordValue(audible, i, 1.0);
      plug.Control(kFirstControl + i) = 1.0f;
    }
    plug.Run(0);
    vst3host::waitForBackgroundWork();
    EXPECT_EQ(FirstDifference(RenderLv2(plug, in, {512}), RenderVst3(audible, in)), SIZE_MAX);
    keyed += RecordValue(twin, kSideChain) >= 0.5;
  }
  EXPECT_EQ(keyed, 2);  // "Parallel compression" and "Drum-keyed gate": the switch is heard both ways
  lilv_nodes_free(presets);
  lilv_node_free(presetClass);
}

}  // namespace
}  // namespace lv2test
