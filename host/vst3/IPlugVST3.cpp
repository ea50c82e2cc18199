/*
 * Gives the host the component side of the plug-in: interface lookup and lifetime, buses,
 * activation, views and units. Initialize builds the bus records and the ordered list of host
 * parameter ids, applies preset 0 and leaves a flag, which the first activation with a handler
 * turns into a request to read the values again. Terminate undoes the records so that a later
 * initialize can build them anew. Bus records and channel slots are changed under PluginLock,
 * while calls out to the component handler are made with it released. Entry points that take the
 * lock do so inside guarded.
 */
#include "host/vst3/IPlugVST3.h"

#include <algorithm>
#include <cstring>

#include "host/vst3/Guard.h"
#include "host/vst3/abi/contextmenu.h"
#include "host/vst3/IPlugVST3View.h"
#include "host/vst3/Utf16.h"

using namespace vst3;

namespace {

using Lock = std::lock_guard<IPluginLock>;

// Zero channels, like any count above six, gives kArrEmpty, so a plug-in without inputs still gets
// an input bus record, only an empty one. Four channels mean first-order ambisonics here, not a
// quad layout.
SpeakerArrangement ArrangementFor(int channels) {
  switch (channels) {
    case 1: return kArrMono;
    case 2: return kArrStereo;
    case 3: return kArr30Music;
    case 4: return kArrAmbi1stOrder;
    case 5: return kArr50;
    case 6: return kArr51;
    default: return kArrEmpty;
  }
}

}  // namespace

// The base class is constructed before the members, so the channel counts can already be asked
// when the slot arrays are sized.
IPlugVST3::IPlugVST3(int nParams, const char* channelIOStr, int nPresets)
    : IPlugBase(nParams, channelIOStr, nPresets),
      mInSlots(static_cast<size_t>(NInChannels())),
      mOutSlots(static_cast<size_t>(NOutChannels())) {
  ResetChannels();
}

IPlugVST3::~IPlugVST3() = default;

// Every interface is a separate base subobject with its own address, so each id needs its own
// cast. FUnknown and IPluginBase are reachable through more than one base; both are answered
// through IComponent, which keeps the FUnknown pointer the same on every query, as hosts compare
// it to tell objects apart.
tresult IPlugVST3::queryInterface(const char* iid16, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  if (sameUid(iid16, FUnknown::iid) || sameUid(iid16, IPluginBase::iid) || sameUid(iid16, IComponent::iid))
    *obj = static_cast<IComponent*>(this);
  else if (sameUid(iid16, IAudioProcessor::iid))
    *obj = static_cast<IAudioProcessor*>(this);
  else if (sameUid(iid16, IEditController::iid))
    *obj = static_cast<IEditController*>(this);
  else if (sameUid(iid16, IEditController2::iid))
    *obj = static_cast<IEditController2*>(this);
  else if (sameUid(iid16, IUnitInfo::iid))
    *obj = static_cast<IUnitInfo*>(this);
  // A refused id leaves *obj null and the reference count as it was.
  if (!*obj) return kNoInterface;
  addRef();
  return kResultOk;
}

uint32_t IPlugVST3::addRef() { return ++mRefCount; }

// The count starts at 1 for the creator: after one successful queryInterface it is 2, and the
// second release brings it to 0. The result is kept in a local because mRefCount no longer exists
// after the delete.
uint32_t IPlugVST3::release() {
  const uint32_t n = --mRefCount;
  if (n == 0) delete this;
  return n;
}

tresult IPlugVST3::initialize(FUnknown*) {
  return guarded([&] { return Initialize(); });
}

tresult IPlugVST3::Initialize() {
  const bool again = mInitialized;
  if (!again) {
    mInitialized = true;
    {
      Lock lock(PluginLock());
      // The active field starts false in spite of kBusDefaultActive: the flag is only advice to
      // the host, and activateBus sets the field.
      mInBuses = {{"Main Input", kMain, kBusDefaultActive, ArrangementFor(NInChannels()), false}};
      mOutBuses = {{"Output", kMain, kBusDefaultActive, ArrangementFor(NOutChannels()), false}};
    }
    // The push order is the host's parameter index, since getParameterInfo looks ids up by
    // position. With presets and four parameters, of which number 2 has no kind, the list is
    // preset, bypass, 0, 1, 3 and then the meters, so host index 4 means id 3.
    mHostParams.clear();
    if (NPresets() > 0) mHostParams.push_back(kPresetParamId);
    mHostParams.push_back(kBypassParamId);
    for (int i = 0; i < NParams(); ++i)
      if (GetParam(i)->Type() != IParam::kTypeNone) mHostParams.push_back(static_cast<ParamID>(i));
    for (ParamID id : kMeterParamIds) mHostParams.push_back(id);
  }
  ApplyPreset(0);
  mValuesToAnnounce = true;
  return again ? kResultFalse : kResultOk;
}

tresult IPlugVST3::terminate() {
  return guarded([&] {
    Terminate();
    return kResultOk;
  });
}

