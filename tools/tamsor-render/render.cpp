/*
 * Drives a configured plug-in instance in blocks of at most maxBlock frames through its
 * per-channel input() and output() buffers. renderFile() spreads the interleaved file samples over
 * those buffers, collects the result again and removes the latency. measureStaticCurve() works on
 * a second instance carrying the source's state, so the source does not process the test tone.
 * Both loops call throwIfInterrupted() before each block.
 */
#include "tools/tamsor-render/render.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "host/vst3/hosting/BackgroundWork.h"
#include "tools/tamsor-render/errors.h"

namespace render {

RenderReport renderFile(PluginInstance& plugin, AudioReader& input, AudioReader* key, AudioWriter& output,
                        LevelTrace* trace, ProgressBar& progress) {
  const int block = plugin.maxBlock();
  const int C = input.channels(), K = key ? key->channels() : 0;
  const int I = plugin.inputChannels(), O = plugin.outputChannels();
  const int mainPart = key ? 2 : I;
  std::vector<double> in(static_cast<size_t>(block * C)), keyed(static_cast<size_t>(block * std::max(K, 1))),
      out(static_cast<size_t>(block * O));
  // `skip` counts the frames still to drop from the start of the output, `tail` the frames of
  // silence still to feed after the input ends. With latency 700, blocks of 512 and 1000 input
  // frames, the four blocks write 0, 324, 512 and 164 frames: 1000 again.
  int64_t skip = plugin.latency(), tail = skip;
  RenderReport report;

  for (;;) {
    throwIfInterrupted();
    const int64_t n = input.read(in.data(), block);
    std::fill(in.begin() + n * C, in.end(), 0.0);
    const int64_t extra = std::min<int64_t>(block - n, tail);
    tail -= extra;
    const int frames = static_cast<int>(n + extra);
    if (frames == 0) break;
    if (key) {
      // The key is also read during the tail frames, so keyFrames can end up larger than
      // inputFrames.
      const int64_t k = key->read(keyed.data(), frames);
      report.keyFrames += k;
      for (int64_t i = 0; i < k * K; ++i) report.keyPeak = std::max(report.keyPeak, std::fabs(keyed[static_cast<size_t>(i)]));
      std::fill(keyed.begin() + k * K, keyed.end(), 0.0);
    }

    for (int c = 0; c < I; ++c) {
      double* to = plugin.input(c);
      if (c < mainPart) {
        const int from = std::min(c, C - 1);
        for (int i = 0; i < frames; ++i) to[i] = in[static_cast<size_t>(i * C + from)];
      } else if (key && c < 4) {
        const int from = std::min(c - 2, K - 1);
        for (int i = 0; i < frames; ++i) to[i] = keyed[static_cast<size_t>(i * K + from)];
      } else {
        std::fill(to, to + frames, 0.0);
      }
    }
    plugin.process(frames);
    for (int c = 0; c < O; ++c) {
      const double* from = plugin.output(c);
      for (int i = 0; i < frames; ++i) out[static_cast<size_t>(i * O + c)] = from[i];
    }

    const int64_t dropped = std::min<int64_t>(skip, frames);
    skip -= dropped;
    output.write(out.data() + dropped * O, frames - dropped);
    if (trace) trace->add(in.data(), C, key ? keyed.data() : nullptr, K, out.data(), O, frames);
    report.inputFrames += n;
    progress.update(report.inputFrames);
  }
  progress.finish();
  return report;
}

std::vector<Curve> measureStaticCurve(PluginModule& module, const PluginInstance& source, const Layout& layout,
                                      double fromDb) {
  auto fresh = module.instantiate();
  Layout atCurveRate = layout;
  atCurveRate.rate = kCurveRate;
  fresh->configure(atCurveRate);
  if (const Bytes s = source.componentState(); !s.empty()) fresh->setComponentState(s);
  if (const Bytes s = source.controllerState(); !s.empty()) fresh->setControllerState(s);
  // Waits after the states are set and before the first block, so that work they may have started
  // does not overlap the measurement.
  vst3host::waitForBackgroundWork();

  constexpr double kStepDb = 1.5, kHz = 1000.0, kSettle = 0.4, kMeasure = 0.1;
  const double rate = kCurveRate;
  // At 48000 Hz these are 19200 and 4800 frames. The measured part holds 100 whole periods of the
  // tone, so no partial period skews the mean square.
  const int64_t settle = static_cast<int64_t>(kSettle * rate), measure = static_cast<int64_t>(kMeasure * rate);
  const int I = fresh->inputChannels(), O = fresh->outputChannels();
  const double step = 2.0 * M_PI * kHz / rate;
  int64_t t = 0;
  std::vector<Curve> curves(static_cast<size_t>(O));
  // The small margin keeps the 0 dB point when the added steps round slightly above it. From -72
  // dB this gives 49 levels.
  for (double level = fromDb; level <= 1e-9; level += kStepDb) {
    // A sine's mean square is half its squared peak, hence the factor √2: level 0 dB has a peak of
    // about 1.414.
    const double amplitude = std::sqrt(2.0) * std::pow(10.0, level / 20.0);
    std::vector<double> sum(static_cast<size_t>(O), 0.0);
    for (int64_t done = 0; done < settle + measure;) {
      throwIfInterrupted();
      const int frames = static_cast<int>(std::min<int64_t>(layout.maxBlock, settle + measure - done));
      for (int i = 0; i < frames; ++i) {
        // `t` runs on across blocks and levels, so the tone's phase has no jump that would disturb
        // the settling.
        const double v = amplitude * std::sin(step * static_cast<double>(t + i));
        for (int c = 0; c < I; ++c) fresh->input(c)[i] = v;
      }
      fresh->process(frames);
      // One block can span the end of the settling time, so each frame is tested on its own.
      for (int i = 0; i < frames; ++i)
        if (done + i >= settle)
          for (int c = 0; c < O; ++c) sum[static_cast<size_t>(c)] += fresh->output(c)[i] * fresh->output(c)[i];
      done += frames;
      t += frames;
    }
    for (int c = 0; c < O; ++c)
      curves[static_cast<size_t>(c)].emplace_back(level, powerDb(sum[static_cast<size_t>(c)] / static_cast<double>(measure)));
  }
  return curves;
}

}  // namespace render
