// Writes the bundle's Turtle files from the plug-in's own tables: manifest.ttl, Tamsor.ttl (ports from the
// parameter table) and presets.ttl (the factory presets, then the rows of the preset table, the file the
// .vstpreset files are made from). Run by the build; usage: tamsor-lv2-ttl DIR BINARY PRESET_TABLE.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/lv2/Lv2Description.h"
#include "plugin/Meters.h"
#include "plugin/Tamsor.h"

namespace {

// Shortest text that reads back as v, as a plain decimal number ("100.0", never "1e+02"): some hosts read only
// decimals in presets and skip a port whose value is written as a double. An exponent is left only where no
// 17 decimals can hold the value.
std::string Number(double v) {
  char buf[64];
  for (int decimals = 1; decimals <= 17; ++decimals) {
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    if (std::strtod(buf, nullptr) == v) return buf;
  }
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Escapes the quote and the backslash, the two characters that would end or alter the literal. All
// else passes through unchanged, so the text must not contain line breaks.
std::string Quoted(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

// Turtle prefixes hold for one document only, so Plugin, Presets and Manifest each begin their
// text with this block.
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

// Standard Base64 with padding, as xsd:base64Binary requires; an empty vector gives an empty
// string.
std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    // Packs three bytes into 24 bits, first byte highest; bytes past the end count as 0.
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? bytes[i + k] : 0u);
    // n bytes need n + 1 digits, and '=' fills the group up to four. The single byte 0xFF gives v
    // = 0xFF0000, digits 63 and 48, and so "/w==".
    for (size_t k = 0; k < 4; ++k) s += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return s;
}

std::string Uri(const std::string& u) { return "<" + u + ">"; }

// What a port shows for a value: a switch is on from 0.5, and hosts read a toggle between 0 and 1 each their own
// way, so a toggle gets the 0 or 1 the plug-in acts on.
double PortValue(const IParam& p, double v) { return lv2desc::IsToggle(p) ? (v >= 0.5 ? 1.0 : 0.0) : v; }

void ControlPort(std::ostream& o, uint32_t index, const std::string& symbol, const std::string& name,
                 const IParam& p, double def, const char* designation = nullptr) {
  o << " , [\n    a lv2:InputPort , lv2:ControlPort ;\n    lv2:index " << index << " ;\n    lv2:symbol "
    << Quoted(symbol) << " ;\n    lv2:name " << Quoted(name) << " ;\n    lv2:default " << Number(PortValue(p, def))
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
    << "  lv2:optionalFeature " << Uri(lv2desc::kInlineDisplayQueueDraw) << " ;\n"
    << "  lv2:extensionData state:interface , " << Uri(lv2desc::kInlineDisplayInterface) << " ;\n  ui:ui " << Uri(lv2desc::kUiUri) << " ;\n  lv2:port";
  uint32_t index = 0;
  for (const lv2desc::AudioPort& a : lv2desc::kAudioPorts) {
    o << (index ? " , [" : " [") << "\n    a " << (a.input ? "lv2:InputPort" : "lv2:OutputPort")
      << " , lv2:AudioPort ;\n    lv2:index " << index << " ;\n    lv2:symbol " << Quoted(a.symbol)
      << " ;\n    lv2:name " << Quoted(a.name);
    if (a.sideChain) o << " ;\n    lv2:portProperty lv2:isSideChain , lv2:connectionOptional";
    o << "\n  ]";
    ++index;
  }
  // The defaults are the values a fresh instance holds, preset 0's (as in the VST 3 face), so that a host that
  // starts the ports at their defaults hears the same as a fresh VST 3 instance.
  const int record = plug.NRecordParams();
  for (int i = 0; i < record; ++i) {
    const IParam& p = *plug.GetParam(i);
    ControlPort(o, lv2desc::ParamPort(i, record, kNumMeters), lv2desc::PortSymbol(p), lv2desc::PortName(p), p, p.Value());
  }
  // The host's bypass: on (1) processes, off passes the main input through.
  IParam toggle;
  toggle.InitBool(lv2desc::kEnableName, true);
  ControlPort(o, lv2desc::EnablePort(record), lv2desc::kEnableSymbol, lv2desc::kEnableName, toggle, 1.0,
              "lv2:enabled");
  for (int m = 0; m < kNumMeters; ++m) {
    const MeterRow& row = kMeterRows[m];
    o << " , [\n    a lv2:OutputPort , lv2:ControlPort ;\n    lv2:index " << lv2desc::MeterPort(record, m)
      << " ;\n    lv2:symbol " << Quoted(lv2desc::MeterSymbol(m)) << " ;\n    lv2:name " << Quoted(row.name)
      << " ;\n    lv2:default " << Number(row.min) << " ;\n    lv2:minimum "
      << Number(row.min) << " ;\n    lv2:maximum " << Number(row.max) << " ;\n    units:unit units:db\n  ]";
  }
  // The parameters after the record, then the latency the lookahead gives.
  for (int i = record; i < plug.NParams(); ++i) {
    const IParam& p = *plug.GetParam(i);
    ControlPort(o, lv2desc::ParamPort(i, record, kNumMeters), lv2desc::PortSymbol(p), lv2desc::PortName(p), p, p.Value());
  }
  o << " , [\n    a lv2:OutputPort , lv2:ControlPort ;\n    lv2:index " << lv2desc::LatencyPort(plug.NParams(), record, kNumMeters)
    << " ;\n    lv2:symbol " << Quoted(lv2desc::kLatencySymbol) << " ;\n    lv2:name " << Quoted(lv2desc::kLatencyName)
    << " ;\n    lv2:designation lv2:latency ;\n    lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
    << "    lv2:minimum 0.0 ;\n    lv2:maximum " << Number(std::ceil(Tamsor::kMaxLookaheadMs * 0.001 * 768000))
    << " ;\n    units:unit units:frame\n  ]";
  o << " .\n\n" << Uri(lv2desc::kInlineDisplayQueueDraw) << " a lv2:Feature .\n"
    << Uri(lv2desc::kInlineDisplayInterface) << " a lv2:ExtensionData .\n\n" << Uri(lv2desc::kRecordKey) << "\n  a rdf:Property ;\n  rdfs:label \"state record\" ;\n"
    << "  rdfs:comment \"The first " << record << " parameters' plain values as little-endian doubles in index order, the bypass as a "
       "little-endian 32-bit word, then the tail of the later parameters' values\" .\n";
  // The editor: embedded with ui:parent (or a window of its own through the show interface), driven by idle calls.
  o << "\n" << Uri(lv2desc::kUiUri) << "\n  a ui:X11UI ;\n"
    << "  lv2:optionalFeature ui:parent , ui:resize , ui:touch , ui:idleInterface , ui:noUserResize ;\n"
    << "  lv2:extensionData ui:idleInterface , ui:showInterface";
  // Hosts send a UI only the output ports it asks for.
  for (int m = 0; m < kNumMeters; ++m)
    o << " ;\n  ui:portNotification [ ui:plugin " << Uri(lv2desc::kPluginUri) << " ; lv2:symbol "
      << Quoted(lv2desc::MeterSymbol(m)) << " ; ui:protocol ui:floatProtocol ]";
  o << " .\n";
  return o.str();
}

// A row of the preset table: its name, then "TITLE=VALUE" settings separated by " | ", applied in order to a
// fresh instance. TITLE is a parameter's host title or the side-chain switch's name; VALUE is "on" or "off" for
// a switch, else a plain number within the range. Throws runtime_error naming the fault.
struct UserPreset {
  std::string name;
  std::vector<std::pair<int, double>> values;  // parameter index, plain value
};

IParam* ParamByTitle(Tamsor& plug, const std::string& title) {
  for (int i = 0; i < plug.NParams(); ++i)
    if (lv2desc::PortName(*plug.GetParam(i)) == title) return plug.GetParam(i);
  return nullptr;
}

UserPreset ParseRow(Tamsor& plug, const std::string& row) {
  UserPreset preset;
  for (size_t from = 0, to = 0; to != std::string::npos; from = to + 3) {
    to = row.find(" | ", from);
    const std::string cell = row.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (preset.name.empty()) {
      if (cell.empty()) throw std::runtime_error("a row without a name");
      preset.name = cell;
      continue;
    }
    const size_t eq = cell.find('=');
    const std::string title = cell.substr(0, eq), text = eq == std::string::npos ? "" : cell.substr(eq + 1);
    IParam* p = ParamByTitle(plug, title);
    if (!p) throw std::runtime_error(preset.name + ": no parameter \"" + title + "\"");
    double v = 0.0;
    if (lv2desc::IsToggle(*p) && (text == "on" || text == "off")) {
      v = text == "on" ? 1.0 : 0.0;
    } else {
      char* end = nullptr;
      v = std::strtod(text.c_str(), &end);
      if (text.empty() || *end || !(v >= p->Min() && v <= p->Max()))
        throw std::runtime_error(preset.name + ": \"" + text + "\" is no value of \"" + title + "\"");
    }
    preset.values.emplace_back(static_cast<int>(p - plug.GetParam(0)), v);
  }
  return preset;
}

std::vector<UserPreset> ReadTable(Tamsor& plug, const std::string& path) {
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::vector<UserPreset> presets;
  for (std::string line; std::getline(f, line);)
    if (!line.empty() && line[0] != '#') presets.push_back(ParseRow(plug, line));
  return presets;
}

// Sets a row's values the way a VST 3 host sets them, through the normalised value, so both formats' presets
// hold the same doubles; a parameter the host does not see takes the plain value, as a state record does.
void ApplyRow(Tamsor& plug, const UserPreset& preset) {
  plug.ApplyPreset(0);
  for (const auto& [i, v] : preset.values) {
    IParam& p = *plug.GetParam(i);
    if (p.Type() == IParam::kTypeNone)
      p.Set(v);
    else
      p.SetNormalized(p.GetNormalized(v));
  }
}

// The preset as the instance holds it now: toggles at the value the plug-in acts on, ports and record alike.
void Preset(std::ostream& o, Tamsor& plug, const std::string& name) {
  o << Uri(lv2desc::PresetUri(name.c_str())) << "\n  a pset:Preset ;\n  lv2:appliesTo " << Uri(lv2desc::kPluginUri)
    << " ;\n  rdfs:label " << Quoted(name) << " ;\n  lv2:port";
  for (int i = 0; i < plug.NParams(); ++i) {
    IParam& p = *plug.GetParam(i);
    const double v = PortValue(p, p.Value());
    p.Set(v);  // the record below holds what the ports say
    o << (i ? " ," : "") << " [\n    lv2:symbol " << Quoted(lv2desc::PortSymbol(p)) << " ;\n    pset:value "
      << Number(v) << "\n  ]";
  }
  // The record too, which holds the values exactly where a port's float cannot (0.1, for one), and its tail.
  StateChunk record;
  plug.SerializeState(record, false);
  o << " ;\n  state:state [\n    " << Uri(lv2desc::kRecordKey) << " \"" << Base64(record.bytes)
    << "\"^^xsd:base64Binary\n  ] .\n\n";
}

std::vector<std::string> PresetNames(Tamsor& plug, const std::vector<UserPreset>& user) {
  std::vector<std::string> names;
  for (int k = 0; k < plug.NPresets(); ++k) names.emplace_back(plug.GetPresetName(k));
  for (const UserPreset& u : user) names.push_back(u.name);
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (lv2desc::PresetUri(names[i].c_str()) == lv2desc::PresetUri(names[j].c_str()))
        throw std::runtime_error("presets \"" + names[j] + "\" and \"" + names[i] + "\" would share one URI");
  return names;
}

std::string Presets(Tamsor& plug, const std::vector<UserPreset>& user) {
  std::ostringstream o;
  o << kPrefixes;
  for (int k = 0; k < plug.NPresets(); ++k)
    if (plug.ApplyPreset(k)) Preset(o, plug, plug.GetPresetName(k));
  for (const UserPreset& u : user) {
    ApplyRow(plug, u);
    Preset(o, plug, u.name);
  }
  return o.str();
}

std::string Manifest(const std::vector<std::string>& presets, const std::string& binary) {
  std::ostringstream o;
  o << kPrefixes << Uri(lv2desc::kPluginUri) << "\n  a lv2:Plugin , lv2:ExpanderPlugin , doap:Project ;\n  lv2:binary " << Uri(binary)
    << " ;\n  rdfs:seeAlso <Tamsor.ttl> .\n\n" << Uri(lv2desc::kUiUri) << "\n  a ui:X11UI ;\n  ui:binary "
    << Uri(binary) << " ;\n  rdfs:seeAlso <Tamsor.ttl> .\n";
  for (const std::string& name : presets)
    o << "\n" << Uri(lv2desc::PresetUri(name.c_str())) << "\n  a pset:Preset ;\n  lv2:appliesTo "
      << Uri(lv2desc::kPluginUri) << " ;\n  rdfs:seeAlso <presets.ttl> .\n";
  return o.str();
}

// One check after close covers a failed open, a failed write and a failed final flush, as each
// leaves the stream in a failed state. Binary mode keeps line ends the same on every platform.
bool Write(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) std::fprintf(stderr, "tamsor-lv2-ttl: cannot write %s\n", path.c_str());
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tamsor-lv2-ttl DIR BINARY PRESET_TABLE\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    Tamsor plug;
    const std::vector<UserPreset> user = ReadTable(plug, argv[3]);
    const std::vector<std::string> names = PresetNames(plug, user);
    plug.ApplyPreset(0);  // what a fresh instance holds: the ports' defaults
    const std::string plugin = Plugin(plug);
    const bool ok = Write(dir + "/Tamsor.ttl", plugin) && Write(dir + "/presets.ttl", Presets(plug, user)) &&
                    Write(dir + "/manifest.ttl", Manifest(names, argv[2]));
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsor-lv2-ttl: %s\n", e.what());
    return 1;
  }
}