// The view list holds plain pointers, so clearing it deletes no view; a view that unregisters
// later simply finds no entry. Resetting mInitialized lets the next Initialize rebuild the
// records.
void IPlugVST3::Terminate() {
  mViews.clear();
  mHostParams.clear();
  {
    Lock lock(PluginLock());
    mInBuses.clear();
    mOutBuses.clear();
  }
  mHandler.reset();
  mInitialized = false;
}

tresult IPlugVST3::getControllerClassId(char*) { return kNotImplemented; }
tresult IPlugVST3::setIoMode(IoMode) { return kNotImplemented; }
tresult IPlugVST3::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }
tresult IPlugVST3::setState(IBStream*) { return kNotImplemented; }
tresult IPlugVST3::getState(IBStream*) { return kNotImplemented; }

// Answers the member vector itself, so activateBus can change a record in place. Null stands for a
// media type other than audio or an unknown direction, which the callers treat as having no such
// bus.
std::vector<IPlugVST3::Bus>* IPlugVST3::Buses(MediaType type, BusDirection dir) {
  if (type != kAudio) return nullptr;
  return dir == kInput ? &mInBuses : dir == kOutput ? &mOutBuses : nullptr;
}

// The bus queries read without the lock: the records change on the main thread, where these calls
// also arrive.
int32_t IPlugVST3::getBusCount(MediaType type, BusDirection dir) {
  const auto* buses = Buses(type, dir);
  return buses ? static_cast<int32_t>(buses->size()) : 0;
}

tresult IPlugVST3::getBusInfo(MediaType type, BusDirection dir, int32_t index, BusInfo& bus) {
  const auto* buses = Buses(type, dir);
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
  if (!buses || index < 0 || index >= static_cast<int32_t>(buses->size())) return kInvalidArgument;
  const Bus& b = (*buses)[static_cast<size_t>(index)];
  bus.mediaType = type;
  bus.direction = dir;
  // Derived from the arrangement rather than stored, so the count and the arrangement cannot
  // disagree.
  bus.channelCount = speakerCount(b.arrangement);
  toUtf16(b.name.c_str(), bus.name, 128);
  bus.busType = b.type;
  bus.flags = b.flags;
  return kResultOk;
}

tresult IPlugVST3::activateBus(MediaType type, BusDirection dir, int32_t index, TBool state) {
  return guarded([&] {
    // Keeps the flag from changing in the middle of a process call.
    Lock lock(PluginLock());
    auto* buses = Buses(type, dir);
    if (!buses || index < 0 || index >= static_cast<int32_t>(buses->size())) return kInvalidArgument;
    (*buses)[static_cast<size_t>(index)].active = state != 0;
    return kResultOk;
  });
}

tresult IPlugVST3::setActive(TBool state) {
  return guarded([&] {
    { Lock lock(PluginLock()); }  // a process call in flight ends first
    // Hosts seed their display with the reported defaults, not preset 0's values. Asked from
    // setComponentHandler, some ignore the request, as they list the parameters only afterwards;
    // by the first activation they act on it. Outside the lock: the host reads the values back.
    if (state && mValuesToAnnounce && mHandler) {
      // Cleared before the call, so a host that comes back into setActive from restartComponent
      // does not get a second request.
      mValuesToAnnounce = false;
      mHandler->restartComponent(kParamValuesChanged);
    }
    // Done on deactivation too, with the lock already released, as the handler may call back into
    // the plug-in.
    NotifyLatency();
    return kResultOk;
  });
}

// The kept mapping vouches for the slots overwritten here. Left valid, it would let the next piece
// reuse it and skip the remapping, so audio would run on scratch buffers instead of the host's.
void IPlugVST3::ResetChannels() {
  mMapping.valid = false;
  for (auto& ch : InChannels()) {
    ch.connected = false;
    ch.slot = ch.scratch.data();
  }
  for (auto& ch : OutChannels()) {
    ch.connected = false;
    ch.slot = ch.scratch.data();
    ch.floatDest = nullptr;
  }
}

tresult IPlugVST3::setBusArrangements(SpeakerArrangement* inputs, int32_t numIns, SpeakerArrangement* outputs,
                                      int32_t numOuts) {
  return guarded([&] { return SetBusArrangements(inputs, numIns, outputs, numOuts); });
}

// Compares channel counts, not speaker layouts. Going from 2 in, 2 out to a legal 1 in, 2 out
// replaces only the input record; the output keeps its name, arrangement and active state. A
// different layout with the same count leaves the stored arrangement in place. The channel records
// are reset even if the request is then refused, and the next piece maps them again.
tresult IPlugVST3::SetBusArrangements(const SpeakerArrangement* inputs, int32_t numIns,
                                      const SpeakerArrangement* outputs, int32_t numOuts) {
  Lock lock(PluginLock());
  ResetChannels();
  if (numIns < 1 || !inputs || numOuts < 1 || !outputs) return kResultFalse;
  const int nIn = speakerCount(inputs[0]);
  const int nOut = speakerCount(outputs[0]);
  if (!LegalIO(nIn, nOut)) return kResultFalse;
  if (!mInBuses.empty() && speakerCount(mInBuses[0].arrangement) != nIn)
    mInBuses[0] = {"Input", kMain, kBusDefaultActive, ArrangementFor(nIn), false};
  if (!mOutBuses.empty() && speakerCount(mOutBuses[0].arrangement) != nOut)
    mOutBuses[0] = {"Output", kMain, kBusDefaultActive, ArrangementFor(nOut), false};
  return numIns == 1 ? kResultTrue : kResultFalse;
}

