/*
 * Describes the parameters to the host and converts their values between normalised, plain and
 * text form. An id is the preset, the bypass, a meter or a plug-in parameter's index, and each
 * conversion first sorts out which. Only the parameter listing goes by host index, through
 * mHostParams; everything else goes by id. Edits made in the plug-in travel the other way, to the
 * component handler, and the latency is compared again when an edit ends.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/vst3/Guard.h"
#include "host/vst3/IPlugVST3.h"
#include "host/vst3/Utf16.h"

using namespace vst3;

// ParamID is unsigned, so one comparison covers the range. The preset, bypass and meter ids lie
// far above any parameter count and give null, which lets callers use this as the test for a
// plug-in parameter.
const IParam* IPlugVST3::PlugParam(ParamID id) const {
  return id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
}

int IPlugVST3::MeterOf(ParamID id) {
  for (int m = 0; m < kNumMeters; ++m)
    if (kMeterParamIds[m] == id) return m;
  return -1;
}

// For a row from 0 to 24 dB, a reading of 6 gives 0.25, and 30 is first held at 24 and gives 1.
double IPlugVST3::MeterNormalized(int m, double db) {
  const MeterRow& row = kMeterRows[m];
  return (ClampMeter(m, db) - row.min) / (row.max - row.min);
}

namespace {

// The inverse of MeterNormalized: on a row from 0 to 24 dB, 0.25 gives 6 dB.
double MeterPlain(int m, double normalized) {
  const MeterRow& row = kMeterRows[m];
  return row.min + std::clamp(normalized, 0.0, 1.0) * (row.max - row.min);
}

}  // namespace

int32_t IPlugVST3::getParameterCount() { return static_cast<int32_t>(mHostParams.size()); }

tresult IPlugVST3::getParameterInfo(int32_t paramIndex, ParameterInfo& info) {
  return guarded([&] { return GetParameterInfo(paramIndex, info); });
}

tresult IPlugVST3::GetParameterInfo(int32_t index, ParameterInfo& info) const {
  if (index < 0 || index >= static_cast<int32_t>(mHostParams.size())) return kResultFalse;
  const ParamID id = mHostParams[static_cast<size_t>(index)];
  // Clears whatever the host's struct held, so fields a branch leaves out, such as the units of a
  // list, read as empty or zero.
  info = ParameterInfo{};
  info.id = id;
  info.unitId = kRootUnitId;
  if (id == kPresetParamId) {
    toUtf16("Preset", info.title, 128);
    info.stepCount = NPresets();
    info.flags = kParamIsProgramChange;
  } else if (id == kBypassParamId) {
    toUtf16("Bypass", info.title, 128);
    info.stepCount = 1;
    info.flags = kParamCanAutomate | kParamIsList | kParamIsBypass;
  } else if (const int m = MeterOf(id); m >= 0) {
    toUtf16(kMeterRows[m].name, info.title, 128);
    toUtf16("dB", info.units, 128);
    info.flags = kParamIsReadOnly;
    info.defaultNormalizedValue = 0.0;  // no reduction, silence: each row's minimum
  } else {
    // Not null here: apart from the ids handled above, Initialize lists only indices below
    // NParams.
    const IParam* p = PlugParam(id);
    toUtf16(p->GetNameForHost(), info.title, 128);
    info.flags = kParamCanAutomate;
    if (p->NDisplayTexts() > 0) {
      // Five texts make four steps, so the last text, index 4, has the normalised value 1. A
      // single text makes no step, and the test below then avoids dividing by zero.
      info.stepCount = p->NDisplayTexts() - 1;
      info.defaultNormalizedValue = info.stepCount > 0 ? p->Default() / info.stepCount : 0.0;
      info.flags |= kParamIsList;
    } else {
      toUtf16(p->GetLabelForHost(), info.units, 128);
      info.defaultNormalizedValue = p->GetNormalized(p->Default());
    }
  }
  return kResultOk;
}

tresult IPlugVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, char16_t string[128]) {
  return guarded([&] {
    const IParam* p = PlugParam(id);
    const int m = MeterOf(id);
    // NaN is turned away before any clamping, because std::clamp passes it through. The preset and
    // bypass ids match neither branch and get kResultFalse.
    if (m >= 0 && string && !std::isnan(valueNormalized)) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f", MeterPlain(m, valueNormalized));
      toUtf16(text, string, 128);
      return kResultOk;
    }
    if (!p || !string || std::isnan(valueNormalized)) return kResultFalse;
    // Not clamped to the range, as asked; n is kept in [0, 1] only so the text stays a number a value can have.
    const double n = std::clamp(valueNormalized, 0.0, 1.0);
    char text[IParam::kDisplayLength];
    // The shape bends the normalised value before it is scaled: with a range of 0 to 100 and a
    // shape of 2, 0.5 becomes 0.25 and shows as 25.
    p->GetDisplayForHost(p->Min() + std::pow(n, p->Shape()) * (p->Max() - p->Min()), text);
    toUtf16(text, string, 128);
    return kResultOk;
  });
}

tresult IPlugVST3::getParamValueByString(ParamID id, char16_t* string, ParamValue& valueNormalized) {
  return guarded([&] {
    if (!string) return kInvalidArgument;
    return GetParamValueByString(id, toUtf8(string), valueNormalized);
  });
}

namespace {

// A decimal number with '.' as its decimal point, whatever the process locale, at the start of the text (what
// follows, e.g. a unit, is ignored); leading blanks, a plus sign and a U+2212 minus sign are accepted.
bool ParseNumber(std::string text, double& out) {
  static const char kMinus[] = "\xE2\x88\x92";
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  text.erase(0, first);
  // std::from_chars knows only the ASCII minus, so the three UTF-8 bytes of the typographic one
  // are replaced: "−6.5 dB" is read as -6.5.
  if (text.compare(0, 3, kMinus) == 0) text.replace(0, 3, "-");
  const char* begin = text.c_str();
  // std::from_chars takes no plus sign either. "+-3" keeps its plus and so fails, instead of being
  // read as -3.
  if (*begin == '+' && begin[1] != '-') ++begin;
  double v = 0.0;
  const std::from_chars_result r = std::from_chars(begin, text.c_str() + text.size(), v);
  // std::from_chars also reads "inf" and "nan", which the finite test refuses.
  if (r.ec != std::errc{} || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace

// normalized is written only on success, so the host's value survives text that cannot be read.
// The bypass and list texts must match exactly, case included.
tresult IPlugVST3::GetParamValueByString(ParamID id, const std::string& text, double& normalized) const {
  double v = 0.0;
  if (id == kPresetParamId) {
    if (!ParseNumber(text, v)) return kResultFalse;
    normalized = v;
    return kResultOk;
  }
  if (id == kBypassParamId) {
    if (text != "off" && text != "on") return kResultFalse;
    normalized = text == "on" ? 1.0 : 0.0;
    return kResultOk;
  }
  if (const int m = MeterOf(id); m >= 0) {
    if (!ParseNumber(text, v)) return kResultFalse;
    normalized = MeterNormalized(m, v);
    return kResultOk;
  }
  const IParam* p = PlugParam(id);
  if (!p) return kResultFalse;
  if (p->Type() == IParam::kTypeDouble) {
    // The end text is compared first because it need not be a number. A parameter without one has
    // an empty string there, which must not match empty input.
    if (*p->GetEndText() && text == p->GetEndText()) v = p->GetEndValue();
    else if (!ParseNumber(text, v)) return kResultFalse;
    normalized = p->GetNormalized(v);
    return kResultOk;
  }
  const int steps = p->NDisplayTexts() - 1;
  for (int i = 0; steps > 0 && i <= steps; ++i)
    if (text == p->GetDisplayText(i)) {
      // The third of five texts gives 2 / 4 = 0.5; without the cast, the integer division would
      // give 0 for all but the last.
      normalized = static_cast<double>(i) / steps;
      return kResultOk;
    }
  return kResultFalse;
}

ParamValue IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
  if (const IParam* p = PlugParam(id)) return p->GetNonNormalized(valueNormalized);
  if (id == kBypassParamId) return valueNormalized >= 0.5 ? 1.0 : 0.0;
  if (const int m = MeterOf(id); m >= 0) return MeterPlain(m, valueNormalized);
  return valueNormalized;
}

ParamValue IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plainValue) {
  if (const IParam* p = PlugParam(id)) return p->GetNormalized(plainValue);
  if (const int m = MeterOf(id); m >= 0) return MeterNormalized(m, plainValue);
  // Preset and bypass values are the same in both forms, so they pass through unchanged.
  return plainValue;
}

ParamValue IPlugVST3::getParamNormalized(ParamID id) {
  if (const IParam* p = PlugParam(id)) return p->GetNormalized();
  if (id == kBypassParamId) return IsBypassed() ? 1.0 : 0.0;
  if (const int m = MeterOf(id); m >= 0) return mMeterNormalized[m].load(std::memory_order_relaxed);
  // No current preset is kept, so the preset id reads as 0, like an unknown one.
  return 0.0;
}

tresult IPlugVST3::setParamNormalized(ParamID id, ParamValue value) {
  if (id >= static_cast<ParamID>(NParams())) return kResultFalse;
  GetParam(static_cast<int>(id))->SetNormalized(value);
  NotifyLatency();
  return kResultOk;
}

uint32_t IPlugVST3::getLatencySamples() {
  // A negative latency counts as none; converted to unsigned directly, -1 would become 4294967295.
  const int latency = std::max(LatencySamples(), 0);
  mReportedLatency = latency;
  return static_cast<uint32_t>(latency);
}

void IPlugVST3::NotifyLatency() {
  if (mHandler && LatencySamples() != mReportedLatency.load()) {
    // Stored before the call, so that a NotifyLatency reached again from inside restartComponent
    // sees no difference and does not ask twice.
    mReportedLatency = LatencySamples();
    mHandler->restartComponent(kLatencyChanged);
  }
}

// Hosts expect every performEdit to lie between a beginEdit and an endEdit of the same id, as they
// record automation by these gestures.
void IPlugVST3::BeginInformHostOfParamChange(int idx) {
  if (mHandler) mHandler->beginEdit(static_cast<ParamID>(idx));
}

void IPlugVST3::InformHostOfParamChange(int idx, double normalized) {
  if (mHandler) mHandler->performEdit(static_cast<ParamID>(idx), normalized);
}

void IPlugVST3::EndInformHostOfParamChange(int idx) {
  if (!mHandler) return;
  const ParamID id = static_cast<ParamID>(idx);
  mHandler->endEdit(id);
  // A finished edit may have changed the latency, and the host is told only once the gesture is
  // closed.
  NotifyLatency();
  // A host drops edits of an ID it never registered (the side-chain switch), so nothing would tell it the state
  // changed: it would not offer to save, and closing the session would lose the setting.
  if (std::find(mHostParams.begin(), mHostParams.end(), id) == mHostParams.end())
    if (auto handler2 = vst3host::queryPtr<IComponentHandler2>(mHandler)) handler2->setDirty(true);
}
