/*
 * Connects LV2 ports, options, state and UI events to the plug-in core. Run applies the control
 * ports and processes the audio in pieces through double scratch buffers under the plug-in lock,
 * then sends meters and redraw requests with the lock released. mApplied remembers the last value
 * taken for each control, which is how a change by the host is told from a value set by a preset
 * or a restored record. Instantiate has to come before Run, Save and Restore, since it sizes the
 * scratch buffers and maps the URIDs. SendMeters hands the display values to RenderInline through
 * atomics.
 */
#include "host/lv2/IPlugLV2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include "dsp/tools/Kernels.h"
#include "host/lv2/Lv2Description.h"
#include "plugin/ScopedFlushDenormals.h"
#include "plugin/gui/IGraphics.h"

namespace {

using Lock = std::lock_guard<IPluginLock>;

// The list ends with a null pointer, and a null list counts as empty. Null is the answer both for
// an absent feature and for one without data.
const void* Feature(const LV2_Feature* const* features, const char* uri) {
  for (; features && *features; ++features)
    if (std::strcmp((*features)->URI, uri) == 0) return (*features)->data;
  return nullptr;
}

// The host's block-length bound from its options; 0 when it gives none usable.
int MaxBlockFromOptions(const LV2_Options_Option* options, LV2_URID_Map* map) {
  if (!options || !map) return 0;
  const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
  const LV2_URID maxKey = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID nominalKey = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
  int max = 0, nominal = 0;
  // The list ends with an element whose key and value are both zero, so the loop goes on while
  // either is set.
  for (const LV2_Options_Option* o = options; o->key || o->value; ++o) {
    // Type and size are checked before the value is read as an int32_t; an entry of another kind
    // is skipped, not reinterpreted.
    if (o->type != intType || o->size != sizeof(int32_t) || !o->value) continue;
    const int32_t v = *static_cast<const int32_t*>(o->value);
    if (o->key == maxKey) max = v;
    if (o->key == nominalKey) nominal = v;
  }
  // The maximum wins whatever the order of the options. With no maximum and a nominal length of
  // 512 the result is 512; a negative nominal length gives 0.
  return max > 0 ? max : std::max(nominal, 0);
}

// NaN counts as equal to NaN, so a port left at NaN is not seen as a new change at every run.
bool SameValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// mControls and mApplied have one element more than there are parameters: the last one, index
// NParams(), belongs to the enable port, matching what ControlOfPort returns. The NaN start makes
// the first real port value count as different.
IPlugLV2::IPlugLV2(int nParams, const char* channelIOStr, int nPresets)
    : IPlugBase(nParams, channelIOStr, nPresets),
      mControls(static_cast<size_t>(NParams()) + 1, nullptr),
      mApplied(static_cast<size_t>(NParams()) + 1, std::numeric_limits<float>::quiet_NaN()),
      mInSlots(static_cast<size_t>(NInChannels()), nullptr),
      mOutSlots(static_cast<size_t>(NOutChannels()), nullptr) {}

IPlugLV2::~IPlugLV2() = default;

bool IPlugLV2::Instantiate(double sampleRate, const LV2_Feature* const* features) {
  // ProcessPiece indexes the fixed-size mAudioIn and mAudioOut by channel, so a differing channel
  // count is refused before anything is set up.
  if (NInChannels() != static_cast<int>(lv2desc::kNumAudioIn) ||
      NOutChannels() != static_cast<int>(lv2desc::kNumAudioOut))
    return false;
  if (!SetSampleRate(sampleRate)) return false;
  auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(Feature(features, LV2_URID__map)));
  const auto* options = static_cast<const LV2_Options_Option*>(Feature(features, LV2_OPTIONS__options));
  const int maxBlock = MaxBlockFromOptions(options, map);
  // The cap limits the memory reserved, not the block length accepted, because Run splits longer
  // blocks into pieces of this size.
  SetMaxBlockSize(maxBlock > 0 ? std::min(maxBlock, kMaxReservedBlock) : kFallbackMaxBlock);
  mQueueDraw = static_cast<const LV2_Inline_Display*>(Feature(features, lv2desc::kInlineDisplayQueueDraw));
  // Without a map both URIDs stay 0, which is not a valid URID; Save and Restore test for it.
  if (map) {
    mRecordKey = map->map(map->handle, lv2desc::kRecordKey);
    mChunkType = map->map(map->handle, LV2_ATOM__Chunk);
  }
  // Sized here so that ProcessPiece has no need to allocate on the audio thread. Its pieces are
  // never longer than MaxBlockSize().
  for (auto& ch : InChannels()) ch.scratch.assign(static_cast<size_t>(MaxBlockSize()), 0.0);
  for (auto& ch : OutChannels()) ch.scratch.assign(static_cast<size_t>(MaxBlockSize()), 0.0);
  ResetDsp();
  Lock lock(PluginLock());
  // A fresh instance holds preset 0, as the VST 3 face's does after initialize; the ports' defaults are its values.
  if (!ApplyPreset(0))
    for (int i = 0; i < NParams(); ++i) ParameterChanged(i);
  TakeValuesAsApplied();
  return true;
}

