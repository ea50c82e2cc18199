// A host's call sequence decoded from the input: bus arrangements, processing set-ups with any
// rate and block size, bus activation, blocks of 32- or 64-bit samples with 0 to 6 channels per bus, null and
// aliased buffers, lengths up to and beyond the maximum, parameter-change queues with any IDs, values and point
// counts, state save and restore, re-initialisation, and the controller's, units' and view's queries. Every call
// must answer as its interface promises, and a bounded input must give finite output.
//
// A new instance costs two full gain-table rebuilds, so one instance serves every input, brought back to the same
// start each time: the 4-in, 2-out buses inactive, set up at 44.1 kHz, the state it had at first.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "FuzzHost.h"
#include "host/vst3/hosting/AudioBuses.h"
#include "host/vst3/hosting/ParameterChanges.h"

using namespace fuzzhost;

namespace {

constexpr int32_t kMaxBlock = 8192;
// Upper limit on the frames that the blocks of one input add up to, which bounds the time an input
// can take. 1 << 16 is 65536, so eight blocks of kMaxBlock (8192) use it up.
constexpr int32_t kFramesPerInput = 1 << 16;
constexpr int kOpsPerInput = 64;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pairs the instance with the harness's own record of what it was last told. Whoever changes the
// plug-in's set-up must change sampleSize, maxBlock and poisoned with it, because Process and
// ProcessBlock choose the sample type, the block lengths and the checks from these fields.
struct Session {
  Plug plug;
  std::vector<uint8_t> initial;  // the state after the first initialisation
  int32_t sampleSize = kSample64;  // of the last accepted set-up
  // Stays at 1 or more, since Setup stores accepted sizes only. ProcessBlock relies on that when
  // it draws a length from 1 to this.
  int32_t maxBlock = 512;
  int32_t framesLeft = kFramesPerInput;
  // A non-finite input sample lives on in the detectors' histories until the next set-up clears them.
  bool poisoned = false;

  // plug is declared before initial and is therefore constructed first; with the members swapped,
  // the state would be read from an instance not yet built.
  Session() : initial(plug.GetState()) {}

  // Runs before each input, as the previous one may have left the plug-in in any state. It stops
  // the instance before touching buses and set-up, then brings the harness's own fields back in
  // line with the plug-in.
  void Reset() {
    plug.instance->stop();
    SpeakerArrangement in = kArrAmbi1stOrder, out = kArrStereo;
    plug.proc()->setBusArrangements(&in, 1, &out, 1);
    plug.comp()->activateBus(kAudio, kInput, 0, 0);
    plug.comp()->activateBus(kAudio, kOutput, 0, 0);
    // Sample size and block length must equal the values given to sampleSize and maxBlock below,
    // or the next blocks would be built for a different set-up.
    ProcessSetup setup{kRealtime, kSample64, 512, 44100.0};
    FUZZ_CHECK(plug.proc()->setupProcessing(setup) == kResultOk, "set-up");
    // Restoring starts both table rebuilds, which then compete with the fuzzing for the cores: only when needed.
    if (plug.GetState() != initial) {
      vst3host::MemoryStream state(initial);
      FUZZ_CHECK(plug.ctl()->setControllerState(&state) == kResultOk, "restoring the initial state");
    }
    // Comes after the restore, so that nothing the restore may have left in the handler carries
    // over into the next input.
    plug.handler.clear();
    sampleSize = kSample64;
    maxBlock = 512;
    framesLeft = kFramesPerInput;
    poisoned = false;
  }
};

Session& TheSession() {
  static Session* s = new Session;  // kept for the whole run, like the module
  return *s;
}

SpeakerArrangement PickArrangement(FuzzedDataProvider& in) {
  static const SpeakerArrangement known[] = {kArrEmpty,        kArrMono, kArrStereo, kArr30Music,
                                             kArrAmbi1stOrder, kArr50,   kArr51};
  return in.ConsumeBool() ? in.PickValueInArray(known) : in.ConsumeIntegral<SpeakerArrangement>();
}

// Despite the name, half the draws come from a table that also holds values outside 0 to 1, NaN
// and infinities; callers pass them on unchanged to test how the plug-in copes.
double PickNormalized(FuzzedDataProvider& in) {
  static const double special[] = {0.0, 1.0, 0.5, 0.5001, 0.34, 0.999, -0.0, -1.0, 2.0, 1e300, kNaN, kInf, -kInf,
                                   std::numeric_limits<double>::denorm_min()};
  return in.ConsumeBool() ? in.ConsumeProbability<double>() : in.PickValueInArray(special);
}

ParamID PickId(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return kPreset;
    case 1: return kBypass;
    case 2: return in.ConsumeIntegral<ParamID>();
    // Taken for draws 3 and 4, so two times in five. The range includes its upper end, which gives
    // the IDs kNumAllParams and kNumAllParams + 1, just past the valid indices.
    default: return in.ConsumeIntegralInRange<ParamID>(0, kNumAllParams + 1);
  }
}

