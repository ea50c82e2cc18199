/*
 * Derives port symbols and preset URIs from display names by one shared rule, so names differing
 * only in case or punctuation collide.
 */
#include "host/lv2/Lv2Description.h"

#include "plugin/IParam.h"
#include "plugin/Meters.h"

namespace lv2desc {
namespace {

std::string Symbol(const std::string& name) {
  std::string s;
  bool gap = false;
  for (char c : name) {
    // Plain ASCII ranges keep the result independent of the locale.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (!alnum) {
      // A leading run leaves no '_' and a trailing one is never written: " Side-chain " gives
      // "side_chain".
      gap = !s.empty();
      continue;
    }
    if (gap) s += '_';
    gap = false;
    s += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return s;
}

}  // namespace

std::string PortName(const IParam& p) {
  return p.Type() == IParam::kTypeNone ? kSidechainName : p.GetNameForHost();
}

std::string PortSymbol(const IParam& p) { return Symbol(PortName(p)); }

std::string MeterSymbol(int meter) { return Symbol(kMeterRows[meter].name); }

bool IsToggle(const IParam& p) { return p.Type() != IParam::kTypeDouble; }

std::string PresetUri(const char* presetName) { return kPresetUriPrefix + Symbol(presetName); }

}  // namespace lv2desc
