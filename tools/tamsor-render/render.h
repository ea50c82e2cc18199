// Rendering files through a configured instance, and measuring its static curve.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "tools/tamsor-render/audio_file.h"
#include "tools/tamsor-render/levels.h"
#include "tools/tamsor-render/plugin.h"
#include "tools/tamsor-render/progress.h"

namespace render {

// Set by a signal handler; the render stops with ToolError(kExitInterrupted) at the next block.
extern std::atomic<bool> interrupted;

// Streams `input` (and `key`, fed to input channels 3 and 4, silence past its end) through `plugin` block by block
// into `output`, compensating the plug-in's latency so that the output lines up with the input and has its
// length. A mono input feeds both channels of a stereo bus, a mono key both key channels. `trace` may be null.
void renderFile(PluginInstance& plugin, AudioReader& input, AudioReader* key, AudioWriter& output, LevelTrace* trace,
                ProgressBar& progress);

// Steady output level against steady input level, both in dB (mean square), for input levels `fromDb` to 0 dB:
// a fresh instance from `module`, configured with `layout` and given `source`'s state, is fed a steady 1 kHz tone
// on every input channel (the key included) until it settles at each level.
std::vector<std::pair<double, double>> measureStaticCurve(PluginModule& module, const PluginInstance& source,
                                                          const Layout& layout, double fromDb = -72.0);

}  // namespace render
