// What a host reads from the bundle before running it: ports, ranges, symbols, presets.
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>

#include <cmath>
#include <new>

#include "Lv2Host.h"
#include "plugin/Tamsor.h"
#include "support/AllocationCounter.h"
#include "support/ThreadCount.h"

namespace lv2test {
namespace {

// Hosts keep these in sessions and presets: they must never change.
const char* const kAudioSymbols[] = {"in_l", "in_r", "side_chain_l", "side_chain_r", "out_l", "out_r"};
const char* const kControlSymbols[] = {
    "middle_side_processing", "link_channels", "enable_channel_1", "enable_channel_2",
    "rms_ch1", "attack_ch1", "release_ch1", "threshold_ch1", "ratio_ch1", "softness_ch1", "color_ch1",
    "quality_ch1", "makeup_gain_ch1",
    "rms_ch2", "attack_ch2", "release_ch2", "threshold_ch2", "ratio_ch2", "softness_ch2", "color_ch2",
    "quality_ch2", "makeup_gain_ch2",
    "side_chain", "dry_wet", "enabled",
    "range_ch1", "hold_ch1", "side_chain_high_pass_ch1", "side_chain_low_pass_ch1",
    "range_ch2", "hold_ch2", "side_chain_high_pass_ch2", "side_chain_low_pass_ch2",
    "side_chain_listen", "lookahead", "latency"};

// The parameter of control port index k (counted from the first control port); -1 for the enable port.
int ParamOfControl(uint32_t k) { return k < kNumParams ? static_cast<int>(k) : k == kNumParams ? -1 : static_cast<int>(k) - 1; }

struct Nodes {
  LilvNode* uri(const char* u) { return owned.emplace_back(lilv_new_uri(World(), u)); }
  ~Nodes() {
    for (LilvNode* n : owned) lilv_node_free(n);
  }
  std::vector<LilvNode*> owned;
};

// Hosts title the plug-in's window and sort their lists by these.
TEST(Lv2Bundle, NamesThePlugInAndItsMaker) {
  ASSERT_NE(Plugin(), nullptr);
  LilvNode* name = lilv_plugin_get_name(Plugin());
  LilvNode* author = lilv_plugin_get_author_name(Plugin());
  ASSERT_NE(name, nullptr);
  ASSERT_NE(author, nullptr);
  EXPECT_STREQ(lilv_node_as_string(name), "Tamsor");
  EXPECT_STREQ(lilv_node_as_string(author), "Tamsor");
  lilv_node_free(name);
  lilv_node_free(author);
}

TEST(Lv2Bundle, PortsCarryTheParameterTableUnderFrozenSymbols) {
  ASSERT_NE(Plugin(), nullptr);
  Nodes n;
  const LilvPlugin* plugin = Plugin();
  ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kNumPorts);
  const LilvNode* audio = n.uri(LV2_CORE__AudioPort);
  const LilvNode* input = n.uri(LV2_CORE__InputPort);
  const LilvNode* sideChain = n.uri(LV2_CORE_PREFIX "isSideChain");
  for (uint32_t i = 0; i < kFirstControl; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), kAudioSymbols[i]);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, audio));
    EXPECT_EQ(lilv_port_is_a(plugin, port, input), i < 4);
    EXPECT_EQ(lilv_port_has_property(plugin, port, sideChain), i == 2 || i == 3) << i;
  }

  Tamsor table;
  const LilvNode* toggled = n.uri(LV2_CORE__toggled);
  const LilvNode* unit = n.uri(LV2_UNITS__unit);
  const LilvNode* render = n.uri(LV2_UNITS__render);
  for (uint32_t i = 0; i < kLatencyPort - kFirstControl; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, kFirstControl + i);
    SCOPED_TRACE(kControlSymbols[i]);
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), kControlSymbols[i]);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, input));
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    ASSERT_TRUE(def && min && max);
    const IParam* p = table.GetParam(ParamOfControl(i));
    if (p) {
      LilvNode* name = lilv_port_get_name(plugin, port);
      EXPECT_STREQ(lilv_node_as_string(name), p->Type() == IParam::kTypeNone ? "Side-chain" : p->GetNameForHost());
      lilv_node_free(name);
      EXPECT_EQ(lilv_node_as_float(def), static_cast<float>(p->Default()));
      EXPECT_EQ(lilv_node_as_float(min), static_cast<float>(p->Min()));
      EXPECT_EQ(lilv_node_as_float(max), static_cast<float>(p->Max()));
      EXPECT_EQ(lilv_port_has_property(plugin, port, toggled), p->Type() != IParam::kTypeDouble);
      if (p->Type() == IParam::kTypeDouble) {
        LilvNodes* units = lilv_port_get_value(plugin, port, unit);
        ASSERT_EQ(lilv_nodes_size(units), 1u);
        LilvNode* format = lilv_world_get(World(), lilv_nodes_get_first(units), render, nullptr);
        ASSERT_NE(format, nullptr);
        const std::string label = p->GetLabelForHost();
        EXPECT_EQ(lilv_node_as_string(format),
                  "%." + std::to_string(p->DisplayPrecision()) + "f" + (label == "-" ? "" : " " + label));
        lilv_node_free(format);
        lilv_nodes_free(units);
      }
    } else {  // the host's bypass
      EXPECT_EQ(lilv_node_as_float(def), 1.0f);
      EXPECT_TRUE(lilv_port_has_property(plugin, port, toggled));
    }
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
  }
  const LilvPort* enabled =
      lilv_plugin_get_port_by_designation(plugin, n.uri(LV2_CORE__InputPort), n.uri(LV2_CORE__enabled));
  ASSERT_NE(enabled, nullptr);
  EXPECT_EQ(lilv_port_get_index(plugin, enabled), kEnablePort);
  const LilvPort* latency = lilv_plugin_get_port_by_index(plugin, kLatencyPort);
  EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, latency)), "latency");
  EXPECT_FALSE(lilv_port_is_a(plugin, latency, input));
  EXPECT_TRUE(lilv_port_has_property(plugin, latency, n.uri(LV2_CORE__reportsLatency)));
  EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), kLatencyPort);
}

void SetPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
  (*static_cast<std::map<std::string, float>*>(user))[symbol] = PortValue(value, size, type);
}

// Each factory preset is found by name, sets every control port to its value and restores its values exactly.
TEST(Lv2Bundle, FactoryPresetsLoadWithTheirExactValues) {
  ASSERT_NE(Plugin(), nullptr);
  Nodes n;
  LilvNodes* presets = lilv_plugin_get_related(Plugin(), n.uri(LV2_PRESETS__Preset));
  ASSERT_EQ(lilv_nodes_size(presets), static_cast<unsigned>(Tamsor::kNumPresets));
  Tamsor table;
  int found = 0;
  LILV_FOREACH(nodes, it, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, it);
    lilv_world_load_resource(World(), preset);
    LilvState* state = lilv_state_new_from_world(World(), Urids().map(), preset);
    ASSERT_NE(state, nullptr);
    int k = 0;
    while (k < table.NPresets() && std::string(table.GetPresetName(k)) != lilv_state_get_label(state)) ++k;
    ASSERT_LT(k, table.NPresets()) << lilv_state_get_label(state);
    ++found;
    ASSERT_TRUE(table.ApplyPreset(k));
    StateChunk expected;
    table.SerializeState(expected, false);

    Plug plug;
    ASSERT_TRUE(plug.ok());
    std::map<std::string, float> ports;
    lilv_state_restore(state, plug.instance(), SetPortValue, &ports, 0, nullptr);
    ASSERT_EQ(ports.size(), static_cast<size_t>(Tamsor::kNumParams));
    for (uint32_t i = 0; i < kLatencyPort - kFirstControl; ++i) {
      if (ParamOfControl(i) < 0) continue;
      EXPECT_EQ(ports[kControlSymbols[i]], static_cast<float>(table.GetParam(ParamOfControl(i))->Value()))
          << kControlSymbols[i];
      plug.Control(kFirstControl + i) = ports[kControlSymbols[i]];
    }
    plug.Run(0);
    EXPECT_EQ(plug.Record(), expected.bytes) << table.GetPresetName(k);
    lilv_state_free(state);
  }
  EXPECT_EQ(found, Tamsor::kNumPresets);
  lilv_nodes_free(presets);
}

// Instantiation that runs out of memory in its last steps, past the plug-in's construction (whose failures the
// plug-in tests cover), answers no instance, throws nothing into the host and leaves no instance behind (whose
// gain-table workers would stay in the task list).
TEST(Lv2Bundle, InstantiationOutOfMemoryAnswersNoInstance) {
  enum Outcome { kMade, kRefused, kThrown };
  // kThrown: the failing allocation was the test host's own, or the module let the exception through.
  const auto instantiate = [](long failing) {
    allocation_counter::arm_failure(failing);
    Outcome outcome = kThrown;
    try {
      Plug plug;
      outcome = plug.ok() ? kMade : kRefused;
    } catch (const std::bad_alloc&) {
    }
    allocation_counter::disarm();
    return outcome;
  };
  ASSERT_EQ(instantiate(1L << 20), kMade);  // also fills the process-wide caches: every later try allocates the same
  const int threads = thread_count();
  // The allocations of one whole instantiation: the first failure index that changes nothing.
  long all = 0;
  for (long high = 1L << 20; all < high;) {
    const long mid = all + (high - all) / 2;
    if (instantiate(mid) == kMade) high = mid;
    else all = mid + 1;
  }
  ASSERT_GT(all, 32);
  int refused = 0;
  for (long n = all - 32; n < all; ++n) {
    const Outcome outcome = instantiate(n);
    EXPECT_NE(outcome, kMade) << "allocation " << n << " of " << all;
    refused += outcome == kRefused;
  }
  EXPECT_GT(refused, 0) << "no failure reached the module's instantiation";
  EXPECT_EQ(thread_count_settling_at(threads), threads);
}

}  // namespace
}  // namespace lv2test
