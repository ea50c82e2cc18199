// The VST 3 face of a plug-in: one object that is component, audio processor, edit controller and unit info
// at once (a single-component effect), built on IPlugBase.
//
// Every ABI method is a trampoline: it catches every exception and calls plain C++ below. Threads follow the
// host contract: everything on the host's main thread except process() (audio thread) and setProcessing().
// PluginLock is held for the whole of process(), state save/restore, preset application and the channel and
// bus records' changes, so those never overlap.
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "host/vst3/abi/audioprocessor.h"
#include "host/vst3/abi/component.h"
#include "host/vst3/abi/editcontroller.h"
#include "host/vst3/abi/units.h"
#include "host/vst3/hosting/Ptr.h"
#include "plugin/IPlugBase.h"

class IPlugVST3View;

class IPlugVST3 : public IPlugBase,
                  public vst3::IComponent,
                  public vst3::IAudioProcessor,
                  public vst3::IEditController,
                  public vst3::IEditController2,
                  public vst3::IUnitInfo {
 public:
  // Host parameter ids of the layer's own parameters; plug-in parameters use their index.
  static constexpr vst3::ParamID kPresetParamId = 0x70727374;  // 'prst'
  static constexpr vst3::ParamID kBypassParamId = 0x62706173;  // 'bpas'
  static constexpr vst3::ProgramListID kPresetListId = 0x70727374;
  // Read-only outputs, one per row of kMeterRows: 'grd1', 'grd2', 'det1', 'det2', 'out1', 'out2'. Plain values
  // are dB across the row's range, linear in the normalised value.
  static constexpr vst3::ParamID kMeterParamIds[kNumMeters] = {0x67726431, 0x67726432, 0x64657431,
                                                                0x64657432, 0x6F757431, 0x6F757432};
  // The meter of a host parameter id, -1 for any other id.
  static int MeterOf(vst3::ParamID id);
  // A meter's dB reading as its normalised value, held inside the row's range.
  static double MeterNormalized(int meter, double db);

  IPlugVST3(int nParams, const char* channelIOStr, int nPresets);
  ~IPlugVST3() override;

  // FUnknown. Offers IComponent, IAudioProcessor, IEditController(2), IUnitInfo, IPluginBase; refuses the rest,
  // IConnectionPoint included, so hosts treat it as a single component.
  vst3::tresult queryInterface(const char* iid16, void** obj) override;
  uint32_t addRef() override;
  uint32_t release() override;  // the last release deletes the object

  // IPluginBase, shared by component and controller. A second initialize answers kResultFalse, but preset 0 is
  // applied again all the same. The context is not kept. terminate drops buses, host parameters, open views'
  // entries and the handler.
  vst3::tresult initialize(vst3::FUnknown* context) override;
  vst3::tresult terminate() override;

  // IComponent. The whole state travels through the controller's state calls; the component's answer
  // kNotImplemented, as do getControllerClassId, setIoMode and getRoutingInfo.
  vst3::tresult getControllerClassId(char classId[16]) override;
  vst3::tresult setIoMode(vst3::IoMode mode) override;
  int32_t getBusCount(vst3::MediaType type, vst3::BusDirection dir) override;
  vst3::tresult getBusInfo(vst3::MediaType type, vst3::BusDirection dir, int32_t index,
                           vst3::BusInfo& bus) override;
  vst3::tresult getRoutingInfo(vst3::RoutingInfo& inInfo, vst3::RoutingInfo& outInfo) override;
  vst3::tresult activateBus(vst3::MediaType type, vst3::BusDirection dir, int32_t index, vst3::TBool state) override;
  // The first activation with a component handler after initialize asks the host, from this (main) thread, to
  // read every value again (restartComponent with kParamValuesChanged), since preset 0 differs from the defaults.
  vst3::tresult setActive(vst3::TBool state) override;
  vst3::tresult setState(vst3::IBStream* state) override;
  vst3::tresult getState(vst3::IBStream* state) override;

  // IAudioProcessor. setBusArrangements accepts the legal channel pairs only, replacing bus 0 of a direction by
  // one of the asked channel count ("Input" / "Output", inactive); kResultTrue only for exactly one input
  // arrangement. Sample sizes: 32 and 64 bit. The tail is 0; the latency is the plug-in's LatencySamples.
  vst3::tresult setBusArrangements(vst3::SpeakerArrangement* inputs, int32_t numIns, vst3::SpeakerArrangement* outputs,
                                   int32_t numOuts) override;
  vst3::tresult getBusArrangement(vst3::BusDirection dir, int32_t index, vst3::SpeakerArrangement& arr) override;
  vst3::tresult canProcessSampleSize(int32_t symbolicSampleSize) override;
  // What it answers is remembered as what the host knows; a later change is announced (NotifyLatency).
  uint32_t getLatencySamples() override;
  // Refuses (kResultFalse, nothing changed) a sample size other than 32/64 bit, a sample rate the plug-in cannot
  // run at and a maximum block size below 1. Otherwise stores the rate, sizes the scratch buffers to the maximum
  // block, at most kMaxReservedBlock (zero-filled), and runs ResetDsp. The bypass stays as the host last set it: hosts do not send it again.
  vst3::tresult setupProcessing(vst3::ProcessSetup& setup) override;
  // Processing needs no start or stop: kResultOk.
  vst3::tresult setProcessing(vst3::TBool state) override;
  // [audio thread] Applies the last point of each queued parameter change, maps the buffers and runs
  // ProcessBlock (or the bypass copy). A block longer than the set-up's maximum is processed in pieces of at most
  // that length; a null channel pointer counts as a channel not connected (inputs read zeros, outputs are left
  // alone); nothing happens to audio before the first set-up. A factory preset applied through "Preset" puts
  // every plug-in parameter's new value into outputParameterChanges, when the host gives them, so its display
  // follows. With outputParameterChanges, a call that processed audio also adds one point (offset 0) for each
  // meter: what its pieces measured together. Never allocates, never throws; kResultOk.
  // Runs with flush-to-zero and denormals-are-zero set; the caller's floating-point control word is restored.
  vst3::tresult process(vst3::ProcessData& data) override;
  uint32_t getTailSamples() override { return vst3::kNoTail; }

  // IEditController. Host parameters: "Preset" (prst), "Bypass" (bpas), then every plug-in parameter that has a
  // kind, with its index as id, then the meters (read-only, not automatable, not in the state). The state is
  // IPlugBase::SerializeState: the record (the first 24 plain values as little-endian doubles, then the bypass
  // as a little-endian 32-bit word) and the tail of the later values.
  vst3::tresult setComponentState(vst3::IBStream* state) override;
  // Applies the whole 8-byte values the stream delivers, in index order, each clamped; missing values keep
  // theirs. kResultFalse when the stream ends inside a value (the bypass then kept) or refuses the bypass word.
  // After a whole record, a tail gives the later values (a record without one sets them to their defaults);
  // bytes that do not begin with its tag are left unread, and a tagged tail that is cut or damaged is refused
  // with nothing changed.
  vst3::tresult setControllerState(vst3::IBStream* state) override;
  vst3::tresult getControllerState(vst3::IBStream* state) override;
  int32_t getParameterCount() override;
  vst3::tresult getParameterInfo(int32_t paramIndex, vst3::ParameterInfo& info) override;
  vst3::tresult getParamStringByValue(vst3::ParamID id, vst3::ParamValue valueNormalized,
                                      char16_t string[128]) override;
  vst3::tresult getParamValueByString(vst3::ParamID id, char16_t* string, vst3::ParamValue& valueNormalized) override;
  vst3::ParamValue normalizedParamToPlain(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
  vst3::ParamValue plainParamToNormalized(vst3::ParamID id, vst3::ParamValue plainValue) override;
  vst3::ParamValue getParamNormalized(vst3::ParamID id) override;
  // Stores the value only (no lock, no ParameterChanged, no editor update); the block-time change follows. A
  // change of the latency is announced at once (NotifyLatency), as are those applied meanwhile with audio.
  vst3::tresult setParamNormalized(vst3::ParamID id, vst3::ParamValue value) override;
  vst3::tresult setComponentHandler(vst3::IComponentHandler* handler) override;
  // A new IPlugVST3View for "editor" (exact), carrying one reference; null otherwise.
  vst3::IPlugView* createView(vst3::FIDString name) override;

  // IEditController2: knob modes are accepted and ignored; no help, no about box.
  vst3::tresult setKnobMode(vst3::KnobMode mode) override;
  vst3::tresult openHelp(vst3::TBool onlyCheck) override;
  vst3::tresult openAboutBox(vst3::TBool onlyCheck) override;

  // IUnitInfo: the root unit only; the program list of factory presets can be read but is not counted.
  int32_t getUnitCount() override { return 1; }
  vst3::tresult getUnitInfo(int32_t unitIndex, vst3::UnitInfo& info) override;
  int32_t getProgramListCount() override { return 0; }
  vst3::tresult getProgramListInfo(int32_t listIndex, vst3::ProgramListInfo& info) override;
  vst3::tresult getProgramName(vst3::ProgramListID listId, int32_t programIndex, char16_t name[128]) override;
  vst3::tresult getProgramInfo(vst3::ProgramListID listId, int32_t programIndex, const char* attributeId,
                               char16_t value[128]) override;
  vst3::tresult hasProgramPitchNames(vst3::ProgramListID listId, int32_t programIndex) override;
  vst3::tresult getProgramPitchName(vst3::ProgramListID listId, int32_t programIndex, int16_t midiPitch,
                                    char16_t name[128]) override;
  vst3::UnitID getSelectedUnit() override { return vst3::kRootUnitId; }
  vst3::tresult selectUnit(vst3::UnitID unitId) override;
  vst3::tresult getUnitByBus(vst3::MediaType type, vst3::BusDirection dir, int32_t busIndex, int32_t channel,
                             vst3::UnitID& unitId) override;
  vst3::tresult setUnitProgramData(int32_t listOrUnitId, int32_t programIndex, vst3::IBStream* data) override;

  // IPlugBase edit notifications, sent to the component handler when there is one.
  void BeginInformHostOfParamChange(int idx) override;
  void InformHostOfParamChange(int idx, double normalized) override;
  void EndInformHostOfParamChange(int idx) override;
  // The component handler's context menu for parameter idx (IComponentHandler3), for the view whose event asks
  // for it (else the first open view), popped up at (x, y) and released; false without a handler, a view or
  // IComponentHandler3, or when no menu came up.
  bool PopupParamMenu(int idx, int x, int y) override;

  bool IsBypassed() const { return mBypass.load(std::memory_order_relaxed); }

  // Views register themselves while they exist.
  void AddView(IPlugVST3View* view);
  void RemoveView(IPlugVST3View* view);

 private:
  struct Bus {
    std::string name;
    vst3::BusType type;
    uint32_t flags;
    vst3::SpeakerArrangement arrangement;
    bool active;
  };

  vst3::tresult Initialize();
  void Terminate();
  vst3::tresult SetBusArrangements(const vst3::SpeakerArrangement* inputs, int32_t numIns,
                                   const vst3::SpeakerArrangement* outputs, int32_t numOuts);
  std::vector<Bus>* Buses(vst3::MediaType type, vst3::BusDirection dir);
  void ResetChannels();

  vst3::tresult SetupProcessing(const vst3::ProcessSetup& setup);
  // True when a factory preset was applied.
  // The last point of each of the host's queues from index `next` on, into mTaken until it is full, moving
  // `next` past what was read; answers how many were taken. Calls the host: never under the lock.
  int TakeParameterChanges(vst3::IParameterChanges& changes, int32_t queues, int32_t& next);
  // The first `count` of mTaken, in order; true when one of them applied a preset. Under the lock.
  bool ApplyParameterChanges(int count);
  struct TakenChange {
    vst3::ParamID id;
    vst3::ParamValue value;
  };
  std::array<TakenChange, 64> mTaken{};  // the audio thread's
  // The conversions of the last value each plug-in parameter received with a block: hosts often send the same
  // value block after block, and a shaped range costs a power function each way. The audio thread's.
  struct Delivered {
    bool valid = false;
    double normalized = 0.0, plain = 0.0, shown = 0.0;
  };
  std::vector<Delivered> mDelivered = std::vector<Delivered>(static_cast<size_t>(NParams()));
  // Every plug-in host parameter's current value at offset 0 of the block's output changes.
  void ReportAllValues(vst3::IParameterChanges& out);
  void SendMeters(vst3::IParameterChanges& changes);
  template <class Sample>
  void ProcessPiece(const vst3::ProcessData& data, int offset, int frames);
  // Points the channel slots at this piece of the host's buffers (reusing the last piece's mapping
  // while the host passes the same buses and pointers) and copies the inputs that need it.
  template <class Sample>
  void MapChannels(const vst3::ProcessData& data, int offset, int frames);
  // MapChannels where the mapping changed (or none is kept), out of the steady state's way.
  template <class Sample>
  void MapChannelsAnew(const vst3::ProcessData& data, int offset, int frames);
  template <class Sample>
  bool MappingUnchanged(const vst3::ProcessData& data, int offset, int frames) const;

  const IParam* PlugParam(vst3::ParamID id) const;
  vst3::tresult GetParameterInfo(int32_t index, vst3::ParameterInfo& info) const;
  vst3::tresult GetParamValueByString(vst3::ParamID id, const std::string& text, double& normalized) const;

  vst3::tresult WriteState(vst3::IBStream& stream);
  vst3::tresult ReadState(vst3::IBStream& stream);

  std::atomic<uint32_t> mRefCount{1};
  bool mInitialized = false;
  vst3host::Ptr<vst3::IComponentHandler> mHandler;
  bool mValuesToAnnounce = false;  // initialize set values the host has not been told to read
  // [main thread] Asks the host to read the latency again (restartComponent with kLatencyChanged) when it
  // differs from the last one answered. Never from the audio thread, never with PluginLock held.
  void NotifyLatency();
  bool ReadStateTail(vst3::IBStream& stream, std::vector<double>& tail);
  std::atomic<int64_t> mReportedLatency{0};
  std::vector<Bus> mInBuses, mOutBuses;
  std::vector<vst3::ParamID> mHostParams;  // registration order = host index
  std::vector<IPlugVST3View*> mViews;

  bool mSetupDone = false;
  vst3::ProcessSetup mSetup{};
  std::atomic<bool> mBypass{false};
  std::vector<double*> mInSlots, mOutSlots;  // what ProcessBlock receives; sized once
  MeterReader mMeterReader;                   // the audio thread's
  std::atomic<double> mMeterNormalized[kNumMeters] = {};  // last sent, for the host's queries

  // What the last piece mapped, with one output bus: while the host passes the same buses, pointers, sample
  // size and piece, the channel records and slots it left are still right. Cleared with the channel records.
  struct Mapping {
    static constexpr int kMaxChannels = 8;
    bool valid = false;
    bool k32 = false;
    int offset = 0, frames = 0;
    const vst3::AudioBusBuffers* inBus = nullptr;
    const void* inPtrs = nullptr;  // the host's arrays of channel pointers
    int32_t inChannels = 0;
    vst3::SpeakerArrangement inArrangement = 0;
    const vst3::AudioBusBuffers* outBus = nullptr;
    const void* outPtrs = nullptr;
    int32_t outChannels = 0;
    bool outActive = false;
    int nIn = 0, nOut = 0;  // host pointers read from each array
    void* in[kMaxChannels] = {};
    void* out[kMaxChannels] = {};
    uint32_t copied = 0;  // inputs read from a copy: widened, or overlapping an output
  };
  Mapping mMapping;
};
