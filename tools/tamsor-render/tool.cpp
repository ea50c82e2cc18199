#include "tools/tamsor-render/tool.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "host/vst3/hosting/BackgroundWork.h"
#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/audio_file.h"
#include "tools/tamsor-render/demo_signals.h"
#include "tools/tamsor-render/errors.h"
#include "tools/tamsor-render/plot.h"
#include "tools/tamsor-render/render.h"
#include "tools/tamsor-render/report.h"
#include "tools/tamsor-render/settings.h"

namespace render {

namespace {

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every file the command writes must differ from the audio it reads and from each other. A state file may be
// saved over the one loaded: it is read whole before anything is written.
void checkPaths(const Options& o) {
  const std::vector<std::pair<std::string, const char*>> reads = {{o.input, "the input"},
                                                                  {o.sidechain, "the side-chain key"}};
  const std::vector<std::pair<std::string, const char*>> writes = {
      {o.output, "output"}, {o.plot, "plot"}, {o.saveState, "saved state"}};
  for (size_t i = 0; i < writes.size(); ++i) {
    const auto& [w, what] = writes[i];
    if (w.empty()) continue;
    for (const auto& [r, name] : reads)
      if (!r.empty() && (r == w || sameFile(r, w)))
        throw ToolError(kExitUsage, std::string(what) + " " + quoted(w) + " is " + name + "; choose another file name");
    for (size_t j = i + 1; j < writes.size(); ++j)
      if (w == writes[j].first)
        throw ToolError(kExitUsage, quoted(w) + " is given as both " + what + " and " + writes[j].second);
  }
}

}  // namespace

void run(const Options& o) {
  if (!o.makeDemo.empty()) {
    writeDemoSignals(o.makeDemo);
    if (o.input.empty() && !o.listParams && !o.info && o.saveState.empty()) return;
  }
  checkPaths(o);
  const bool terminal = !o.quiet && isatty(STDERR_FILENO);

  std::optional<AudioReader> input, key;
  if (!o.input.empty()) input.emplace(o.input, "input");
  if (!o.sidechain.empty()) {
    key.emplace(o.sidechain, "side-chain key");
    if (key->rate() != input->rate())
      throw ToolError(kExitInput, "side-chain key " + quoted(o.sidechain) + " is at " + std::to_string(key->rate()) +
                                      " Hz but input " + quoted(o.input) + " is at " + std::to_string(input->rate()) + " Hz");
    if (key->channels() > 2)
      throw ToolError(kExitInput, "side-chain key " + quoted(o.sidechain) + " has " + std::to_string(key->channels()) +
                                      " channels; it must be mono or stereo");
    if (input->channels() > 2)
      throw ToolError(kExitInput, "input " + quoted(o.input) + " has " + std::to_string(input->channels()) +
                                      " channels; with a side-chain key it must be mono or stereo");
  }

  std::string bundle = o.bundle.empty() ? findDefaultBundle() : o.bundle;
  if (bundle.empty())
    throw ToolError(kExitPlugin, "Tamsor.vst3 is not in ~/.vst3, /usr/lib/vst3 or /usr/local/lib/vst3; name a bundle with --bundle");
  PluginModule module(bundle);
  const std::string classId = module.classId();
  auto plugin = module.instantiate();
  if (o.info) {
    printInfo(stdout, module, *plugin);
    return;
  }

  Layout layout;
  layout.mainChannels = input ? input->channels() : 2;
  layout.key = key.has_value();
  layout.rate = input ? input->rate() : 48000;
  layout.maxBlock = o.blockSize;
  layout.precision = o.precision;
  plugin->configure(layout);
  applySettings(*plugin, classId, o);

  std::unique_ptr<AtomicFile> stateFile;
  if (!o.saveState.empty()) {
    const Bytes state = savedState(*plugin, classId, o.saveState);
    if (state.empty()) throw ToolError(kExitPlugin, "the plug-in gave no state to save in " + quoted(o.saveState));
    stateFile = std::make_unique<AtomicFile>(o.saveState);
    writeAll(*stateFile, state);
  }
  if (o.listParams) printParameters(stdout, *plugin, classId);
  if (o.listParams || !input) {
    if (stateFile) stateFile->commit();
    return;
  }

  if (key && !o.quiet)
    for (const auto& f : recordFields(classId))
      if (f.isSwitch && std::string(f.title) == "Side-chain" && readRecordField(plugin->controllerState(), f) < 0.5)
        std::fprintf(stderr, "tamsor-render: note: the side-chain switch is off, so the key %s has no effect; "
                             "add --set \"Side-chain=on\"\n", quoted(o.sidechain).c_str());

  const int format = outputFormat(o.output, o.format, input->format(), plugin->outputChannels());
  vst3host::waitForBackgroundWork();
  AtomicFile outFile(o.output);
  AudioWriter writer(outFile, input->rate(), plugin->outputChannels(), format);
  std::optional<LevelTrace> trace;
  if (!o.plot.empty()) trace.emplace(input->frames(), input->rate());
  ProgressBar progress(input->frames(), input->rate(), terminal);
  const auto started = std::chrono::steady_clock::now();
  renderFile(*plugin, *input, key ? &*key : nullptr, writer, trace ? &*trace : nullptr, progress);
  writer.finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::unique_ptr<AtomicFile> plotFile;
  if (trace) {
    PlotData d;
    d.title = baseName(o.input) + " through " + module.effectClass().name + (key ? ", keyed by " + baseName(o.sidechain) : "");
    d.windowSeconds = trace->windowSeconds();
    d.inputDb = trace->inputDb();
    if (key) d.keyDb = trace->keyDb();
    d.gainDb = trace->gainDb();
    d.curve = measureStaticCurve(module, *plugin, layout);
    plotFile = std::make_unique<AtomicFile>(o.plot);
    writePlot(*plotFile, d);
  }
  if (stateFile) stateFile->commit();
  if (plotFile) plotFile->commit();
  outFile.commit();
  if (terminal) {
    const double audio = static_cast<double>(input->frames()) / input->rate();
    std::fprintf(stderr, "tamsor-render: wrote %s (%s, %.1f s) in %.2f s, %.0f times real time\n", o.output.c_str(),
                 describeFormat(format).c_str(), audio, seconds, seconds > 0 ? audio / seconds : 0.0);
  }
}

}  // namespace render
