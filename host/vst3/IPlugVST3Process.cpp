/*
 * Runs the audio side of the plug-in for a VST3 host: it accepts the processing set-up, applies
 * parameter changes, renders audio in double precision and sends meter values back. process drains
 * the host's queues into mTaken in batches and applies each under the plug-in lock, rendering in
 * the same locked stretch as the last batch. Rendering goes in pieces of at most MaxBlockSize()
 * frames, and for each one the host's channels are mapped to arrays of double pointers that the
 * DSP or the bypass path works on. Until SetupProcessing has succeeded once, parameter changes are
 * applied but no audio is rendered.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dsp/tools/Kernels.h"
#include "host/vst3/Guard.h"
#include "host/vst3/IPlugVST3.h"
#include "plugin/ScopedFlushDenormals.h"
#include "plugin/gui/IGraphics.h"

using namespace vst3;

namespace {

using Lock = std::lock_guard<IPluginLock>;

template <class Sample>
Sample** ChannelPointers(const AudioBusBuffers& bus) {
  if constexpr (std::is_same<Sample, float>::value)
    return bus.channelBuffers32;
  else
    return bus.channelBuffers64;
}

void CopyIn(const float* from, int frames, double* to) { Brelt::kernels::widen(from, to, frames); }
void CopyIn(const double* from, int frames, double* to) { std::copy_n(from, frames, to); }

// Treats both buffers as half-open byte ranges, so buffers that merely touch do not count: with 4
// frames (32 bytes), addresses 100 and 132 give 132 < 132, which is false. The addresses are
// compared as integers because `<` on pointers into unrelated arrays has no specified order.
bool Overlap(const double* a, const double* b, int frames) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  const auto len = static_cast<uintptr_t>(frames) * sizeof(double);
  return x < y + len && y < x + len;
}

}  // namespace

tresult IPlugVST3::setupProcessing(ProcessSetup& setup) {
  return guarded([&] { return SetupProcessing(setup); });
}

tresult IPlugVST3::SetupProcessing(const ProcessSetup& setup) {
  if (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64) return kResultFalse;
  if (setup.maxSamplesPerBlock < 1) return kResultFalse;
  {
    Lock lock(PluginLock());
    // Allocate before changing anything, so a refusal or a failure leaves the previous set-up whole.
    const int reserve = std::min<int>(setup.maxSamplesPerBlock, kMaxReservedBlock);
    const bool resize = reserve != MaxBlockSize();
    const size_t n = resize ? static_cast<size_t>(reserve) : 0;
    std::vector<std::vector<double>> in(resize ? InChannels().size() : 0, std::vector<double>(n));
    std::vector<std::vector<double>> out(resize ? OutChannels().size() : 0, std::vector<double>(n));
    if (!SetSampleRate(setup.sampleRate)) return kResultFalse;
    if (resize) {
      for (size_t i = 0; i < in.size(); ++i) InChannels()[i].scratch.swap(in[i]);
      for (size_t i = 0; i < out.size(); ++i) OutChannels()[i].scratch.swap(out[i]);
      SetMaxBlockSize(reserve);
      ResetChannels();
    }
  }
  ResetDsp();
  Lock lock(PluginLock());
  // Written under the lock because process reads both fields while holding it.
  mSetup = setup;
  mSetupDone = true;
  return kResultOk;
}

tresult IPlugVST3::process(ProcessData& data) {
  // Outside the guard, so the host's control word comes back on every way out.
  const ScopedFlushDenormals denormals;
  return guarded([&] {
    bool preset = false, processed = false;
    // The host's queues are read with the lock let go, a batch at a time; the block runs with the last batch.
    IParameterChanges* const changes = data.inputParameterChanges;
    const int32_t queues = changes ? changes->getParameterCount() : 0;
    // With room for 4 changes and 10 queues, the passes take 4, 4 and 2; the lock is scoped to one
    // pass, so `continue` releases it before the host is called again.
    for (int32_t next = 0;;) {
      const int n = changes ? TakeParameterChanges(*changes, queues, next) : 0;
      Lock lock(PluginLock());
      preset |= ApplyParameterChanges(n);
      if (next < queues) continue;
      if (mSetupDone) {
        const int frames = std::max(0, data.numSamples);
        int done = 0;
        // 1000 frames with a maximum of 512 run as pieces of 512 and 488. A call with no frames
        // still makes one pass with n = 0.
        do {
          const int n = std::min(frames - done, MaxBlockSize());
          if (mSetup.symbolicSampleSize == kSample32)
            ProcessPiece<float>(data, done, n);
          else
            ProcessPiece<double>(data, done, n);
          done += n;
        } while (done < frames);
        processed = frames > 0;
      }
      break;
    }
    // Outside the lock: the output queues are the host's; what goes in is atomic or the audio thread's own.
    if (IParameterChanges* out = data.outputParameterChanges) {
      if (preset) ReportAllValues(*out);
      if (processed) SendMeters(*out);
    }
    return kResultOk;
  });
}

// Fills mTaken from queue `next` onwards and leaves `next` at the first queue not yet looked at,
// so the caller can resume there. Null, empty or unreadable queues are passed over without using
// an entry.
int IPlugVST3::TakeParameterChanges(IParameterChanges& changes, int32_t queues, int32_t& next) {
  int n = 0;
  for (; next < queues && n < static_cast<int>(mTaken.size()); ++next) {
    IParamValueQueue* queue = changes.getParameterData(next);
    if (!queue) continue;
    const int32_t points = queue->getPointCount();
    int32_t offset = 0;
    ParamValue value = 0.0;
    // Only the last point of a queue is used, so a parameter takes its final value for the whole
    // block and the sample offsets are dropped.
    if (points < 1 || queue->getPoint(points - 1, offset, value) != kResultOk) continue;
    mTaken[static_cast<size_t>(n++)] = {queue->getParameterId(), value};
  }
  return n;
}

// Applies the first `count` entries of mTaken and answers whether a preset was applied. The caller
// holds the plug-in lock. Ids that are neither special nor below NParams() are ignored.
bool IPlugVST3::ApplyParameterChanges(int count) {
  bool preset = false;
  for (int i = 0; i < count; ++i) {
    const auto [id, value] = mTaken[static_cast<size_t>(i)];
    if (id == kBypassParamId) {
      mBypass = value > 0.5;
    } else if (id == kPresetParamId) {
      // NaN must be filtered first: clamp would let it through, and converting it to int is
      // undefined. With 4 presets, 0.5 gives 2, and 4 is reached only at 1.0.
      if (!std::isnan(value)) preset |= ApplyPreset(static_cast<int>(std::clamp(value, 0.0, 1.0) * NPresets()));
    } else if (id < static_cast<ParamID>(NParams())) {
      const int idx = static_cast<int>(id);
      IParam* p = GetParam(idx);
      Delivered& d = mDelivered[id];
      // A host that repeats a value costs no new conversion. Writing the test as !(a == b) makes
      // NaN count as changed each time.
      if (!d.valid || !(d.normalized == value)) {
        d = {true, value, p->GetNonNormalized(value), 0.0};
        d.shown = p->GetNormalized(d.plain);
      }
      // Set even when the conversion was reused, since the parameter may have been changed from
      // elsewhere since the last delivery.
      p->Set(d.plain);
      if (IGraphics* gui = GetGUI()) gui->SetParameterFromPlug(idx, d.shown);
      ParameterChanged(idx);
    }
  }
  return preset;
}

// The host's display follows values it did not set itself only when told; the queues are the host's own
// (no allocation here), and one it cannot give is skipped.
void IPlugVST3::ReportAllValues(IParameterChanges& out) {
  for (const ParamID id : mHostParams) {
    const IParam* p = PlugParam(id);
    if (!p) continue;
    int32_t queueIndex = 0, pointIndex = 0;
    if (IParamValueQueue* queue = out.addParameterData(id, queueIndex))
      queue->addPoint(0, p->GetNormalized(), pointIndex);
  }
}

void IPlugVST3::SendMeters(IParameterChanges& changes) {
  MeterValues values;
  // Without new meter values nothing is stored or sent, so the previous ones stand.
  if (!mMeterReader.Take(GetMeters(), values)) return;
  for (int m = 0; m < kNumMeters; ++m) {
    const double normalized = MeterNormalized(m, values.db[m]);
    // Stored before the queue is requested, so the value is kept even if the host gives no queue.
    // Relaxed order only makes each meter's own value atomic; readers get no ordering between
    // meters.
    mMeterNormalized[m].store(normalized, std::memory_order_relaxed);
    int32_t queueIndex = 0, pointIndex = 0;
    if (IParamValueQueue* queue = changes.addParameterData(kMeterParamIds[m], queueIndex))
      queue->addPoint(0, normalized, pointIndex);
  }
}

template <class Sample>
bool IPlugVST3::MappingUnchanged(const ProcessData& data, int offset, int frames) const {
  constexpr bool k32 = std::is_same<Sample, float>::value;
  const Mapping& m = mMapping;
  if (!m.valid || m.k32 != k32 || m.offset != offset || m.frames != frames) return false;
  const AudioBusBuffers* inBus = data.numInputs > 0 ? data.inputs : nullptr;
  if (inBus != m.inBus || data.outputs != m.outBus || data.numOutputs != 1) return false;
  Sample* const* inPtrs = inBus ? ChannelPointers<Sample>(*inBus) : nullptr;
  if (inBus && (inPtrs != m.inPtrs || inBus->numChannels != m.inChannels)) return false;
  if ((mInBuses.empty() ? 0 : mInBuses[0].arrangement) != m.inArrangement) return false;
  const AudioBusBuffers& outBus = *data.outputs;
  Sample* const* outPtrs = ChannelPointers<Sample>(outBus);
  if (outPtrs != m.outPtrs || outBus.numChannels != m.outChannels) return false;
  if ((!mOutBuses.empty() && mOutBuses[0].active) != m.outActive) return false;
  // The host may put new addresses into the same pointer array, so matching arrays are not enough
  // and each channel is compared.
  for (int k = 0; k < m.nIn; ++k)
    if (inPtrs[k] != m.in[k]) return false;
  for (int c = 0; c < m.nOut; ++c)
    if (outPtrs[c] != m.out[c]) return false;
  return true;
}

// One piece of at most MaxBlockSize() frames starting at `offset` into the host's buffers.
template <class Sample>
void IPlugVST3::ProcessPiece(const ProcessData& data, int offset, int frames) {
  double** const inSlots = mInSlots.data();
  double** const outSlots = mOutSlots.data();
  MapChannels<Sample>(data, offset, frames);

  if (mBypass)
    ProcessBypassed(inSlots, outSlots, frames);
  else
    ProcessBlock(inSlots, outSlots, frames);

  // In 32-bit mode the outputs were rendered into double scratch buffers and are converted here.
  // All inputs were widened before this, so a host that processes in place loses no input.
  if constexpr (std::is_same<Sample, float>::value)
    for (const OutChannel& out : OutChannels())
      if (float* dest = out.floatDest) Brelt::kernels::narrow(out.slot, dest, frames);
}

template <class Sample>
void IPlugVST3::MapChannels(const ProcessData& data, int offset, int frames) {
  if (!MappingUnchanged<Sample>(data, offset, frames)) return MapChannelsAnew<Sample>(data, offset, frames);
  // Only the copies of inputs change from piece to piece.
  const Mapping& m = mMapping;
  InChannel* const ins = InChannels().data();
  // Visits the set bits from lowest to highest: 0b101 gives channel 0, leaves 0b100, then gives
  // channel 2. These channels read from scratch, so they need the new audio even though no address
  // changed.
  for (uint32_t bits = m.copied; bits; bits &= bits - 1) {
    const int k = __builtin_ctz(bits);
    CopyIn(static_cast<const Sample*>(m.in[k]) + offset, frames, ins[k].scratch.data());
  }
}

template <class Sample>
__attribute__((noinline)) void IPlugVST3::MapChannelsAnew(const ProcessData& data, int offset, int frames) {
  constexpr bool k32 = std::is_same<Sample, float>::value;
  InChannel* const ins = InChannels().data();
  OutChannel* const outs = OutChannels().data();
  const int nIns = NInChannels(), nOuts = NOutChannels();
  double** const inSlots = mInSlots.data();
  double** const outSlots = mOutSlots.data();
  Mapping& m = mMapping;
  // Cleared first, so that the early return below cannot leave an outdated mapping marked as
  // valid.
  m.valid = false;

  const AudioBusBuffers* inBus = data.numInputs > 0 ? data.inputs : nullptr;
  Sample* const* inPtrs = inBus ? ChannelPointers<Sample>(*inBus) : nullptr;
  // Channels beyond those of the negotiated bus are not ours, whatever the host passes.
  const int busChannels = mInBuses.empty() ? 0 : speakerCount(mInBuses[0].arrangement);
  const int nIn = inPtrs ? std::clamp(inBus->numChannels, 0, busChannels) : 0;
  uint32_t copied = 0;
  for (int k = 0; k < nIns; ++k) {
    InChannel& ch = ins[k];
    Sample* host = k < nIn ? inPtrs[k] : nullptr;
    ch.connected = host != nullptr;
    double* slot = ch.scratch.data();
    if (!host) {
      // A missing channel reads silence; clearing it once is enough until something writes it.
      if (ch.zeros < frames) {
        std::fill_n(slot, frames, 0.0);
        ch.zeros = frames;
      }
    } else if constexpr (k32) {
      Brelt::kernels::widen(host + offset, slot, frames);
      ch.zeros = 0;
      // Shifting by 32 or more would be undefined; with more than 32 inputs the mapping is not
      // remembered, so the missing bits are not used.
      copied |= k < 32 ? 1u << k : 0u;
    } else {
      slot = host + offset;
    }
    ch.slot = slot;
  }

  for (int i = 0; i < nOuts; ++i) {
    OutChannel& ch = outs[i];
    ch.connected = false;
    // Every output starts on its scratch buffer, so the processing has somewhere to write for
    // channels the host leaves out.
    ch.slot = ch.scratch.data();
    ch.floatDest = nullptr;
  }
  const int nBuses = data.outputs ? std::max(0, data.numOutputs) : 0;
  int nOut = 0;  // host pointers read from the first bus
  // `s` is the plug-in channel at which bus b starts. Inactive buses advance it too: with two
  // stereo buses and the first inactive, the second still fills channels 2 and 3.
  for (int b = 0, s = 0; b < nBuses && s < nOuts; ++b) {
    const AudioBusBuffers& bus = data.outputs[b];
    Sample* const* ptrs = ChannelPointers<Sample>(bus);
    const bool active = b < static_cast<int>(mOutBuses.size()) && mOutBuses[static_cast<size_t>(b)].active;
    const int n = std::max(0, bus.numChannels);
    if (active && ptrs) {
      for (int c = 0; c < n && s + c < nOuts; ++c) {
        // Counted before the null test, so that null entries are remembered and a pointer
        // appearing there later is noticed.
        if (b == 0) nOut = c + 1;
        Sample* host = ptrs[c];
        if (!host) continue;
        OutChannel& ch = outs[s + c];
        ch.connected = true;
        if constexpr (k32)
          ch.floatDest = host + offset;
        else
          ch.slot = host + offset;
      }
    }
    s += n;
  }

  if constexpr (!k32) {
    // In place in 64-bit mode: an input that shares memory with an output is read from a copy.
    for (int k = 0; k < nIns && frames > 0; ++k) {
      InChannel& in = ins[k];
      if (!in.connected) continue;
      // Checked against all connected outputs, not just the one with the same index, because
      // writing any of them could overwrite input not yet read.
      for (int i = 0; i < nOuts; ++i)
        if (outs[i].connected && Overlap(in.slot, outs[i].slot, frames)) {
          std::copy_n(in.slot, frames, in.scratch.data());
          in.slot = in.scratch.data();
          in.zeros = 0;
          copied |= k < 32 ? 1u << k : 0u;
          break;
        }
    }
  }

  for (int k = 0; k < nIns; ++k) inSlots[k] = ins[k].slot;
  for (int i = 0; i < nOuts; ++i) outSlots[i] = outs[i].slot;

  // MappingUnchanged handles exactly one output bus, and Mapping has room for a fixed number of
  // pointers; other layouts are mapped anew for each piece. One bus also implies that data.outputs
  // is not null, which the lines below rely on.
  if (nBuses != 1 || nIns > 32 || nIn > Mapping::kMaxChannels || nOut > Mapping::kMaxChannels) return;
  m.k32 = k32;
  m.offset = offset;
  m.frames = frames;
  m.inBus = inBus;
  m.inPtrs = inPtrs;
  m.inChannels = inBus ? inBus->numChannels : 0;
  m.inArrangement = mInBuses.empty() ? 0 : mInBuses[0].arrangement;
  m.outBus = data.outputs;
  Sample* const* outPtrs = ChannelPointers<Sample>(*data.outputs);
  m.outPtrs = outPtrs;
  m.outChannels = data.outputs->numChannels;
  m.outActive = !mOutBuses.empty() && mOutBuses[0].active;
  m.nIn = nIn;
  m.nOut = nOut;
  for (int k = 0; k < nIn; ++k) m.in[k] = inPtrs[k];
  for (int c = 0; c < nOut; ++c) m.out[c] = outPtrs[c];
  m.copied = copied;
  m.valid = true;
}
