// The picture of a render: input level, key level and applied gain over time, and beside them the static
// curve (steady output level against steady input level) at the settings used.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/tamsor-render/atomic_file.h"

namespace render {

struct PlotData {
  std::string title;
  double windowSeconds = 0.01;  // time step of the traces
  std::vector<double> inputDb;  // mean-square levels, dB
  std::vector<double> keyDb;    // empty without a side-chain key
  // One gain trace (NaN where not measured) and one static curve ((input dB, output dB), ascending input) for all
  // channels, or one of each per channel with `channels` naming them.
  std::vector<std::vector<double>> gainDb;
  std::vector<std::vector<std::pair<double, double>>> curves;
  std::vector<std::string> channels;
};


// The label of an axis tick at `v` on an axis ticked every `step`: as many decimals as the step needs.
std::string tickText(double v, double step);

// Writes the PNG into `file`'s temporary file; the caller commits it. Answers false when the font found lacked
// characters and plainer ones stand in. Throws ToolError(kExitOutput).
bool writePlot(AtomicFile& file, const PlotData& data);

}  // namespace render
