// What a host reads from the bundle before running it: ports, ranges, symbols, presets.
#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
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
    "side_chain", "dry_wet", "enabled"};
const char* const kMeterSymbols[] = {"gain_reduction_ch1", "gain_reduction_ch2", "detector_level_ch1",
                                     "detector_level_ch2", "output_level_ch1",   "output_level_ch2"};
// The parameters after the record, after the meters; then the latency output.
const char* const kTailSymbols[] = {"range_ch1", "hold_ch1", "side_chain_high_pass_ch1", "side_chain_low_pass_ch1",
                                    "range_ch2", "hold_ch2", "side_chain_high_pass_ch2", "side_chain_low_pass_ch2",
                                    "side_chain_listen", "lookahead"};
constexpr uint32_t kNumInputControls = kNumParams + 1 + kNumTailParams;
// Input control k: the record's parameters, the enable port, then the later parameters.
uint32_t InputPort(uint32_t k) { return k <= kNumParams ? kFirstControl + k : kFirstTailPort + (k - kNumParams - 1); }
const char* InputSymbol(uint32_t k) { return k <= kNumParams ? kControlSymbols[k] : kTailSymbols[k - kNumParams - 1]; }
// Its parameter; -1 for the enable port.
int ParamOfControl(uint32_t k) { return k < kNumParams ? static_cast<int>(k) : k == kNumParams ? -1 : static_cast<int>(k) - 1; }

// Owns the URI nodes made for one test and frees them when it ends, also when a failed ASSERT
// returns early.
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
  for (uint32_t i = 0; i < kNumInputControls; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, InputPort(i));
    SCOPED_TRACE(InputSymbol(i));
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), InputSymbol(i));
    EXPECT_TRUE(lilv_port_is_a(plugin, port, input));
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    ASSERT_TRUE(def && min && max);
    const IParam* p = table.GetParam(ParamOfControl(i));
    if (p) {
      LilvNode* name = lilv_port_get_name(plugin, port);
      EXPECT_STREQ(lilv_node_as_string(name), p->Type() == IParam::kTypeNone ? "Side-chain" : p->GetNameForHost());
      lilv_node_free(name);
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

  // The meters: output controls in dB, after every input.
  const LilvNode* output = n.uri(LV2_CORE__OutputPort);
  const LilvNode* control = n.uri(LV2_CORE__ControlPort);
  const LilvNode* db = n.uri(LV2_UNITS__db);
  for (uint32_t i = 0; i < kNumMeterPorts; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, kFirstMeterPort + i);
    SCOPED_TRACE(kMeterSymbols[i]);
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), kMeterSymbols[i]);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, output));
    EXPECT_TRUE(lilv_port_is_a(plugin, port, control));
    LilvNodes* units = lilv_port_get_value(plugin, port, unit);
    ASSERT_EQ(lilv_nodes_size(units), 1u);
    EXPECT_TRUE(lilv_node_equals(lilv_nodes_get_first(units), db));
    lilv_nodes_free(units);
  }

  // The latency the lookahead gives, last.
  const LilvPort* latency = lilv_plugin_get_port_by_index(plugin, kLatencyPort);
  EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, latency)), "latency");
  EXPECT_FALSE(lilv_port_is_a(plugin, latency, input));
  EXPECT_TRUE(lilv_port_has_property(plugin, latency, n.uri(LV2_CORE__reportsLatency)));
  EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), kLatencyPort);
}

// Qtractor skips a preset's port value written as a double ("-4e+01"), leaving the port where it was: every
// number a host reads from the bundle is a plain decimal.
TEST(Lv2Bundle, NumbersAreWrittenAsDecimals) {
  const std::regex number(R"((pset:value|lv2:default|lv2:minimum|lv2:maximum|rdf:value) ([^ ;\]\n]+))");
  const std::regex decimal(R"(-?[0-9]+\.[0-9]+)");
  int seen = 0;
  for (const char* file : {"Tamsor.ttl", "presets.ttl"}) {
    std::ifstream f(std::string(TAMSOR_LV2_PATH) + "/Tamsor.lv2/" + file);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it, ++seen)
      EXPECT_TRUE(std::regex_match((*it)[2].str(), decimal)) << file << ": " << it->str();
  }
  EXPECT_GT(seen, 200);
}

// Instantiation that runs out of memory in its last steps, past the plug-in's construction (whose failures the
// plug-in tests cover), answers no instance, throws nothing into the host and leaves no instance behind (whose
// gain-table workers would stay in the task list).
TEST(Lv2Bundle, InstantiationOutOfMemoryAnswersNoInstance) {
  enum Outcome { kMade, kRefused, kThrown };
  // kThrown: the failing allocation was the test host's own, or the module let the exception through.
  const auto instantiate = [](long failing) {
    // Armed just before the Plug is built and disarmed before returning, so that the failure
    // cannot hit the test's own later allocations. The Plug is destroyed inside the try block, so
    // no instance outlives a call.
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
  // Taken after the first instance is gone, so that threads which stay for the whole process
  // belong to the baseline.
  const int threads = thread_count();
  // The allocations of one whole instantiation: the first failure index that changes nothing.
  long all = 0;
  // Binary search: high is an index known to give an instance, and everything below all is taken
  // to spoil one. From 2^20 the first probe is 524288, and about 20 instantiations find the border
  // instead of a million. This holds only while each try allocates the same.
  for (long high = 1L << 20; all < high;) {
    const long mid = all + (high - all) / 2;
    if (instantiate(mid) == kMade) high = mid;
    else all = mid + 1;
  }
  // Keeps all - 32 above zero, so the loop below starts at a real allocation.
  ASSERT_GT(all, 32);
  int refused = 0;
  for (long n = all - 32; n < all; ++n) {
    const Outcome outcome = instantiate(n);
    EXPECT_NE(outcome, kMade) << "allocation " << n << " of " << all;
    // Only refusals are counted. A thrown outcome is tolerated, since the failing allocation may
    // be the test host's own, but at least one of the 32 must have reached the module.
    refused += outcome == kRefused;
  }
  EXPECT_GT(refused, 0) << "no failure reached the module's instantiation";
  EXPECT_EQ(thread_count_settling_at(threads), threads);
}

}  // namespace
}  // namespace lv2test