// A port that holds the current value, as far as a float can, is then not applied again, so values more
// precise than a port (a restored record's) stay as they are.
void IPlugLV2::TakeValuesAsApplied() {
  // A restored 0.1 is remembered as 0.1f, so a port that holds 0.1f compares equal and the double
  // is left alone.
  for (int i = 0; i < NParams(); ++i) mApplied[static_cast<size_t>(i)] = static_cast<float>(GetParam(i)->Value());
  // The enable port is the inverse of the bypass: 1 means processing.
  mApplied.back() = IsBypassed() ? 0.0f : 1.0f;
}

// Parameter ports lie in two runs: the record's parameters first, and the later ones from `later`
// on. With 5 record parameters, port `later` + 2 is parameter 7. The record count is capped at
// NParams() so that the first run cannot name a parameter that does not exist.
int IPlugLV2::ControlOfPort(uint32_t port) const {
  const int record = std::min(NRecordParams(), NParams());
  if (port < lv2desc::kFirstControlPort) return -1;
  if (port < lv2desc::EnablePort(record)) return static_cast<int>(port - lv2desc::kFirstControlPort);
  if (port == lv2desc::EnablePort(record)) return NParams();
  const uint32_t later = lv2desc::ParamPort(record, record, kNumMeters);
  if (port >= later && port < lv2desc::LatencyPort(NParams(), record, kNumMeters))
    return record + static_cast<int>(port - later);
  return -1;
}

// Only stores the pointer; the buffers are read and written in Run. The meter test relies on
// unsigned wraparound: a port below the first meter gives a huge difference and fails, so one
// comparison checks both ends. A port that matches no branch is ignored.
void IPlugLV2::ConnectPort(uint32_t port, void* data) {
  if (port < lv2desc::kNumAudioIn)
    mAudioIn[port] = static_cast<const float*>(data);
  else if (port < lv2desc::kFirstControlPort)
    mAudioOut[port - lv2desc::kNumAudioIn] = static_cast<float*>(data);
  else if (port == lv2desc::LatencyPort(NParams(), NRecordParams(), kNumMeters))
    mLatencyOut = static_cast<float*>(data);
  else if (port - lv2desc::MeterPort(NRecordParams(), 0) < static_cast<uint32_t>(kNumMeters))
    mMeterPorts[port - lv2desc::MeterPort(NRecordParams(), 0)] = static_cast<float*>(data);
  else if (const int i = ControlOfPort(port); i >= 0)
    mControls[static_cast<size_t>(i)] = static_cast<const float*>(data);
}

void IPlugLV2::Activate() { ResetDsp(); }

