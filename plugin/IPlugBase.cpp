/*
 * Keeps a plug-in's parameter values, presets and saved state in step with its processing and its
 * editor. Values leave as little-endian byte chunks and return through UnserializeParams, the
 * shared end of both preset and state loading, which clamps them and then runs the parameter
 * hooks. The lock is recursive, so the state and preset functions take it and call each other
 * while holding it. Channel records and preset slots are sized once, in the constructor, before
 * the host layer uses them.
 */
#include "plugin/IPlugBase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "dsp/tools/Kernels.h"
#include "plugin/gui/IControl.h"
#include "plugin/gui/IGraphics.h"

void StateChunk::AppendDouble(double v) {
  // Shifting the bit pattern out, rather than copying memory, fixes the byte order on any machine:
  // 1.0 ends in the bytes F0 3F.
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void StateChunk::AppendInt32(int32_t v) {
  const auto bits = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

bool StateChunk::ReadDouble(int pos, double& out) const {
  // Size() is signed, so a chunk under 8 bytes makes the limit negative and refuses every
  // position. With 12 bytes, position 4 still reads and 5 does not.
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

// IParam holds an atomic and can be neither copied nor moved, so the table gets its final size
// here; a negative count becomes 0.
IPlugBase::IPlugBase(int nParams, const char* channelIOStr, int nPresets)
    : mParams(static_cast<size_t>(std::max(nParams, 0))), mPresets(static_cast<size_t>(std::max(nPresets, 0))) {
  int maxIn = 0, maxOut = 0;
  // "2-2 4-2" yields the pairs (2,2) and (4,2), hence 4 input and 2 output records. An entry that
  // does not parse is skipped.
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
  // Written as a negated range because comparisons with NaN are false, which makes the negation
  // refuse it.
  if (!(fs >= 1.0 && fs < 2147483648.0)) return false;
  mSampleRate.store(fs, std::memory_order_relaxed);
  return true;
}

void IPlugBase::MeterBypassedBlock(double* const* outputs, int nFrames) {
  if (nFrames <= 0) return;
  MeterBlock block;
  block.flags = MeterBlock::kBypassed;
  // The kernel reads two outputs, so with fewer the block keeps the peaks it was constructed with.
  if (NOutChannels() >= 2) Brelt::kernels::peaks(outputs[0], outputs[1], nFrames, block.peak);
  mMeters.Publish(block);
}

void IPlugBase::ProcessBypassed(double* const* inputs, double* const* outputs, int nFrames) {
  if (nFrames <= 0) return;
  for (int i = 0; i < NOutChannels(); ++i) {
    // memmove, since input and output may be the same buffer.
    if (i < NInChannels())
      std::memmove(outputs[i], inputs[i], static_cast<size_t>(nFrames) * sizeof(double));
    else
      std::fill_n(outputs[i], nFrames, 0.0);
  }
  MeterBypassedBlock(outputs, nFrames);
}

bool IPlugBase::LegalIO(int nIn, int nOut) const {
  return std::any_of(mChannelIO.begin(), mChannelIO.end(), [&](const std::pair<int, int>& io) {
    return (nIn < 0 || nIn == io.first) && (nOut < 0 || nOut == io.second);
  });
}

const char* IPlugBase::GetPresetName(int i) const {
  return i >= 0 && i < NPresets() ? mPresets[i].name.c_str() : "";
}

bool IPlugBase::MakePreset(const char* name, const std::vector<double>& values) {
  if (static_cast<int>(values.size()) != NParams()) return false;
  auto slot = std::find_if(mPresets.begin(), mPresets.end(), [](const Preset& p) { return !p.initialized; });
  if (slot == mPresets.end()) return false;
  slot->initialized = true;
  slot->name = name;
  int i = 0;
  // Truncation turns a switch value of 0.9 into 0. Ranges are not checked here; clamping happens
  // when the preset is applied.
  for (double v : values) slot->chunk.AppendDouble(mParams[i++].Type() == IParam::kTypeBool ? std::trunc(v) : v);
  return true;
}

bool IPlugBase::ApplyPreset(int i) {
  std::lock_guard<IPluginLock> lock(mLock);
  if (i < 0 || i >= NPresets() || !mPresets[i].initialized) return false;
  // The answer is the end offset, 24 for three parameters, or -1 for a short chunk. An empty table
  // gives 0 and so also counts as failure.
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
    // Clamp passes NaN through, so it has to be filtered out here.
    if (!std::isnan(v)) p.Set(p.Clamp(v));
  }
  // Runs after the loop so that each hook sees the whole new set, and also after a short read,
  // whose earlier values stay stored.
  for (int i = 0; i < NParams(); ++i) ParameterChanged(i);
  return pos;
}

void IPlugBase::AttachGraphics(IGraphics* graphics) {
  mGraphics.reset(graphics);
  if (!graphics) return;
  for (int i = 0; i < graphics->NControls(); ++i) {
    IControl* c = graphics->GetControl(i);
    // A control whose index is outside the table gets a null parameter and is left alone.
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
    // A switch rounds here: 0.7 stores 1, while the host is still told 0.7.
    p->SetNormalized(normalized);
    ParameterChanged(idx);
  }
  // Outside the lock: a host may wait in its callback for its audio thread, which needs the lock.
  InformHostOfParamChange(idx, normalized);
}

namespace {

uint32_t Crc32(const uint8_t* bytes, size_t size) {
  return static_cast<uint32_t>(crc32_z(0L, bytes, size));
}

uint32_t ReadWord(const uint8_t* p) {
  // Each byte is widened to unsigned first, as shifting a large top byte by 24 would overflow an
  // int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void IPlugBase::SerializeState(StateChunk& chunk, bool bypassed) {
  std::lock_guard<IPluginLock> lock(mLock);
  const int record = std::min(NRecordParams(), NParams());
  for (int i = 0; i < record; ++i) chunk.AppendDouble(mParams[i].Value());
  chunk.AppendInt32(bypassed ? 1 : 0);
  if (record >= NParams()) return;
  chunk.bytes.insert(chunk.bytes.end(), std::begin(kTailTag), std::end(kTailTag));
  // An offset, not a pointer, because the appends below may reallocate the buffer. It lies just
  // past the tag, which the checksum leaves out.
  const size_t checked = chunk.bytes.size();
  chunk.AppendInt32(static_cast<int32_t>(kTailVersion));
  chunk.AppendInt32((NParams() - record) * 8);
  for (int i = record; i < NParams(); ++i) chunk.AppendDouble(mParams[i].Value());
  chunk.AppendInt32(static_cast<int32_t>(Crc32(chunk.bytes.data() + checked, chunk.bytes.size() - checked)));
}

size_t IPlugBase::StateTailSize(const uint8_t* header) {
  const uint32_t length = ReadWord(header + 8);
  if (length % 8 != 0 || length > kMaxTailLength) return 0;
  // Two values give 12 + 16 + 4 = 32 bytes. A valid tail is at least 16, so 0 can only mean
  // refusal.
  return kTailHeaderSize + length + 4;
}

IPlugBase::TailStatus IPlugBase::ParseStateTail(const uint8_t* bytes, size_t size, std::vector<double>& values,
                                                size_t& used) {
  // A stream that ends inside the tag is a cut tail; other bytes are not ours.
  if (size == 0 || std::memcmp(bytes, kTailTag, std::min(size, sizeof kTailTag)) != 0) return TailStatus::kAbsent;
  if (size < kTailHeaderSize) return TailStatus::kDamaged;
  const size_t total = StateTailSize(bytes);
  // The size must be checked before the checksum, which reads up to `total`. Version 0 is refused,
  // higher ones are accepted.
  if (total == 0 || size < total || ReadWord(bytes + 4) == 0) return TailStatus::kDamaged;
  // Leaves out the 4 tag bytes and the 4 of the checksum itself: 24 of 32 bytes for two values.
  // `values` and `used` are written only once this passes.
  if (Crc32(bytes + 4, total - 8) != ReadWord(bytes + total - 4)) return TailStatus::kDamaged;
  StateChunk chunk;
  chunk.bytes.assign(bytes + kTailHeaderSize, bytes + total - 4);
  values.assign(static_cast<size_t>(chunk.Size() / 8), 0.0);
  for (size_t i = 0; i < values.size(); ++i) chunk.ReadDouble(static_cast<int>(8 * i), values[i]);
  used = total;
  return TailStatus::kRead;
}

void IPlugBase::UnserializeState(const StateChunk& record, const std::vector<double>& tail) {
  std::lock_guard<IPluginLock> lock(mLock);
  StateChunk all;
  // Starts from the current values, giving a full-length buffer to overlay.
  SerializeParams(all);
  const int recordParams = std::min(NRecordParams(), NParams());
  // Drops a partial last value: 20 bytes count as two values, 16 bytes.
  const size_t recordBytes = std::min<size_t>(record.bytes.size() / 8, static_cast<size_t>(recordParams)) * 8;
  std::copy_n(record.bytes.begin(), recordBytes, all.bytes.begin());
  if (recordBytes == static_cast<size_t>(recordParams) * 8) {
    StateChunk later;
    for (int i = recordParams; i < NParams(); ++i) {
      const size_t k = static_cast<size_t>(i - recordParams);
      // With 10 parameters, 8 of them in the record, and one tail value, parameter 8 takes it and
      // parameter 9 its default.
      later.AppendDouble(k < tail.size() ? tail[k] : mParams[i].Default());
    }
    std::copy(later.bytes.begin(), later.bytes.end(), all.bytes.begin() + 8 * recordParams);
  } else {
    // A cut record: the values it lacks, whichever parameters they belong to, keep theirs.
    all.bytes.resize(recordBytes);
  }
  // After a cut record this stops at the shortened end, yet still notifies every parameter.
  UnserializeParams(all, 0);
}
