#include "plugin/IPlugBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/tools/Kernels.h"
#include "plugin/gui/IControl.h"
#include "plugin/gui/IGraphics.h"

void StateChunk::AppendDouble(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void StateChunk::AppendInt32(int32_t v) {
  const auto bits = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

bool StateChunk::ReadDouble(int pos, double& out) const {
  if (pos < 0 || pos > Size() - 8) return false;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(bytes[pos + i]) << (8 * i);
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

bool StateChunk::ReadInt32(int pos, int32_t& out) const {
  if (pos < 0 || pos > Size() - 4) return false;
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(bytes[pos + i]) << (8 * i);
  out = static_cast<int32_t>(bits);
  return true;
}

IPlugBase::IPlugBase(int nParams, const char* channelIOStr, int nPresets)
    : mParams(static_cast<size_t>(std::max(nParams, 0))), mPresets(static_cast<size_t>(std::max(nPresets, 0))) {
  int maxIn = 0, maxOut = 0;
  for (const char* p = channelIOStr; p && *p;) {
    int nIn, nOut;
    if (std::sscanf(p, "%d-%d", &nIn, &nOut) == 2) {
      mChannelIO.emplace_back(nIn, nOut);
      maxIn = std::max(maxIn, nIn);
      maxOut = std::max(maxOut, nOut);
    }
    p = std::strchr(p, ' ');
    if (p) ++p;
  }
  mInChannels.resize(static_cast<size_t>(maxIn));
  mOutChannels.resize(static_cast<size_t>(maxOut));
}

IPlugBase::~IPlugBase() = default;

bool IPlugBase::SetSampleRate(double fs) {
  if (!(fs >= 1.0 && fs < 2147483648.0)) return false;
  mSampleRate.store(fs, std::memory_order_relaxed);
  return true;
}

void IPlugBase::MeterBypassedBlock(double* const* outputs, int nFrames) {
  if (nFrames <= 0) return;
  MeterBlock block;
  block.flags = MeterBlock::kBypassed;
  if (NOutChannels() >= 2) Brelt::kernels::peaks(outputs[0], outputs[1], nFrames, block.peak);
  mMeters.Publish(block);
}

bool IPlugBase::LegalIO(int nIn, int nOut) const {
  return std::any_of(mChannelIO.begin(), mChannelIO.end(), [&](const std::pair<int, int>& io) {
    return (nIn < 0 || nIn == io.first) && (nOut < 0 || nOut == io.second);
  });
}

const char* IPlugBase::GetPresetName(int i) const {
  return i >= 0 && i < NPresets() ? mPresets[i].name.c_str() : "";
}

bool IPlugBase::MakePreset(const char* name, std::initializer_list<double> values) {
  if (static_cast<int>(values.size()) != NParams()) return false;
  auto slot = std::find_if(mPresets.begin(), mPresets.end(), [](const Preset& p) { return !p.initialized; });
  if (slot == mPresets.end()) return false;
  slot->initialized = true;
  slot->name = name;
  int i = 0;
  for (double v : values) slot->chunk.AppendDouble(mParams[i++].Type() == IParam::kTypeBool ? std::trunc(v) : v);
  return true;
}

bool IPlugBase::ApplyPreset(int i) {
  std::lock_guard<IPluginLock> lock(mLock);
  if (i < 0 || i >= NPresets() || !mPresets[i].initialized) return false;
  if (UnserializeParams(mPresets[i].chunk, 0) <= 0) return false;
  RedrawParamControls();
  return true;
}

bool IPlugBase::SerializeParams(StateChunk& chunk) {
  std::lock_guard<IPluginLock> lock(mLock);
  for (const IParam& p : mParams) chunk.AppendDouble(p.Value());
  return chunk.Size() > 0;
}

int IPlugBase::UnserializeParams(const StateChunk& chunk, int startPos) {
  std::lock_guard<IPluginLock> lock(mLock);
  int pos = startPos;
  for (IParam& p : mParams) {
    if (pos < 0) break;
    double v;
    if (!chunk.ReadDouble(pos, v)) {
      pos = -1;
      break;
    }
    pos += 8;
    if (!std::isnan(v)) p.Set(p.Clamp(v));
  }
  for (int i = 0; i < NParams(); ++i) ParameterChanged(i);
  return pos;
}

void IPlugBase::AttachGraphics(IGraphics* graphics) {
  mGraphics.reset(graphics);
  if (!graphics) return;
  for (int i = 0; i < graphics->NControls(); ++i) {
    IControl* c = graphics->GetControl(i);
    if (const IParam* p = GetParam(c->ParamIdx())) {
      c->SetValueFromPlug(p->GetNormalized());
      c->SetDefault(c->GetValue());
    }
  }
}

void IPlugBase::RedrawParamControls() {
  if (!mGraphics) return;
  for (int i = 0; i < mGraphics->NControls(); ++i) {
    IControl* c = mGraphics->GetControl(i);
    if (const IParam* p = GetParam(c->ParamIdx())) c->SetValueFromPlug(p->GetNormalized());
  }
}

void IPlugBase::SetParameterFromGUI(int idx, double normalized) {
  IParam* p = GetParam(idx);
  if (!p) return;
  {
    std::lock_guard<IPluginLock> lock(mLock);
    p->SetNormalized(normalized);
    ParameterChanged(idx);
  }
  // Outside the lock: a host may wait in its callback for its audio thread, which needs the lock.
  InformHostOfParamChange(idx, normalized);
}
