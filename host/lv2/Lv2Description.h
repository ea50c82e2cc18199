// What a host learns of the plug-in before loading it: URIs, port layout and port symbols. Shared by the
// module and the generator of the bundle's Turtle files, so both always agree.
//
// Symbols and URIs are stored in hosts' sessions and presets: they never change once released (a test
// keeps the list).
#pragma once

#include <cstdint>
#include <string>

class IParam;

namespace lv2desc {

constexpr const char* kPluginUri = "urn:tamsor:expander";
constexpr const char* kUiUri = "urn:tamsor:expander#editor";
constexpr const char* kPresetUriPrefix = "urn:tamsor:expander:preset:";
// The state record (24 plain values, the bypass word, then the tail of the later values) travels as one
// atom:Chunk under this key.
constexpr const char* kRecordKey = "urn:tamsor:expander#record";
// The mixer-strip picture some hosts draw from a plug-in's own small image.
constexpr const char* kInlineDisplayInterface = "http://harrisonconsoles.com/lv2/inlinedisplay#interface";
constexpr const char* kInlineDisplayQueueDraw = "http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw";

struct AudioPort {
  const char* symbol;
  const char* name;
  bool input;
  bool sideChain;
};

// Port indices 0 to 5; the controls follow: the parameters of the state record at kFirstControlPort + i, the
// enable port, the meters, the later parameters in index order, then the latency output.
constexpr AudioPort kAudioPorts[] = {
    {"in_l", "Left in", true, false},
    {"in_r", "Right in", true, false},
    {"side_chain_l", "Side-chain left", true, true},
    {"side_chain_r", "Side-chain right", true, true},
    {"out_l", "Left out", false, false},
    {"out_r", "Right out", false, false},
};
constexpr uint32_t kNumAudioIn = 4;
constexpr uint32_t kNumAudioOut = 2;
constexpr uint32_t kFirstControlPort = kNumAudioIn + kNumAudioOut;
constexpr uint32_t EnablePort(int nRecordParams) { return kFirstControlPort + static_cast<uint32_t>(nRecordParams); }
// The meters' output ports follow the enable port, one per row of kMeterRows.
constexpr uint32_t MeterPort(int nRecordParams, int meter) {
  return EnablePort(nRecordParams) + 1 + static_cast<uint32_t>(meter);
}
// Parameter i: those of the record from kFirstControlPort, the later ones after the meters.
constexpr uint32_t ParamPort(int i, int nRecordParams, int nMeters) {
  return i < nRecordParams ? kFirstControlPort + static_cast<uint32_t>(i)
                           : MeterPort(nRecordParams, nMeters) + static_cast<uint32_t>(i - nRecordParams);
}
// The latency output comes last.
constexpr uint32_t LatencyPort(int nParams, int nRecordParams, int nMeters) {
  return ParamPort(nParams, nRecordParams, nMeters);
}
constexpr const char* kLatencySymbol = "latency";
constexpr const char* kLatencyName = "Latency";
constexpr const char* kEnableSymbol = "enabled";
constexpr const char* kEnableName = "Enabled";

// A parameter of no kind is the side-chain switch, which the VST 3 face keeps from the host; LV2 hosts get it
// as an ordinary switch under this name.
constexpr const char* kSidechainName = "Side-chain";

// The name hosts show for a parameter.
std::string PortName(const IParam& p);
// Its symbol: the name in lower case, every run of other characters one '_'.
std::string PortSymbol(const IParam& p);
// A meter's symbol, by the same rule from its name.
std::string MeterSymbol(int meter);
// Switch ports are toggles: the switches and the side-chain switch.
bool IsToggle(const IParam& p);
// A preset's URI from its name, by the symbol rule.
std::string PresetUri(const char* presetName);

}  // namespace lv2desc