tresult IPlugVST3::getBusArrangement(BusDirection dir, int32_t index, SpeakerArrangement& arr) {
  const auto* buses = Buses(kAudio, dir);
  if (!buses || index < 0 || index >= static_cast<int32_t>(buses->size())) return kResultFalse;
  arr = (*buses)[static_cast<size_t>(index)].arrangement;
  return kResultOk;
}

tresult IPlugVST3::canProcessSampleSize(int32_t size) {
  return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
}

tresult IPlugVST3::setProcessing(TBool) { return kResultOk; }

tresult IPlugVST3::setComponentState(IBStream*) { return kNotImplemented; }

tresult IPlugVST3::setComponentHandler(IComponentHandler* handler) {
  // Every later notification tests mHandler first, so a null handler just silences them.
  mHandler = vst3host::Ptr<IComponentHandler>::share(handler);
  return kResultOk;
}

IPlugView* IPlugVST3::createView(FIDString name) {
  // The return type is spelled out because nullptr and the view pointer would otherwise deduce two
  // different types. An exception while the view is built becomes null.
  return guarded<IPlugView*>(nullptr, [&]() -> IPlugView* {
    if (!name || std::strcmp(name, kViewEditor) != 0) return nullptr;
    return new IPlugVST3View(this);
  });
}

void IPlugVST3::AddView(IPlugVST3View* view) { mViews.push_back(view); }

void IPlugVST3::RemoveView(IPlugVST3View* view) {
  mViews.erase(std::remove(mViews.begin(), mViews.end(), view), mViews.end());
}

bool IPlugVST3::PopupParamMenu(int idx, int x, int y) {
  // The empty test also protects mViews.front() below, which needs at least one view.
  if (!GetParam(idx) || mViews.empty()) return false;
  auto handler3 = vst3host::queryPtr<IComponentHandler3>(mHandler);
  if (!handler3) return false;
  const ParamID id = static_cast<ParamID>(idx);
  // The view whose event asks for it: the one clicked, when several are open.
  const auto clicked = std::find_if(mViews.begin(), mViews.end(), [](IPlugVST3View* v) { return v->IsDispatching(); });
  IPlugVST3View* view = clicked != mViews.end() ? *clicked : mViews.front();
  // Adopted, not shared: the created menu already carries a reference for the caller, which the
  // pointer gives back when it goes out of scope.
  auto menu = vst3host::Ptr<IContextMenu>::adopt(handler3->createContextMenu(view, &id));
  return menu && menu->popup(x, y) == kResultOk;
}

tresult IPlugVST3::setKnobMode(KnobMode) { return kResultOk; }
tresult IPlugVST3::openHelp(TBool) { return kResultFalse; }
tresult IPlugVST3::openAboutBox(TBool) { return kResultFalse; }

tresult IPlugVST3::getUnitInfo(int32_t unitIndex, UnitInfo& info) {
  if (unitIndex != 0) return kResultFalse;
  info.id = kRootUnitId;
  info.parentUnitId = kNoParentUnitId;
  toUtf16("Root Unit", info.name, 128);
  // The root unit names no program list, in line with getProgramListCount answering 0.
  info.programListId = kNoProgramListId;
  return kResultOk;
}

tresult IPlugVST3::getProgramListInfo(int32_t listIndex, ProgramListInfo& info) {
  if (listIndex != 0) return kResultFalse;
  info.id = kPresetListId;
  toUtf16("Factory Presets", info.name, 128);
  info.programCount = NPresets();
  return kResultOk;
}

tresult IPlugVST3::getProgramName(ProgramListID listId, int32_t programIndex, char16_t name[128]) {
  if (listId != kPresetListId || !name) return kResultFalse;
  toUtf16(GetPresetName(programIndex), name, 128);
  return kResultOk;
}

tresult IPlugVST3::getProgramInfo(ProgramListID, int32_t, const char*, char16_t*) { return kNotImplemented; }
tresult IPlugVST3::hasProgramPitchNames(ProgramListID, int32_t) { return kNotImplemented; }
tresult IPlugVST3::getProgramPitchName(ProgramListID, int32_t, int16_t, char16_t*) { return kNotImplemented; }
tresult IPlugVST3::selectUnit(UnitID) { return kNotImplemented; }
tresult IPlugVST3::getUnitByBus(MediaType, BusDirection, int32_t, int32_t, UnitID&) { return kNotImplemented; }
tresult IPlugVST3::setUnitProgramData(int32_t, int32_t, IBStream*) { return kNotImplemented; }