void Arrange(FuzzedDataProvider& in, Session& s) {
  std::vector<SpeakerArrangement> ins(in.ConsumeIntegralInRange(0, 2)), outs(in.ConsumeIntegralInRange(0, 2));
  for (auto& a : ins) a = PickArrangement(in);
  for (auto& a : outs) a = PickArrangement(in);
  const tresult r = s.plug.proc()->setBusArrangements(ins.data(), static_cast<int32_t>(ins.size()), outs.data(),
                                                      static_cast<int32_t>(outs.size()));
  // Accepting and refusing are both fine here, whatever was proposed; any other answer is a
  // failure. The harness keeps no record of the arrangement, and ProcessBlock chooses its buses
  // without regard to it.
  FUZZ_CHECK(r == kResultTrue || r == kResultFalse, "setBusArrangements answered %d", r);
}

// Predicts from the drawn values alone whether the set-up must be accepted, and requires exactly
// that answer. The process mode has no part in the prediction.
void Setup(FuzzedDataProvider& in, Session& s) {
  static const double rates[] = {44100, 48000, 96000, 192000, 8000, 1, 0.5, 0, -44100, kNaN, kInf, 2147483647.0,
                                 2147483648.0, 1e12};
  ProcessSetup setup{};
  setup.processMode = in.ConsumeIntegralInRange(0, 2);
  setup.symbolicSampleSize = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 1) : in.ConsumeIntegral<int32_t>();
  setup.maxSamplesPerBlock = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, kMaxBlock) : in.ConsumeIntegralInRange(-2, 0);
  setup.sampleRate = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(1.0, 768000.0) : in.PickValueInArray(rates);
  // The rate must lie in [1, 2^31): 2147483647.0 is accepted, while 0.5 and 2147483648.0 are
  // refused. NaN fails both comparisons and so counts as invalid without a test of its own.
  const bool valid = (setup.symbolicSampleSize == kSample32 || setup.symbolicSampleSize == kSample64) &&
                     setup.maxSamplesPerBlock >= 1 && setup.sampleRate >= 1.0 && setup.sampleRate < 2147483648.0;
  const tresult r = s.plug.proc()->setupProcessing(setup);
  FUZZ_CHECK(r == (valid ? kResultOk : kResultFalse), "setupProcessing(size %d, max %d, rate %g) answered %d",
             setup.symbolicSampleSize, setup.maxSamplesPerBlock, setup.sampleRate, r);
  // A refused set-up leaves these fields alone, so later blocks still follow the last accepted
  // one.
  if (valid) {
    s.sampleSize = setup.symbolicSampleSize;
    s.maxBlock = setup.maxSamplesPerBlock;
    s.poisoned = false;
  }
}

// Directions, indices and media types may be out of range, such as index -1, and the answer is not
// checked: the call just has to return.
void ActivateBus(FuzzedDataProvider& in, Session& s) {
  const MediaType type = in.ConsumeBool() ? kAudio : in.ConsumeIntegralInRange(1, 2);
  const BusDirection dir = in.ConsumeIntegralInRange(0, 2);
  const int32_t index = in.ConsumeIntegralInRange(-1, 2);
  s.plug.comp()->activateBus(type, dir, index, in.ConsumeBool());
}

