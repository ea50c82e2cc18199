/*
 * Carries out one command from its parsed options: writing demo signals, describing a plug-in,
 * listing or saving its settings, or rendering an input through it. run() rules out clashing
 * paths, opens the audio, then loads, configures and sets the plug-in before any output file is
 * created. Results go into AtomicFile objects that commitAll puts in place together at the end, so
 * an error or stop thrown before then commits none of them. The note functions only advise on
 * standard error, while the checks throw ToolError and end the command.
 */
#include "tools/tamsor-render/tool.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// Takes what follows the last slash: "a/b.wav" gives "b.wav", and a path without a slash comes
// back whole.
std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every file the command writes must differ from every file it reads and from each other, however it is spelled.
// A state file may be saved over the one loaded: it is read whole before anything is written.
void checkPaths(const Options& o) {
  const std::vector<std::pair<std::string, const char*>> reads = {
      {o.input, "the input"}, {o.sidechain, "the side-chain key"}, {o.loadState, "the state loaded"}};
  const std::vector<std::pair<std::string, const char*>> writes = {
      {o.output, "output"}, {o.plot, "plot"}, {o.saveState, "saved state"}};
  for (size_t i = 0; i < writes.size(); ++i) {
    const auto& [w, what] = writes[i];
    if (w.empty()) continue;
    for (size_t k = 0; k < reads.size(); ++k) {
      const auto& [r, name] = reads[k];
      // Index 2 is the state file in both lists, so reordering either one would exempt the wrong
      // pair.
      const bool saveOverLoad = k == 2 && i == 2;
      // Equal spellings are settled by the string comparison; sameFile is asked only about paths
      // spelled differently.
      if (!r.empty() && !saveOverLoad && (r == w || sameFile(r, w)))
        throw ToolError(kExitUsage, std::string(what) + " " + quoted(w) + " is " + name + "; choose another file name");
    }
    const std::string target = resolveTarget(w);
    // Starting at i + 1 compares each pair of written files once: output with plot, output with
    // saved state, plot with saved state.
    for (size_t j = i + 1; j < writes.size(); ++j) {
      const auto& [other, otherWhat] = writes[j];
      if (other.empty()) continue;
      if (w == other) throw ToolError(kExitUsage, quoted(w) + " is given as both " + what + " and " + otherWhat);
      if (target == resolveTarget(other) || sameFile(w, other))
        throw ToolError(kExitUsage, std::string(what) + " " + quoted(w) + " and " + otherWhat + " " + quoted(other) +
                                        " are one file; choose another name");
    }
  }
  // Targets are checked in a second pass, so a clash between any two names is reported before a
  // problem with a single one.
  for (const auto& [w, what] : writes)
    if (!w.empty()) checkTarget(w, what);
}

void note(const std::string& text) { std::fprintf(stderr, "tamsor-render: note: %s\n", text.c_str()); }

// The cast keeps the fraction: 66150 frames at 44100 Hz give "1.50 s", where integer division
// would give 1.
std::string seconds(int64_t frames, int rate) {
  char s[32];
  std::snprintf(s, sizeof s, "%.2f s", static_cast<double>(frames) / rate);
  return s;
}

// What the side-chain switch of a known record and the key given make of each other.
void noteSideChain(const Options& o, const PluginInstance& plugin, const std::string& classId, const AudioReader& input,
                   bool key) {
  // The value stays -1 for a class without such a field. Both the on == 0 and on == 1 tests then
  // fail, so nothing is said about a switch that cannot be read.
  int on = -1;  // -1: no switch known
  for (const auto& f : recordFields(classId))
    if (f.isSwitch && std::string(f.title) == "Side-chain") on = readRecordField(plugin.controllerState(), f) >= 0.5;
  const std::string add = "add --set \"Side-chain=on\"";
  // Applies to a 4-channel input with a mono or stereo output and no separate key. The advice to
  // turn the switch on is added only when it is known to be off.
  if (!key && input.channels() > 2 && input.channels() > plugin.outputChannels())
    note("input " + quoted(o.input) + " has " + std::to_string(input.channels()) +
         " channels: channels 3 and 4 go to the plug-in's input channels 3 and 4 (Tamsor's side-chain key), and the "
         "output has " + std::to_string(plugin.outputChannels()) +
         (on == 0 ? "; the side-chain switch is off, so they have no effect (" + add + ")" : ""));
  else if (key && on == 0)
    note("the side-chain switch is off, so the key " + quoted(o.sidechain) + " has no effect; " + add);
  else if (!key && on == 1 && input.channels() <= 2)
    note("the side-chain switch is on but no key is given, so the detectors follow the input itself; add --sidechain FILE");
}