void IPlugLV2::Run(uint32_t frames) {
  const ScopedFlushDenormals denormals;
  try {
    bool changed = false;
    {
      Lock lock(PluginLock());
      // Comes before the audio, so new settings hold for the whole block, and before the latency
      // is written, so the host reads the latency that goes with them.
      changed = ApplyControlPorts();
      if (mLatencyOut) *mLatencyOut = static_cast<float>(LatencySamples());
      uint32_t done = 0;
      // The body runs once even for zero frames, with an empty piece. A block of 10000 frames with
      // a maximum of 4096 is split into 4096, 4096 and 1808.
      do {
        const int n = static_cast<int>(std::min<uint32_t>(frames - done, static_cast<uint32_t>(MaxBlockSize())));
        ProcessPiece(done, n);
        done += static_cast<uint32_t>(n);
      } while (done < frames);
    }
    // Outside the lock: queue_draw is a call into the host.
    if (frames > 0) SendMeters(frames, changed);
  } catch (...) {
    // Nothing may cross into the host; the block's outputs hold whatever was reached.
  }
}

bool IPlugLV2::ApplyControlPorts() {
  bool changed = false;
  for (int i = 0; i < NParams(); ++i) {
    const float* port = mControls[static_cast<size_t>(i)];
    float& applied = mApplied[static_cast<size_t>(i)];
    if (!port || SameValue(*port, applied)) continue;
    // Remembered before the NaN test, so a NaN is looked at once, and a later return to the
    // earlier value is applied again. The raw port value is kept, not the clamped one: a port at
    // 12 on a range ending at 10 sets 10 once and then compares equal.
    applied = *port;
    if (std::isnan(applied)) continue;
    IParam* p = GetParam(i);
    p->Set(p->Clamp(applied));
    ParameterChanged(i);
    changed = true;
  }
  const float* enable = mControls.back();
  // The enable port stands for no parameter, so it changes mBypass without a ParameterChanged
  // call. A NaN is remembered but leaves the bypass as it was.
  if (enable && !SameValue(*enable, mApplied.back())) {
    mApplied.back() = *enable;
    if (!std::isnan(*enable)) mBypass = !(*enable >= 0.5f);
    changed = true;
  }
  return changed;
}

void IPlugLV2::SendMeters(uint32_t frames, bool settingsChanged) {
  MeterValues values;
  if (!mMeterReader.Take(GetMeters(), values)) return;
  for (int m = 0; m < kNumMeters; ++m)
    if (float* port = mMeterPorts[m]) *port = static_cast<float>(values.db[m]);
  if (!mQueueDraw || !mQueueDraw->queue_draw) return;
  // Kept until the next request, so a change that falls between two draws is not lost.
  mDrawPending = mDrawPending || settingsChanged || values.flags != mDisplayFlags.load(std::memory_order_relaxed);
  // The maximum since the last request is held, so that a short dip between two draws still shows
  // in the picture.
  for (int c = 0; c < 2; ++c) mUndrawnDb[c] = std::max(mUndrawnDb[c], values.db[kReduction1 + c]);
  // Added in 64 bits and held at the top, so the counter cannot wrap round to a small number.
  mFramesSinceDraw = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{mFramesSinceDraw} + frames, UINT32_MAX));
  // At 48000 Hz this waits for 1600 frames.
  if (mFramesSinceDraw < SampleRate() / 30.0) return;
  // Compared with the values last sent to be drawn, not with the previous block's, so a slow drift
  // adds up until it reaches 0.1 dB.
  const bool moved = std::fabs(mUndrawnDb[0] - mDrawnDb[0]) >= 0.1 || std::fabs(mUndrawnDb[1] - mDrawnDb[1]) >= 0.1;
  if (!moved && !mDrawPending) {
    // Nothing to draw: the next interval starts from the values as they are.
    mUndrawnDb[0] = values.db[kReduction1], mUndrawnDb[1] = values.db[kReduction2];
    mFramesSinceDraw = 0;
    return;
  }
  for (int c = 0; c < 2; ++c) {
    mDisplayDb[c].store(mUndrawnDb[c], std::memory_order_relaxed);
    mDrawnDb[c] = mUndrawnDb[c];
    mUndrawnDb[c] = values.db[kReduction1 + c];
  }
  mDisplayFlags.store(values.flags, std::memory_order_relaxed);
  mDrawPending = false;
  mFramesSinceDraw = 0;
  mQueueDraw->queue_draw(mQueueDraw->handle);
}