// Returns the address of the caller's object, which must therefore outlive the process call. Two
// queues may draw the same ID.
IParameterChanges* FillChanges(FuzzedDataProvider& in, vst3host::ParameterChanges& changes) {
  const int queues = in.ConsumeIntegralInRange(0, 8);
  for (int q = 0; q < queues; ++q) {
    int32_t index = 0;
    IParamValueQueue* queue = changes.addParameterData(PickId(in), index);
    if (!queue) break;
    const int points = in.ConsumeIntegralInRange(0, 4);
    // Offsets are drawn without regard to the block's length or to each other, so they can be
    // negative, past the end or out of order.
    for (int p = 0; p < points; ++p) queue->addPoint(in.ConsumeIntegralInRange(-1, kMaxBlock), PickNormalized(in), index);
  }
  return &changes;
}

// Builds one block, damages its buffers, processes it and then checks the samples. Sample must
// match the last accepted set-up, which Process sees to.
template <class Sample>
void ProcessBlock(FuzzedDataProvider& in, Session& s) {
  int32_t frames = 0;
  const int32_t max = s.maxBlock;
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: frames = 0; break;
    case 1: frames = max; break;
    // Up to 3 * 8192 = 24576 frames, far from overflowing int32_t.
    case 2: frames = in.ConsumeIntegralInRange(max + 1, 3 * max); break;  // beyond the contract
    case 3: frames = -in.ConsumeIntegralInRange(1, 2); break;
    default: frames = in.ConsumeIntegralInRange(1, max); break;
  }
  // With 100 frames left, a draw of 512 becomes 100 and the budget drops to 0; later positive
  // draws become 0 but still reach process. Negative draws pass unchanged and cost nothing.
  frames = std::min(frames, s.framesLeft);
  s.framesLeft -= std::max(frames, 0);
  // Buffers and sample loops use this non-negative length, while process is given the raw frames.
  const int32_t length = std::max(frames, 0);

  std::vector<int32_t> inChannels(in.ConsumeIntegralInRange(0, 2)), outChannels(in.ConsumeIntegralInRange(0, 2));
  for (auto& c : inChannels) c = in.ConsumeIntegralInRange(0, 6);
  for (auto& c : outChannels) c = in.ConsumeIntegralInRange(0, 6);
  vst3host::AudioBuses<Sample> inputs(inChannels, length), outputs(outChannels, length);

  // 1e30 is finite and fits a float, but exceeds 1.0, so its block is processed without the check
  // for finite output.
  static const double amplitudes[] = {0.0, 0.5, 1.0, 1e30, kNaN, kInf};
  const double amplitude = in.PickValueInArray(amplitudes);
  for (int32_t b = 0; b < inputs.count(); ++b)
    for (int32_t c = 0; c < inputs.bus(b).numChannels; ++c)
      for (int32_t t = 0; t < length; ++t)
        inputs.channel(b, c)[t] = static_cast<Sample>(amplitude * std::sin(0.01 * (c + 1) * t + b));

  // Damage the pointer arrays the way careless hosts do: a missing array, missing channels, in-place buffers.
  for (auto* buses : {&inputs, &outputs})
    for (int32_t b = 0; b < buses->count(); ++b) {
      if (in.ConsumeIntegralInRange(0, 7) == 0) {
        // In VST3's bus structure the 32- and 64-bit channel pointers share a union, so this
        // clears the array for either sample type.
        buses->bus(b).channelBuffers64 = nullptr;
        continue;
      }
      for (int32_t c = 0; c < buses->bus(b).numChannels; ++c)
        if (in.ConsumeIntegralInRange(0, 7) == 0) buses->pointers(b)[c] = nullptr;
    }
  // Runs after the damage above, so a null input channel makes the output channel null too, and a
  // good one can replace a null.
  if (inputs.count() > 0 && outputs.count() > 0 && in.ConsumeBool())
    for (int32_t c = 0; c < std::min(inputs.bus(0).numChannels, outputs.bus(0).numChannels); ++c)
      outputs.pointers(0)[c] = inputs.pointers(0)[c];

  vst3host::ParameterChanges changes(8, 4);
  ProcessData d{};
  d.processMode = kRealtime;
  // One block in four gets an arbitrary sample size that may contradict the buffers; process must
  // still answer kResultOk.
  d.symbolicSampleSize = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegral<int32_t>()
                                                              : (std::is_same<Sample, float>::value ? kSample32 : kSample64);
  d.numSamples = frames;
  d.numInputs = inputs.count();
  d.numOutputs = outputs.count();
  d.inputs = inputs.data();
  d.outputs = outputs.data();
  d.inputParameterChanges = in.ConsumeBool() ? FillChanges(in, changes) : nullptr;
  const tresult r = s.plug.proc()->process(d);
  FUZZ_CHECK(r == kResultOk, "process answered %d", r);

  // Without frames or an input bus no bad sample was handed over, so the detectors stay as they
  // were and the check below still applies.
  if (!std::isfinite(amplitude) && length > 0 && inputs.count() > 0) s.poisoned = true;
  if (s.poisoned || amplitude > 1.0) return;
  // Inputs are checked as well, because with in-place buffers the plug-in writes its output into
  // them.
  for (auto* buses : {&inputs, &outputs})
    for (int32_t b = 0; b < buses->count(); ++b)
      for (int32_t c = 0; c < buses->bus(b).numChannels; ++c)
        for (int32_t t = 0; t < length; ++t)
          FUZZ_CHECK(std::isfinite(static_cast<double>(buses->channel(b, c)[t])), "bus %d channel %d sample %d is %g",
                     b, c, t, static_cast<double>(buses->channel(b, c)[t]));
}

