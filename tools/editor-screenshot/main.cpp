// Writes the editor, drawn off-screen, to the PNG file named on the command line (the README's screenshot):
// at the default state, or with --demo during playback of the demo: the synthesised pad keyed by the drums
// through one of the presets of resources/presets/presets.txt, the editor's timer ticking every 40 ms of audio,
// caught SECONDS into it.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/Tamsor.h"
#include "plugin/gui/IGraphics.h"
#include "tools/tamsor-render/demo_signals.h"

namespace {

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(' '), last = s.find_last_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// The preset's settings, "TITLE=VALUE" as tamsor-render --set takes them, over a fresh instance's state.
void ApplyPreset(Tamsor& plug, const std::string& file, const std::string& name) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || Trim(line.substr(0, line.find('|'))) != name) continue;
    plug.ApplyPreset(0);
    for (size_t at = line.find('|'); at != std::string::npos;) {
      const size_t next = line.find('|', at + 1);
      const std::string item = Trim(line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
      at = next;
      const size_t eq = item.find('=');
      const std::string title = item.substr(0, eq), value = item.substr(eq + 1);
      int idx = -1;
      for (int i = 0; i < plug.NParams(); ++i) {
        const IParam* p = plug.GetParam(i);
        const std::string shown = p->Type() == IParam::kTypeNone ? "Side-chain" : p->GetNameForHost();
        if (shown == title) idx = i;
      }
      if (idx < 0 || eq == std::string::npos) throw std::runtime_error("unknown setting \"" + item + "\"");
      const double v = value == "on" ? 1.0 : value == "off" ? 0.0 : std::strtod(value.c_str(), nullptr);
      std::lock_guard<std::recursive_mutex> lock(plug.PluginLock());
      plug.GetParam(idx)->Set(plug.GetParam(idx)->Clamp(v));
      plug.ParameterChanged(idx);
    }
    plug.RedrawParamControls();
    return;
  }
  throw std::runtime_error("no preset \"" + name + "\" in " + file);
}

// The demo through the plug-in up to `seconds`, ticking the editor as its timer would.
void PlayDemo(Tamsor& plug, double seconds) {
  const render::DemoSignals demo = render::makeDemoSignals(48000);
  constexpr int kBlock = 480, kTick = 1920;  // 10 ms blocks, 40 ms ticks
  plug.SetSampleRate(demo.rate);
  plug.SetMaxBlockSize(kBlock);
  plug.ResetDsp();
  for (int c = 0; c < 4; ++c) plug.InChannels()[static_cast<size_t>(c)].connected = true;
  std::vector<double> in[4], out[2];
  for (auto& v : in) v.resize(kBlock);
  for (auto& v : out) v.resize(kBlock);
  const size_t frames = std::min(demo.drums.size(), static_cast<size_t>(seconds * demo.rate));
  std::vector<IRECT> changed;
  for (size_t pos = 0; pos + kBlock <= frames; pos += kBlock) {
    for (int t = 0; t < kBlock; ++t) {
      in[0][t] = demo.pad[2 * (pos + t)];
      in[1][t] = demo.pad[2 * (pos + t) + 1];
      in[2][t] = in[3][t] = demo.drums[pos + t];  // the mono key on both key channels
    }
    double* ins[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    double* outs[2] = {out[0].data(), out[1].data()};
    {
      std::lock_guard<std::recursive_mutex> lock(plug.PluginLock());
      plug.ProcessBlock(ins, outs, kBlock);
    }
    if ((pos + kBlock) % kTick == 0) {
      changed.clear();
      plug.GetGUI()->Draw(changed);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool demo = argc == 6 && std::string(argv[2]) == "--demo";
  if (argc != 2 && !demo) {
    std::fprintf(stderr, "usage: editor-screenshot OUTPUT.png [--demo PRESETS.txt PRESET SECONDS]\n");
    return 2;
  }
  try {
    Tamsor plug;
    if (demo) {
      ApplyPreset(plug, argv[3], argv[4]);
      PlayDemo(plug, std::strtod(argv[5], nullptr));
    }
    std::vector<IRECT> changed;
    plug.GetGUI()->Draw(changed, true);
    const cairo_status_t status = cairo_surface_write_to_png(plug.GetGUI()->Surface(), argv[1]);
    if (status != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "editor-screenshot: %s: %s\n", argv[1], cairo_status_to_string(status));
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "editor-screenshot: %s\n", e.what());
    return 1;
  }
  return 0;
}