void noteRender(const Options& o, const AudioReader& input, const AudioReader* key, const RenderReport& r) {
  const int64_t promised = input.promisedFrames();
  // Unread bytes are tested first because such an input also yields no frames, and the plain
  // "holds no audio" note would hide the likelier cause.
  if (input.unreadBytes() > 0)
    note("input " + quoted(o.input) + " says its audio is 0 frames long, but " + std::to_string(input.unreadBytes()) +
         " bytes follow where it begins; they were not rendered (its header may be unfinished)");
  else if (r.inputFrames == 0)
    note("input " + quoted(o.input) + " holds no audio; the output is empty");
  // With 48000 frames promised at 48000 Hz and 24000 read, the note says "0.50 s of 1.00 s". An
  // input of unknown length has no promise to fall short of.
  if (input.lengthKnown() && r.inputFrames < promised)
    note("input " + quoted(o.input) + " ended after " + std::to_string(r.inputFrames) + " of the " +
         std::to_string(promised) + " frames its header gives (" + seconds(r.inputFrames, input.rate()) + " of " +
         seconds(promised, input.rate()) + "); the output has the frames read");
  // An empty input leaves nothing to compare the key with.
  if (!key || r.inputFrames == 0) return;
  // Only a peak of exactly zero counts as silent. Otherwise the key may end up to a tenth of a
  // second early without a note: for 480000 input frames at 48000 Hz, a key of 475200 frames
  // passes and one of 475199 is reported.
  if (r.keyPeak == 0.0)
    note("the side-chain key " + quoted(o.sidechain) + " is silent throughout");
  else if (r.keyFrames + input.rate() / 10 < r.inputFrames)
    note("the side-chain key " + quoted(o.sidechain) + " ends at " + seconds(r.keyFrames, input.rate()) + ", " +
         seconds(r.inputFrames - r.keyFrames, input.rate()) + " before the input; the key is silence after that");
}

// A file some containers cannot hold; refused before anything is written when the input's length says so.
void refuseEmpty(const Options& o, int format) {
  // Returns quietly for formats that can hold no audio, so callers need to test only whether there
  // are frames.
  if (canBeEmpty(format)) return;
  throw ToolError(kExitInput, "input " + quoted(o.input) + " holds no audio, and an empty file of " +
                                  describeFormat(format) + " cannot be written (output " + quoted(o.output) +
                                  "); use .wav for an empty result");
}

// 32-bit processing rounds samples that a float cannot hold exactly, so the result differs from 64-bit processing.
void notePrecision(const Options& o, const AudioReader& input, int precision) {
  // The mask drops the container and keeps the sample encoding. PCM of 24 bits or fewer fits a
  // float's 24-bit precision exactly, so only the two wider encodings are worth a note.
  const int sub = input.format() & SF_FORMAT_SUBMASK;
  if (precision == 32 && (sub == SF_FORMAT_DOUBLE || sub == SF_FORMAT_PCM_32))
    note("input " + quoted(o.input) + " has samples of " + (sub == SF_FORMAT_DOUBLE ? "64-bit float" : "32-bit PCM") +
         ", which 32-bit processing rounds to 24 bits of precision; --precision 64 keeps them whole");
}

void noteSamples(const Options& o, const AudioWriter& writer, int format) {
  const auto samples = [](int64_t n) { return std::to_string(n) + (n == 1 ? " sample was" : " samples were"); };
  if (writer.clippedSamples() > 0)
    note("output " + quoted(o.output) + ": " + samples(writer.clippedSamples()) + " beyond full scale and clipped to fit " +
         describeFormat(format) + "; lower the level or use --format float");
  // The wording follows the output encoding: float and double keep NaN and infinity, while the
  // others are reported as written as 0.
  if (writer.nonFiniteSamples() > 0)
    note("output " + quoted(o.output) + ": " + samples(writer.nonFiniteSamples()) +
         (writer.nonFiniteSamples() == 1 ? " not a finite number" : " not finite numbers") + " (NaN or infinite)" +
         ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT || (format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE
              ? (writer.nonFiniteSamples() == 1 ? ", and is written as it is" : ", and are written as they are")
              : (writer.nonFiniteSamples() == 1 ? " and is written as 0" : " and are written as 0")));
}

// Renames the finished files, the audio first, with stop requests held until all are in place.
void commitAll(const std::vector<AtomicFile*>& files) {
  sigset_t stops, old;
  // Everything is blocked except signals that a fault in the running code raises, which must still
  // take effect at once. A stop that arrives meanwhile stays pending until the mask is restored.
  sigfillset(&stops);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  // Restoring in a destructor brings the old mask back even when a commit throws.
  struct Restore {
    sigset_t mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{old};
  // Null entries stand for files that were not asked for. Commits follow the list order, so if one
  // throws, those before it are already in place.
  for (AtomicFile* f : files)
    if (f) f->commit();
}

}  // namespace