// The surface and its pixels are members because the host reads them through the returned pointer
// after this call. The next call overwrites them.
LV2_Inline_Display_Image_Surface* IPlugLV2::RenderInline(uint32_t width, uint32_t maxHeight) {
  InlinePicture picture;
  const uint32_t flags = mDisplayFlags.load(std::memory_order_relaxed);
  for (int c = 0; c < 2; ++c) {
    picture.reductionDb[c] = mDisplayDb[c].load(std::memory_order_relaxed);
    picture.shown[c] = (flags & (c == 0 ? MeterBlock::kExpanding1 : MeterBlock::kExpanding2)) != 0;
    picture.thresholdDb[c] = ThresholdDb(c);
  }
  picture.linked = (flags & MeterBlock::kLinked) != 0;
  mInlineSurface = DrawInlinePicture(*this, picture, width, maxHeight, mInlinePixels);
  return &mInlineSurface;
}

// One piece of `frames` samples starting at `offset` into the host's buffers.
void IPlugLV2::ProcessPiece(uint32_t offset, int frames) {
  auto& ins = InChannels();
  auto& outs = OutChannels();
  // Every input is copied to scratch before any output is written, so a host may pass one buffer
  // as both input and output.
  for (size_t k = 0; k < ins.size(); ++k) {
    auto& ch = ins[k];
    ch.connected = mAudioIn[k] != nullptr;
    ch.slot = ch.scratch.data();
    if (ch.connected)
      Brelt::kernels::widen(mAudioIn[k] + offset, ch.slot, frames);
    else
      std::fill_n(ch.slot, frames, 0.0);
    mInSlots[k] = ch.slot;
  }
  for (size_t k = 0; k < outs.size(); ++k) {
    auto& ch = outs[k];
    ch.connected = mAudioOut[k] != nullptr;
    // An unconnected output still gets a scratch slot, so the processing can write to every
    // channel; its null floatDest then skips the copy back.
    ch.slot = ch.scratch.data();
    ch.floatDest = ch.connected ? mAudioOut[k] + offset : nullptr;
    mOutSlots[k] = ch.slot;
  }

  if (mBypass)
    ProcessBypassed(mInSlots.data(), mOutSlots.data(), frames);
  else
    ProcessBlock(mInSlots.data(), mOutSlots.data(), frames);

  for (auto& ch : outs)
    if (ch.floatDest) Brelt::kernels::narrow(ch.slot, ch.floatDest, frames);
}

