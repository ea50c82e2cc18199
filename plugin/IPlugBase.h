#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plugin/IParam.h"
#include "plugin/Meters.h"
#include "plugin/PluginLock.h"

class IGraphics;

// Growable byte buffer of a saved state or preset record; numbers are little-endian.
struct StateChunk {
  std::vector<uint8_t> bytes;

  int Size() const { return static_cast<int>(bytes.size()); }
  void AppendDouble(double v);
  void AppendInt32(int32_t v);
  // False, leaving out unchanged, when fewer than 8 (4) bytes remain at pos.
  bool ReadDouble(int pos, double& out) const;
  bool ReadInt32(int pos, int32_t& out) const;
};

// Host-integration base: parameter table, preset slots, channel records, the plug-in lock and
// the editor. Knows nothing of any host ABI; a host layer derives from it and drives it.
//
// Threads: `PluginLock` is one recursive lock per instance (a critical section on Windows). The members documented "locks"
// take it themselves; the host layer holds it around each audio block, state save/restore and
// preset application. Parameter values and the sample rate are atomic so host queries may read
// them without the lock.
class IPlugBase {
 public:
  // channelIOStr lists legal "in-out" channel pairs separated by spaces, e.g. "2-2 4-2"; the
  // plug-in owns as many input (output) channels as the largest input (output) count.
  IPlugBase(int nParams, const char* channelIOStr, int nPresets);
  virtual ~IPlugBase();  // destroys the editor and its controls
  IPlugBase(const IPlugBase&) = delete;
  IPlugBase& operator=(const IPlugBase&) = delete;

  // Hooks of the plug-in.
  // After a processing set-up; not called with the lock held, takes it itself.
  virtual void ResetDsp() {}
  // After parameter paramIdx got a new value (any index may arrive; outside the table it must do
  // nothing). Called with the lock held; takes it again. Runs on the audio thread for changes that
  // arrive with a block (presets included), so it must not allocate, block or start threads.
  virtual void ParameterChanged(int paramIdx) { (void)paramIdx; }
  // One audio block: NInChannels() input and NOutChannels() output arrays of nFrames doubles.
  // Called with the lock held; must not allocate in steady state.
  virtual void ProcessBlock(double** inputs, double** outputs, int nFrames) {
    (void)inputs; (void)outputs; (void)nFrames;
  }

  // Samples the plug-in delays its output by; any thread, no lock.
  virtual int LatencySamples() const { return 0; }
  // The static curve of expander `channel` at the current settings: its gain at a steady detector power. Any
  // thread; reads only atomics. 1 (a plug-in that changes no level) unless the plug-in says otherwise.
  virtual double StaticGain(int channel, double power) const { (void)channel; (void)power; return 1.0; }
  // Where that curve's threshold lies, in dB of power.
  virtual double ThresholdDb(int channel) const { (void)channel; return 0.0; }

  int NParams() const { return static_cast<int>(mParams.size()); }
  IParam* GetParam(int i) { return i >= 0 && i < NParams() ? &mParams[i] : nullptr; }
  const IParam* GetParam(int i) const { return i >= 0 && i < NParams() ? &mParams[i] : nullptr; }

  IPluginLock& PluginLock() { return mLock; }

  // The most samples per block the processing reserves room for, whatever a host announces: longer
  // blocks are processed in pieces of at most this length, so an absurd maximum costs nothing extra.
  static constexpr int kMaxReservedBlock = 8192;

  // Longest block of the latest processing set-up (at most kMaxReservedBlock); 0 before any. The host
  // layer sets it before ResetDsp, which sizes the processing for it.
  int MaxBlockSize() const { return mMaxBlockSize; }
  void SetMaxBlockSize(int frames) { mMaxBlockSize = frames; }

  // Rate of the latest processing set-up; 44100 before any.
  double SampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
  // Refuses (answering false, keeping the rate) anything that is not at least 1 and below 2^31,
  // NaN included: the filters run at the rate truncated to a positive 32-bit integer.
  bool SetSampleRate(double fs);

  int NInChannels() const { return static_cast<int>(mInChannels.size()); }
  int NOutChannels() const { return static_cast<int>(mOutChannels.size()); }
  // True when a declared pair matches; a negative count matches any.
  bool LegalIO(int nIn, int nOut) const;

  // Per-channel records, driven by the host layer while it holds the lock.
  struct InChannel {
    bool connected = false;
    double* slot = nullptr;       // what ProcessBlock receives for this channel
    std::vector<double> scratch;  // widened samples, or a stand-in for a missing host buffer
    int zeros = 0;                // leading samples of scratch known to be 0
  };
  struct OutChannel {
    bool connected = false;
    double* slot = nullptr;
    std::vector<double> scratch;
    float* floatDest = nullptr;   // host's 32-bit buffer to narrow into
  };
  std::vector<InChannel>& InChannels() { return mInChannels; }
  std::vector<OutChannel>& OutChannels() { return mOutChannels; }
  // Valid inside ProcessBlock; false for an index outside the channels.
  bool IsInputConnected(int i) const { return i >= 0 && i < NInChannels() && mInChannels[i].connected; }
  bool IsOutputConnected(int i) const { return i >= 0 && i < NOutChannels() && mOutChannels[i].connected; }

