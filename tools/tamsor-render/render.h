// Rendering files through a configured instance, and measuring its static curve.
#pragma once

#include <csignal>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/tamsor-render/audio_file.h"
#include "tools/tamsor-render/levels.h"
#include "tools/tamsor-render/plugin.h"
#include "tools/tamsor-render/progress.h"
#include "tools/tamsor-render/stop.h"

namespace render {

// What a render met on the way, for the notes the tool prints.
struct RenderReport {
  int64_t inputFrames = 0;  // frames read from the input
  int64_t keyFrames = 0;    // frames read from the key
  double keyPeak = 0;       // largest magnitude in the key
};

// Streams `input` (and `key`, fed to input channels 3 and 4, silence past its end) through `plugin` block by block
// into `output`, compensating the plug-in's latency so that the output lines up with the input and has its
// length. A mono input feeds both channels of a stereo bus, a mono key both key channels. `trace` may be null.
RenderReport renderFile(PluginInstance& plugin, AudioReader& input, AudioReader* key, AudioWriter& output,
                        LevelTrace* trace, ProgressBar& progress);

// Steady output level against steady input level, both in dB (mean square), for input levels `fromDb` to 0 dB,
// one curve per output channel:
// a fresh instance from `module`, configured with `layout` but at kCurveRate and given `source`'s state, is fed
// a steady 1 kHz tone on every input channel (the key included) until it settles at each level. A steady level
// does not depend on the rate, and a fixed one bounds the cost whatever rate a file's header claims.
constexpr int kCurveRate = 48000;
using Curve = std::vector<std::pair<double, double>>;
std::vector<Curve> measureStaticCurve(PluginModule& module, const PluginInstance& source, const Layout& layout,
                                      double fromDb = -72.0);

}  // namespace render
