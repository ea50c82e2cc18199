// The demo material, synthesised so that nothing has to ship: a sustained stereo pad and a mono drum
// pattern to key it with (120 beats per minute, four bars).
#pragma once

#include <string>
#include <vector>

namespace render {

struct DemoSignals {
  int rate = 48000;
  std::vector<double> pad;    // stereo, interleaved
  std::vector<double> drums;  // mono
};

DemoSignals makeDemoSignals(int rate = 48000);

// Writes FOLDER/pad.wav and FOLDER/drums.wav (32-bit float), creating FOLDER when missing.
// Throws ToolError(kExitOutput).
void writeDemoSignals(const std::string& folder);

}  // namespace render
