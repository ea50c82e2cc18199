// The reference the LV2 face must match: the same record rendered by the VST 3 bundle in 32-bit processing.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lv2test {

class Plug;

using Channels = std::vector<std::vector<float>>;

// Four channels of level steps (main left/right, side-chain left/right) that cross the thresholds both ways;
// the side-chain steps at other times than the main signal, so following it changes the result.
Channels SteppedInput(int frames);

// Renders `in` (4 channels) through Tamsor.vst3 at 44.1 kHz in 32-bit blocks of `block` samples after loading
// `record` as the controller state and waiting for the background work it starts. Fails the test on any error.
// With `meters`, each block's output parameters too: the plain values (dB) of its points, in the order of the
// parameter list.
Channels RenderVst3(const std::vector<uint8_t>& record, const Channels& in, int block = 512,
                    std::vector<std::vector<double>>* meters = nullptr);

// The state record of a VST 3 instance just initialised, or after the "Preset" parameter's value `preset`
// arrived with a block (when not negative).
std::vector<uint8_t> Vst3Record(double preset = -1.0);

// Renders `in` through the instance in runs of the given lengths, cycled, connecting the audio ports to a new
// place in the buffers before every run.
Channels RenderLv2(Plug& plug, const Channels& in, const std::vector<uint32_t>& runs);

// Index of the first sample (channel after channel) whose bits differ; SIZE_MAX for none.
size_t FirstDifference(const Channels& a, const Channels& b);

}  // namespace lv2test