  // What the processing measured, block by block; written by ProcessBlock and MeterBypassedBlock only.
  Meters& GetMeters() { return mMeters; }
  const Meters& GetMeters() const { return mMeters; }
  // [editor thread] What the meters read since the editor last asked; false, leaving `out` alone, when nothing
  // new was measured. A host layer whose editor is apart from the processing feeds it its own way.
  virtual bool TakeEditorMeters(MeterValues& out) { return mEditorMeters.Take(mMeters, out); }
  // [audio thread] The meters of a bypassed block: nothing reduced, no detector, the outputs' peaks.
  void MeterBypassedBlock(double* const* outputs, int nFrames);
  // [audio thread] The host layer's bypass of a block: each output takes its input's samples (an input and its
  // output may be one buffer; an output without an input gets silence), then MeterBypassedBlock.
  void ProcessBypassed(double* const* inputs, double* const* outputs, int nFrames);

  // Preset slots, named "empty" until made.
  int NPresets() const { return static_cast<int>(mPresets.size()); }
  const char* GetPresetName(int i) const;  // "" outside the slots
  // Constructor only: fills the first free slot with one value per parameter, in index order
  // (switches are taken as whole numbers). False when no slot is free or the count is wrong.
  bool MakePreset(const char* name, const std::vector<double>& values);
  // Locks. Restores slot i through UnserializeParams; on success the editor controls follow.
  // False for an index outside the slots or a slot never made.
  bool ApplyPreset(int i);

  // Locks. Appends every parameter's plain value in index order (8 bytes each); true when the
  // chunk is non-empty afterwards.
  bool SerializeParams(StateChunk& chunk);

  // The saved state: the first NRecordParams() values, the bypass word, then, when the plug-in has more
  // parameters, a tail of their values: the tag "Tmst", a 32-bit version, the 32-bit byte length of the
  // values (8 each, in index order), the values, and a CRC-32 of the version, length and values (all
  // little-endian). A newer version may carry more values; a reader takes those it knows.
  virtual int NRecordParams() const { return NParams(); }
  static constexpr uint8_t kTailTag[4] = {'T', 'm', 's', 't'};
  static constexpr uint32_t kTailVersion = 1;
  static constexpr size_t kTailHeaderSize = 12;  // tag, version, length
  static constexpr uint32_t kMaxTailLength = 1 << 16;
  // Locks. The whole state as above.
  void SerializeState(StateChunk& chunk, bool bypassed);
  enum class TailStatus { kAbsent, kRead, kDamaged };
  // What follows the record, `size` bytes: kAbsent when there are none or they do not begin with the tag,
  // kDamaged when the tag (or, at the end, the start of it) is there but the tail is cut, too long or fails
  // its check; kRead with the values it holds
  // (perhaps more or fewer than this plug-in's) and `used` its byte count. `size` may run past the tail.
  static TailStatus ParseStateTail(const uint8_t* bytes, size_t size, std::vector<double>& values, size_t& used);
  // The byte length of a tail whose header (kTailHeaderSize bytes, tag first) is given; 0 when the length
  // field is not a whole number of values or above kMaxTailLength.
  static size_t StateTailSize(const uint8_t* header);
  // Locks. Applies a record's values (`record`: whole 8-byte values from offset 0, at most NRecordParams())
  // and, when the record is complete, the later parameters' values from `tail`, those it lacks (all, for a
  // record saved before they existed) at their defaults; a cut record leaves every parameter it does not
  // reach as it is. Values are clamped, a NaN keeps the current value; then ParameterChanged for every
  // parameter, as UnserializeParams.
  void UnserializeState(const StateChunk& record, const std::vector<double>& tail);
  // Locks. Reads values from byte offset startPos in index order, each clamped to its range (not
  // rounded; a NaN keeps the current value) and stored; where the data runs out the remaining
  // parameters keep their values. Then ParameterChanged for every parameter in index order.
  // Answers the offset past the last value read, or -1 when the data ran out.
  int UnserializeParams(const StateChunk& chunk, int startPos);

  // Editor. The base owns the attached graphics; attaching gives every bound control its
  // parameter's normalised value, which also becomes the control's default.
  void AttachGraphics(IGraphics* graphics);
  IGraphics* GetGUI() { return mGraphics.get(); }
  // Gives every bound control its parameter's current normalised value (no notification sent).
  void RedrawParamControls();
  // Editor path: under the lock, sets parameter idx from the normalised value and runs
  // ParameterChanged; then, with the lock released, tells the host (InformHostOfParamChange with
  // that same value). No host call is ever made with the lock held.
  void SetParameterFromGUI(int idx, double normalized);

  // Edit notifications towards the host; a host layer overrides them.
  virtual void BeginInformHostOfParamChange(int idx) { (void)idx; }
  virtual void InformHostOfParamChange(int idx, double normalized) { (void)idx; (void)normalized; }
  virtual void EndInformHostOfParamChange(int idx) { (void)idx; }
  // Right-click on a control of parameter idx at (x, y) in editor pixels: shows the host's menu
  // for it; false when the host offers none.
  virtual bool PopupParamMenu(int idx, int x, int y) { (void)idx; (void)x; (void)y; return false; }

 private:
  struct Preset {
    bool initialized = false;
    std::string name = "empty";
    StateChunk chunk;
  };

  std::vector<IParam> mParams;
  std::vector<std::pair<int, int>> mChannelIO;
  std::vector<InChannel> mInChannels;
  std::vector<OutChannel> mOutChannels;
  std::vector<Preset> mPresets;
  std::atomic<double> mSampleRate{44100.0};
  int mMaxBlockSize = 0;
  IPluginLock mLock;
  std::unique_ptr<IGraphics> mGraphics;
  Meters mMeters;
  MeterReader mEditorMeters;
};
