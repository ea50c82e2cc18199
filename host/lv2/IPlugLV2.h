// The LV2 face of a plug-in, built on IPlugBase: ports, run, activation and the state extension. The module's
// C entry points (ModuleEntry.cpp) catch every exception and call these.
//
// Threads follow LV2's classes: construction, Instantiate, Activate, Deactivate and Restore on the host's
// instantiation thread, never during Run; Run on the audio thread; Save may overlap Run. PluginLock is held for
// the whole of Run and Restore and while Save makes the record, so parameter application, processing and state
// never interleave; no call into the host is made with it held.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "host/lv2/InlineDisplay.h"
#include "host/lv2/Lv2Description.h"
#include "plugin/IPlugBase.h"

class IPlugLV2 : public IPlugBase {
 public:
  // Pieces a block is processed in when the host states no maximum block length.
  static constexpr int kFallbackMaxBlock = 4096;

  IPlugLV2(int nParams, const char* channelIOStr, int nPresets);
  ~IPlugLV2() override;

  // Takes the host's features: urid:map (needed for state only) and options (bufsz:maxBlockLength, else
  // bufsz:nominalBlockLength, sizes the pieces, at most kMaxReservedBlock). Stores the rate, sizes the scratch buffers and applies preset 0
  // (ParameterChanged for every parameter), whose values the control ports' defaults are. False, with nothing to
  // undo, for a rate the plug-in cannot run at.
  bool Instantiate(double sampleRate, const LV2_Feature* const* features);

  // Any time but during Run; a buffer may change between runs. Null leaves that port unconnected: an input
  // reads silence, an output is not written, a control keeps the value last applied. The latency output gets
  // LatencySamples at every Run.
  void ConnectPort(uint32_t port, void* data);
  // Clears the detectors' histories (ResetDsp).
  void Activate();
  // [audio thread] First every control port whose value differs from the one last applied (after Instantiate
  // and Restore: from the current value as a float), in index order:
  // the parameter takes the plain value clamped to its range (NaN ignored), then ParameterChanged; the enable
  // port sets the bypass (on below 0.5). Then audio, in pieces of at most the maximum block length: inputs
  // widened to double, ProcessBlock (or, bypassed, main in copied to out), outputs narrowed back. Never
  // allocates, never throws, blocks only on PluginLock. Last, when it processed audio, the meters' output ports
  // take what its pieces measured together (dB); with the host's queue_draw, a new strip picture is asked for
  // when a gain reduction moved by 0.1 dB or more, or a setting changed, at most 30 times a second.
  void Run(uint32_t frames);
  // [host's drawing thread] The strip picture of the values Run last asked to be drawn.
  LV2_Inline_Display_Image_Surface* RenderInline(uint32_t width, uint32_t maxHeight);

  // The state extension. Save stores the state (IPlugBase::SerializeState: the record's plain values, the bypass
  // word, the tail of the later values) under the record key, as a portable atom:Chunk. Restore applies a stored
  // one like a VST 3 state load (values clamped, then ParameterChanged for all in index order, bypass from its
  // word; a record without a tail gives the later parameters their defaults, bytes after it that are no tail are
  // ignored); a missing, mistyped or short record, or a damaged tail, changes nothing and answers an error. Without urid:map both answer LV2_STATE_ERR_NO_FEATURE. Control ports are
  // compared with the restored values from then on: one the host sets to the same value (as a float) leaves the
  // record's exact value in place.
  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle);
  LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

  bool IsBypassed() const { return mBypass.load(std::memory_order_relaxed); }

  // The editor's side. An LV2 UI is a separate object from the plug-in it controls (perhaps in another
  // process), so it runs an instance of its own as its model of the controls; these calls, all on the host's UI
  // thread, connect that instance to the host. With a write function set, editor edits are written to the
  // parameters' control ports as plain values, wrapped in ui:touch begin and end where the host offers it.
  void SetUiHost(LV2UI_Write_Function write, LV2UI_Controller controller, const LV2UI_Touch* touch);
  // A control port's value from the host (format 0, a float): the parameter takes it, clamped, the editor's
  // controls follow and ParameterChanged runs (so "Link channels" grays its controls). A meter port's value
  // goes to the editor's meters. Other ports are ignored.
  void PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer);
  // The UI's meters are the plug-in's ports as the host sends them.
  bool TakeEditorMeters(MeterValues& out) override;
  void BeginInformHostOfParamChange(int idx) override;
  void InformHostOfParamChange(int idx, double normalized) override;
  void EndInformHostOfParamChange(int idx) override;

 private:
  void TakeValuesAsApplied();
  // The parameter of a control port, NParams() for the enable port, -1 for any other port.
  int ControlOfPort(uint32_t port) const;
  // True when a port changed a value.
  bool ApplyControlPorts();
  void ProcessPiece(uint32_t offset, int frames);
  void SendMeters(uint32_t frames, bool settingsChanged);

  std::atomic<bool> mBypass{false};
  const float* mAudioIn[lv2desc::kNumAudioIn] = {};
  float* mAudioOut[lv2desc::kNumAudioOut] = {};
  std::vector<const float*> mControls;  // one per parameter, then the enable port
  float* mLatencyOut = nullptr;
  std::vector<float> mApplied;          // the control values last applied; NaN: never
  std::vector<double*> mInSlots, mOutSlots;
  LV2_URID mRecordKey = 0, mChunkType = 0;
  LV2UI_Write_Function mUiWrite = nullptr;
  LV2UI_Controller mUiController = nullptr;
  const LV2UI_Touch* mUiTouch = nullptr;

  float* mMeterPorts[kNumMeters] = {};
  MeterReader mMeterReader;  // Run's
  const LV2_Inline_Display* mQueueDraw = nullptr;
  uint32_t mFramesSinceDraw = 0;
  bool mDrawPending = true;       // Run's: something changed since the last request
  double mUndrawnDb[2] = {0.0, 0.0};  // Run's: the deepest reductions since then
  double mDrawnDb[2] = {0.0, 0.0};    // Run's: those of the last request
  // Handed from Run to the drawing thread.
  std::atomic<double> mDisplayDb[2] = {};
  std::atomic<uint32_t> mDisplayFlags{MeterBlock::kExpanding1 | MeterBlock::kExpanding2};
  std::vector<uint32_t> mInlinePixels;  // the drawing thread's
  LV2_Inline_Display_Image_Surface mInlineSurface{};
  MeterValues mUiMeters;  // the UI's, from port events
  bool mUiMetersNew = false;
};