LV2_State_Status IPlugLV2::Save(LV2_State_Store_Function store, LV2_State_Handle handle) {
  if (!mRecordKey) return LV2_STATE_ERR_NO_FEATURE;
  // A local copy of the state, so the bytes handed to the host's store cannot change while Run
  // goes on.
  StateChunk chunk;
  SerializeState(chunk, IsBypassed());  // takes the lock itself
  // Outside the lock: Save may run beside Run, and the host's store may take its time.
  return store(handle, mRecordKey, chunk.bytes.data(), chunk.bytes.size(), mChunkType,
               LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status IPlugLV2::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
  if (!mRecordKey) return LV2_STATE_ERR_NO_FEATURE;
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void* data = retrieve(handle, mRecordKey, &size, &type, &flags);
  if (!data) return LV2_STATE_ERR_NO_PROPERTY;
  if (type != mChunkType) return LV2_STATE_ERR_BAD_TYPE;
  // Eight bytes for each record parameter and four for the bypass word: 10 parameters make 84
  // bytes, with the bypass at offset 80.
  const size_t expected = 8 * static_cast<size_t>(std::min(NRecordParams(), NParams())) + 4;
  if (size < expected) return LV2_STATE_ERR_UNKNOWN;
  StateChunk chunk;
  const auto* bytes = static_cast<const uint8_t*>(data);
  chunk.bytes.assign(bytes, bytes + expected);
  int32_t bypass = 0;
  chunk.ReadInt32(static_cast<int>(expected) - 4, bypass);
  std::vector<double> tail;
  size_t used = 0;
  // Parsed before the lock is taken and before any member is touched, so a damaged tail leaves the
  // running state as it was.
  if (ParseStateTail(bytes + expected, size - expected, tail, used) == TailStatus::kDamaged)
    return LV2_STATE_ERR_UNKNOWN;
  // Cuts off the bypass word, which has been read already, so that only the parameter values go to
  // UnserializeState.
  chunk.bytes.resize(expected - 4);
  Lock lock(PluginLock());
  UnserializeState(chunk, tail);
  mBypass = bypass != 0;
  // Has to follow both steps above, since it reads the parameters and the bypass. Without it,
  // ports that show the restored values would differ from the old mApplied and be set again,
  // rounding the record's doubles to float.
  TakeValuesAsApplied();
  return LV2_STATE_SUCCESS;
}

// The write function also marks this instance as the UI's model: TakeEditorMeters then reads the
// port values and not the instance's own meters.
void IPlugLV2::SetUiHost(LV2UI_Write_Function write, LV2UI_Controller controller, const LV2UI_Touch* touch) {
  mUiWrite = write;
  mUiController = controller;
  mUiTouch = touch;
}

void IPlugLV2::PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  // Wraps for ports below the first meter, as in ConnectPort, so the single test that follows is
  // enough.
  const uint32_t meter = port - lv2desc::MeterPort(NRecordParams(), 0);
  if (meter < static_cast<uint32_t>(kNumMeters)) {
    if (format != 0 || size != sizeof(float) || !buffer) return;
    mUiMeters.db[meter] = ClampMeter(static_cast<int>(meter), *static_cast<const float*>(buffer));
    mUiMetersNew = true;
    return;
  }
  const int i = ControlOfPort(port);
  // ControlOfPort gives NParams() for the enable port, so that port is dropped here along with
  // unknown ones.
  if (i < 0 || i >= NParams()) return;
  if (format != 0 || size != sizeof(float) || !buffer) return;
  const float v = *static_cast<const float*>(buffer);
  if (std::isnan(v)) return;
  Lock lock(PluginLock());
  IParam* p = GetParam(static_cast<int>(i));
  p->Set(p->Clamp(v));
  if (IGraphics* gui = GetGUI()) gui->SetParameterFromPlug(static_cast<int>(i), p->GetNormalized());
  ParameterChanged(static_cast<int>(i));
}

bool IPlugLV2::TakeEditorMeters(MeterValues& out) {
  if (!mUiWrite) return IPlugBase::TakeEditorMeters(out);
  // The flag hands each batch of port events to the editor once; until another meter event arrives
  // the answer is false.
  if (!mUiMetersNew) return false;
  out = mUiMeters;
  mUiMetersNew = false;
  return true;
}

void IPlugLV2::BeginInformHostOfParamChange(int idx) {
  if (mUiTouch && GetParam(idx)) mUiTouch->touch(mUiTouch->handle, lv2desc::ParamPort(idx, NRecordParams(), kNumMeters), true);
}

void IPlugLV2::InformHostOfParamChange(int idx, double normalized) {
  (void)normalized;  // the value itself has just been set; ports carry plain values
  const IParam* p = GetParam(idx);
  if (!mUiWrite || !p) return;
  // Format 0 of the UI write function means a single plain float, so the double is narrowed first.
  const float v = static_cast<float>(p->Value());
  mUiWrite(mUiController, lv2desc::ParamPort(idx, NRecordParams(), kNumMeters), sizeof v, 0, &v);
}

void IPlugLV2::EndInformHostOfParamChange(int idx) {
  if (mUiTouch && GetParam(idx)) mUiTouch->touch(mUiTouch->handle, lv2desc::ParamPort(idx, NRecordParams(), kNumMeters), false);
}