void finishStandardOutput() {
  // The error flag is read before flushing, since a flush can succeed after an earlier write has
  // already lost data.
  const bool lost = std::ferror(stdout) != 0;
  // Clearing errno keeps an unrelated older error out of the message. If only the earlier write
  // failed, the text falls back to "a write failed".
  errno = 0;
  if (std::fflush(stdout) != 0 || lost)
    throw ToolError(kExitOutput, std::string("cannot write to standard output: ") +
                                     (errno ? std::strerror(errno) : "a write failed"));
}

void run(const Options& o) {
  // Demo signals need neither a plug-in nor an input, so this ends before the path checks and the
  // other options play no part.
  if (!o.makeDemo.empty()) {
    writeDemoSignals(o.makeDemo);
    return;
  }
  checkPaths(o);
  // Governs the progress bar and the closing summary, but not the notes, which are printed even
  // with standard error redirected.
  const bool terminal = !o.quiet && isatty(STDERR_FILENO);

  std::optional<AudioReader> input, key;
  if (!o.input.empty()) {
    input.emplace(o.input, "input");
    // An empty arrangement marks a channel count that the plug-in cannot be given, and it is
    // refused before the bundle is loaded.
    if (arrangementFor(input->channels()) == vst3::kArrEmpty)
      throw ToolError(kExitInput, "input " + quoted(o.input) + " has " + std::to_string(input->channels()) +
                                      " channels; it must be mono, stereo, or 4 channels of which 3 and 4 are the key");
  }
  if (!o.sidechain.empty()) {
    key.emplace(o.sidechain, "side-chain key");
    if (key->rate() != input->rate())
      throw ToolError(kExitInput, "side-chain key " + quoted(o.sidechain) + " is at " + std::to_string(key->rate()) +
                                      " Hz but input " + quoted(o.input) + " is at " + std::to_string(input->rate()) + " Hz");
    if (key->channels() > 2)
      throw ToolError(kExitInput, "side-chain key " + quoted(o.sidechain) + " has " + std::to_string(key->channels()) +
                                      " channels; it must be mono or stereo");
    // A 4-channel input already carries a key in channels 3 and 4, so a separate key file would
    // compete with it.
    if (input->channels() > 2)
      throw ToolError(kExitInput, "input " + quoted(o.input) + " has " + std::to_string(input->channels()) +
                                      " channels; with a side-chain key it must be mono or stereo");
  }

  std::string bundle = o.bundle.empty() ? findDefaultBundle() : o.bundle;
  if (bundle.empty())
    throw ToolError(kExitPlugin, "Tamsor.vst3 is not in ~/.vst3, /usr/lib/vst3 or /usr/local/lib/vst3; name a bundle with --bundle");
  // Must stay declared before the instance: locals are destroyed in reverse order, so the plug-in
  // goes before the module it came from.
  PluginModule module(bundle);
  const std::string classId = module.classId();
  auto plugin = module.instantiate();
  // Leaves before configure and applySettings, so the description is of the instance as created,
  // without any state, preset or --set value.
  if (o.info) {
    printInfo(stdout, module, *plugin);
    return;
  }

  Layout layout;
  // Without an input, as when listing parameters or only saving a state, the plug-in is set up as
  // stereo at 48000 Hz.
  layout.mainChannels = input ? input->channels() : 2;
  layout.key = key.has_value();
  layout.rate = input ? input->rate() : 48000;
  layout.maxBlock = o.blockSize;
  layout.precision = o.precision;
  plugin->configure(layout);
  const Applied applied = applySettings(*plugin, classId, o);
  for (const auto& n : applied.notes) note(n);
  throwIfInterrupted();

  // Declared ahead of the writer, which works on *outFile, so the file outlives it on every way
  // out.
  std::optional<AtomicFile> stateFile, plotFile, outFile;
  if (!o.saveState.empty()) {
    // Taken after the settings are applied and before any audio is processed, so rendering cannot
    // alter what is saved.
    const Bytes state = savedState(*plugin, classId, o.saveState);
    if (state.empty()) throw ToolError(kExitPlugin, "the plug-in gave no state to save in " + quoted(o.saveState));
    stateFile.emplace(o.saveState, "saved state");
    writeAll(*stateFile, state);
  }
  if (o.listParams) printParameters(stdout, *plugin, classId, applied.preset);
  // Listing parameters ends the command here even when an input is given. Standard output is
  // flushed first, so a listing that fails to print leaves the saved state uncommitted.
  if (o.listParams || !input) {
    finishStandardOutput();
    throwIfInterrupted();
    commitAll({stateFile ? &*stateFile : nullptr});
    return;
  }

  noteSideChain(o, *plugin, classId, *input, key.has_value());
  const int format = outputFormat(o.output, o.format, input->format(), plugin->outputChannels(), input->rate());
  // Catches a known empty input before the output file is created. An input of unknown length can
  // only be judged after rendering, by the frames written.
  if (input->lengthKnown() && input->frames() == 0) refuseEmpty(o, format);
  notePrecision(o, *input, plugin->precision());
  // Every file is created before the work, so that a folder that takes none fails at once.
  outFile.emplace(o.output, "output");
  if (!o.plot.empty()) plotFile.emplace(o.plot, "plot");
  vst3host::waitForBackgroundWork();
  AudioWriter writer(*outFile, input->rate(), plugin->outputChannels(), format);
  std::optional<LevelTrace> trace;
  // -1 tells the trace and the progress bar that the length is unknown.
  const int64_t length = input->lengthKnown() ? input->frames() : -1;
  if (!o.plot.empty()) trace.emplace(length, input->rate());
  ProgressBar progress(length, input->rate(), terminal);
  if (o.report) plugin->collectOutputs();
  // The time covers rendering and finishing the audio file, but not loading the plug-in or drawing
  // the plot.
  const auto started = std::chrono::steady_clock::now();
  const RenderReport report = renderFile(*plugin, *input, key ? &*key : nullptr, writer, trace ? &*trace : nullptr, progress);
  // Also catches an input that promised frames but delivered none.
  if (writer.framesWritten() == 0) refuseEmpty(o, format);
  writer.finish();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  noteRender(o, *input, key ? &*key : nullptr, report);
  noteSamples(o, writer, format);

  if (trace) {
    PlotData d;
    d.title = (o.input == "-" ? std::string("standard input") : baseName(o.input)) + " through " + module.effectClass().name + (key ? ", keyed by " + baseName(o.sidechain) : "");
    d.windowSeconds = trace->windowSeconds();
    d.inputDb = trace->inputDb();
    if (key) d.keyDb = trace->keyDb();
    const std::vector<Curve> curves = measureStaticCurve(module, *plugin, layout);
    // Channels set alike share one curve and one trace; channels set apart get one each, or the picture would
    // show an average that neither channel has.
    bool apart = false;
    // Every channel is compared with channel 0, point by point, so the curves must share their
    // points. A difference of 0.05 counts as alike and 0.2 as apart; a single curve is never
    // apart.
    for (size_t c = 1; c < curves.size(); ++c)
      for (size_t i = 0; i < curves[c].size(); ++i)
        apart = apart || std::fabs(curves[c][i].second - curves[0][i].second) > 0.1;
    // More curves than the trace has channels fall back to the shared picture, which shows the
    // first curve only.
    if (apart && curves.size() <= LevelTrace::kChannels) {
      for (size_t c = 0; c < curves.size(); ++c) {
        d.gainDb.push_back(trace->gainDb(static_cast<int>(c)));
        d.curves.push_back(curves[c]);
        // Labels count from 1, so index 0 becomes "ch1".
        d.channels.push_back("ch" + std::to_string(c + 1));
      }
    } else {
      d.gainDb.push_back(trace->gainDb());
      d.curves.push_back(curves.at(0));
    }
    // A false result means a substituted character, not a failed plot, so the command carries on.
    if (!writePlot(*plotFile, d))
      note("the plot's font has no minus sign; the font configuration may not have loaded, and '-' stands in");
  }
  // The last point at which a stop still abandons every file; from here commitAll holds stops
  // back.
  throwIfInterrupted();
  commitAll({&*outFile, plotFile ? &*plotFile : nullptr, stateFile ? &*stateFile : nullptr});
  // Printed only once the files are in place, so a failed commit leaves no report behind.
  if (o.report) printReport(stdout, *plugin);
  if (terminal) {
    // For example, 480000 frames at 48000 Hz are 10.0 s of audio; done in 0.5 s, that prints as 20
    // times real time. An elapsed time of zero prints 0 instead of dividing by it.
    const double audio = static_cast<double>(report.inputFrames) / input->rate();
    std::fprintf(stderr, "tamsor-render: wrote %s (%s, %.1f s) in %.2f s, %.0f times real time\n", quoted(o.output).c_str(),
                 describeFormat(format).c_str(), audio, elapsed, elapsed > 0 ? audio / elapsed : 0.0);
  }
}

}  // namespace render