void Process(FuzzedDataProvider& in, Session& s) {
  // The host's buffers follow the set-up's sample size.
  if (s.sampleSize == kSample32)
    ProcessBlock<float>(in, s);
  else
    ProcessBlock<double>(in, s);
}

// Either saves the current state and demands an exact round trip, or offers up to 200 arbitrary
// bytes through a stream with varied chunk size and end-of-stream answer. Those bytes may be
// accepted or refused.
void SaveAndRestore(FuzzedDataProvider& in, Session& s) {
  if (in.ConsumeBool()) {
    const std::vector<uint8_t> saved = s.plug.GetState();
    vst3host::MemoryStream stream(saved);
    FUZZ_CHECK(s.plug.ctl()->setControllerState(&stream) == kResultOk, "restoring a saved state");
    FUZZ_CHECK(s.plug.GetState() == saved, "a saved state restored reads back differently");
    return;
  }
  vst3host::MemoryStream stream(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 200)));
  stream.setMaxChunk(in.ConsumeIntegralInRange(0, 9));
  if (in.ConsumeBool()) stream.setEndOfStreamResult(kResultFalse);
  const tresult r = s.plug.ctl()->setControllerState(&stream);
  FUZZ_CHECK(r == kResultOk || r == kResultFalse, "setState answered %d", r);
  s.plug.GetState();
}

