// Writes the bundle's Turtle files from the plug-in's own tables: manifest.ttl, Tamsor.ttl (ports from the
// parameter table) and presets.ttl (the factory presets). Run by the build; usage: tamsor-lv2-ttl DIR BINARY.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/lv2/Lv2Description.h"
#include "plugin/Tamsor.h"

namespace {

// Shortest text that reads back as v, always with a decimal point or exponent (a Turtle double or decimal).
std::string Number(double v) {
  char buf[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::string s = buf;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::string Quoted(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";

std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? bytes[i + k] : 0u);
    for (size_t k = 0; k < 4; ++k) s += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return s;
}

std::string Uri(const std::string& u) { return "<" + u + ">"; }

void ControlPort(std::ostream& o, uint32_t index, const std::string& symbol, const std::string& name,
                 const IParam& p, const char* designation = nullptr) {
  o << " , [\n    a lv2:InputPort , lv2:ControlPort ;\n    lv2:index " << index << " ;\n    lv2:symbol "
    << Quoted(symbol) << " ;\n    lv2:name " << Quoted(name) << " ;\n    lv2:default " << Number(p.Default())
    << " ;\n    lv2:minimum " << Number(p.Min()) << " ;\n    lv2:maximum " << Number(p.Max());
  if (lv2desc::IsToggle(p)) {
    o << " ;\n    lv2:portProperty lv2:toggled";
    if (p.NDisplayTexts() == 2)
      o << " ;\n    lv2:scalePoint [ rdfs:label " << Quoted(p.GetDisplayText(0)) << " ; rdf:value 0.0 ] , [ rdfs:label "
        << Quoted(p.GetDisplayText(1)) << " ; rdf:value 1.0 ]";
  } else {
    // A unit of its own per port, so the display keeps the parameter's decimals and label; "-" marks a value
    // without a unit and is not shown after it.
    const std::string label = p.GetLabelForHost();
    const bool shown = !label.empty() && label != "-";
    const std::string render = "%." + std::to_string(p.DisplayPrecision()) + "f" + (shown ? " " + label : "");
    o << " ;\n    units:unit [\n      a units:Unit ;\n      rdfs:label " << Quoted(label) << " ;\n      units:symbol "
      << Quoted(label) << " ;\n      units:render " << Quoted(render) << "\n    ]";
  }
  if (designation) o << " ;\n    lv2:designation " << designation;
  o << "\n  ]";
}

std::string Plugin(Tamsor& plug) {
  std::ostringstream o;
  o << kPrefixes << Uri(lv2desc::kPluginUri) << "\n  a lv2:Plugin , lv2:ExpanderPlugin , doap:Project ;\n  doap:name \"Tamsor\" ;\n"
    << "  doap:maintainer [ foaf:name \"Tamsor\" ] ;\n"
    << "  rdfs:comment \"Two-channel side-chain expander\" ;\n"
    << "  lv2:optionalFeature urid:map , opts:options , bufsz:boundedBlockLength ;\n"
    << "  opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
    << "  lv2:extensionData state:interface ;\n  ui:ui " << Uri(lv2desc::kUiUri) << " ;\n  lv2:port";
  uint32_t index = 0;
  for (const lv2desc::AudioPort& a : lv2desc::kAudioPorts) {
    o << (index ? " , [" : " [") << "\n    a " << (a.input ? "lv2:InputPort" : "lv2:OutputPort")
      << " , lv2:AudioPort ;\n    lv2:index " << index << " ;\n    lv2:symbol " << Quoted(a.symbol)
      << " ;\n    lv2:name " << Quoted(a.name);
    if (a.sideChain) o << " ;\n    lv2:portProperty lv2:isSideChain , lv2:connectionOptional";
    o << "\n  ]";
    ++index;
  }
  // The host's bypass: on (1) processes, off passes the main input through.
  IParam toggle;
  toggle.InitBool(lv2desc::kEnableName, true);
  for (int i = 0; i <= plug.NParams(); ++i) {
    if (i == plug.NRecordParams())
      ControlPort(o, lv2desc::EnablePort(plug.NRecordParams()), lv2desc::kEnableSymbol, lv2desc::kEnableName,
                  toggle, "lv2:enabled");
    if (i == plug.NParams()) break;
    const IParam& p = *plug.GetParam(i);
    ControlPort(o, lv2desc::ParamPort(i, plug.NRecordParams()), lv2desc::PortSymbol(p), lv2desc::PortName(p), p);
  }
  o << " , [\n    a lv2:OutputPort , lv2:ControlPort ;\n    lv2:index " << lv2desc::LatencyPort(plug.NParams())
    << " ;\n    lv2:symbol " << Quoted(lv2desc::kLatencySymbol) << " ;\n    lv2:name " << Quoted(lv2desc::kLatencyName)
    << " ;\n    lv2:designation lv2:latency ;\n    lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
    << "    lv2:minimum 0 ;\n    lv2:maximum " << static_cast<int>(Tamsor::kMaxLookaheadMs * 0.001 * 768000) + 1
    << " ;\n    units:unit units:frame\n  ]";
  o << " .\n\n" << Uri(lv2desc::kRecordKey) << "\n  a rdf:Property ;\n  rdfs:label \"state record\" ;\n"
    << "  rdfs:comment \"The first " << plug.NRecordParams() << " parameters' plain values as little-endian doubles in index order, the bypass as a "
       "little-endian 32-bit word, then the tail of the later parameters' values\" .\n";
  // The editor: embedded with ui:parent (or a window of its own through the show interface), driven by idle calls.
  o << "\n" << Uri(lv2desc::kUiUri) << "\n  a ui:X11UI ;\n"
    << "  lv2:optionalFeature ui:parent , ui:resize , ui:touch , ui:idleInterface , ui:noUserResize ;\n"
    << "  lv2:extensionData ui:idleInterface , ui:showInterface .\n";
  return o.str();
}

std::string Presets(Tamsor& plug) {
  std::ostringstream o;
  o << kPrefixes;
  for (int k = 0; k < plug.NPresets(); ++k) {
    if (!plug.ApplyPreset(k)) continue;
    o << Uri(lv2desc::PresetUri(plug.GetPresetName(k))) << "\n  a pset:Preset ;\n  lv2:appliesTo "
      << Uri(lv2desc::kPluginUri) << " ;\n  rdfs:label " << Quoted(plug.GetPresetName(k)) << " ;\n  lv2:port";
    for (int i = 0; i < plug.NParams(); ++i) {
      const IParam& p = *plug.GetParam(i);
      o << (i ? " ," : "") << " [\n    lv2:symbol " << Quoted(lv2desc::PortSymbol(p)) << " ;\n    pset:value "
        << Number(p.Value()) << "\n  ]";
    }
    // The record too, which holds the values exactly where a port's float cannot (0.1, for one).
    StateChunk record;
    plug.SerializeState(record, false);
    o << " ;\n  state:state [\n    " << Uri(lv2desc::kRecordKey) << " \"" << Base64(record.bytes)
      << "\"^^xsd:base64Binary\n  ] .\n\n";
  }
  return o.str();
}

std::string Manifest(Tamsor& plug, const std::string& binary) {
  std::ostringstream o;
  o << kPrefixes << Uri(lv2desc::kPluginUri) << "\n  a lv2:Plugin , lv2:ExpanderPlugin , doap:Project ;\n  lv2:binary " << Uri(binary)
    << " ;\n  rdfs:seeAlso <Tamsor.ttl> .\n\n" << Uri(lv2desc::kUiUri) << "\n  a ui:X11UI ;\n  ui:binary "
    << Uri(binary) << " ;\n  rdfs:seeAlso <Tamsor.ttl> .\n";
  for (int k = 0; k < plug.NPresets(); ++k)
    o << "\n" << Uri(lv2desc::PresetUri(plug.GetPresetName(k))) << "\n  a pset:Preset ;\n  lv2:appliesTo "
      << Uri(lv2desc::kPluginUri) << " ;\n  rdfs:seeAlso <presets.ttl> .\n";
  return o.str();
}

bool Write(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) std::fprintf(stderr, "tamsor-lv2-ttl: cannot write %s\n", path.c_str());
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tamsor-lv2-ttl DIR BINARY\n");
    return 2;
  }
  const std::string dir = argv[1];
  Tamsor plug;
  const std::string plugin = Plugin(plug);  // before the presets change the values
  const bool ok = Write(dir + "/Tamsor.ttl", plugin) && Write(dir + "/presets.ttl", Presets(plug)) &&
                  Write(dir + "/manifest.ttl", Manifest(plug, argv[2]));
  return ok ? 0 : 1;
}