// Makes one query, then sweeps all parameters, so a bad value stored by this or an earlier
// operation shows up here.
void Controller(FuzzedDataProvider& in, Session& s) {
  IEditController* ctl = s.plug.ctl();
  const ParamID id = PickId(in);
  const double n = PickNormalized(in);
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: {
      const tresult r = ctl->setParamNormalized(id, n);
      // The answer depends on the ID alone: even NaN must be answered with kResultOk, and the
      // sweep at the end then requires the stored value to lie within 0 to 1.
      FUZZ_CHECK(r == (id < kNumAllParams ? kResultOk : kResultFalse), "setParamNormalized(%u) answered %d", id, r);
      break;
    }
    case 1: {
      char16_t text[129];
      // A guard just past the 128 characters the call may fill. It is checked even when the call
      // fails, whereas a terminator is required only on success.
      text[128] = u'#';
      if (ctl->getParamStringByValue(id, n, text) == kResultOk) {
        FUZZ_CHECK(std::char_traits<char16_t>::find(text, 128, u'\0') != nullptr, "unterminated text for %u", id);
      }
      FUZZ_CHECK(text[128] == u'#', "getParamStringByValue wrote past 128 characters");
      break;
    }
    case 2: {
      std::u16string text;
      // The characters are arbitrary, so the text can contain zeros or unpaired surrogates; data()
      // still ends in a terminator.
      for (size_t k = in.ConsumeIntegralInRange<size_t>(0, 40); k > 0; --k) text.push_back(in.ConsumeIntegral<char16_t>());
      double value = 0.0;
      ctl->getParamValueByString(id, text.data(), value);
      break;
    }
    case 3: {
      ctl->plainParamToNormalized(id, ctl->normalizedParamToPlain(id, n));
      ParameterInfo info{};
      ctl->getParameterInfo(in.ConsumeIntegralInRange(-1, 26), info);
      break;
    }
    default: {
      const auto units = vst3host::queryPtr<IUnitInfo>(s.plug.comp());
      FUZZ_CHECK(units, "no IUnitInfo");
      char16_t name[128];
      units->getProgramName(in.ConsumeBool() ? kPreset : in.ConsumeIntegral<int32_t>(), in.ConsumeIntegralInRange(-1, 4), name);
      UnitInfo unit{};
      units->getUnitInfo(in.ConsumeIntegralInRange(-1, 1), unit);
      ProgramListInfo list{};
      units->getProgramListInfo(in.ConsumeIntegralInRange(-1, 1), list);
      break;
    }
  }
  for (ParamID p = 0; p < kNumAllParams; ++p) {
    const double v = ctl->getParamNormalized(p);
    // NaN fails v >= 0.0, so it is caught here too.
    FUZZ_CHECK(v >= 0.0 && v <= 1.0, "parameter %u is at %g", p, v);
  }
}

void View(FuzzedDataProvider& in, Session& s) {
  static const char* names[] = {"editor", "Editor", "", nullptr};
  IPlugView* view = s.plug.ctl()->createView(in.PickValueInArray(names));
  if (!view) return;
  ViewRect rect{};
  view->getSize(&rect);
  view->isPlatformTypeSupported(kPlatformTypeNative);
  // Gives back the reference that createView handed over; without this each view would leak. The
  // view is never attached to a window.
  view->release();
}

// The instance was initialised when the session was built, so another initialize must be refused.
// Otherwise activity and processing are switched independently, in orders a regular host would
// avoid; Reset's stop() comes before the next input.
void Lifecycle(FuzzedDataProvider& in, Session& s) {
  if (in.ConsumeBool()) {
    FUZZ_CHECK(s.plug.comp()->initialize(&s.plug.host) == kResultFalse, "a second initialize was accepted");
    return;
  }
  s.plug.comp()->setActive(in.ConsumeBool());
  s.plug.proc()->setProcessing(in.ConsumeBool());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Builds the instance before the first input, so that the cost of its gain tables does not fall
  // on that input.
  TheSession();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Session& s = TheSession();
  s.Reset();
  // The bytes may run out in the middle of an operation; FuzzedDataProvider then returns the lower
  // end of each range, so the operation still completes.
  for (int op = 0; op < kOpsPerInput && in.remaining_bytes() > 0; ++op) {
    switch (in.ConsumeIntegralInRange(0, 8)) {
      case 0: Arrange(in, s); break;
      case 1: Setup(in, s); break;
      case 2: ActivateBus(in, s); break;
      case 3: SaveAndRestore(in, s); break;
      case 4: Controller(in, s); break;
      case 5: View(in, s); break;
      case 6: Lifecycle(in, s); break;
      // Draws 7 and 8 both land here, making a block twice as likely as any other operation.
      default: Process(in, s); break;
    }
  }
  return 0;
}
