/*
 * Turns command-line texts into normalised parameter changes and state bytes, and applies them to
 * a plug-in. applySettings() resolves the preset and all settings first, so an unknown title or a
 * bad value throws before anything is sent; then it loads the state file, and after that delivers
 * the changes. A Resolved stands for either a parameter change or a record field, whose value is
 * patched into the controller's state. For classes in the table of known records, a state meant
 * for the controller is also checked for length and non-finite values, and values that changed on
 * loading are noted.
 */
#include "tools/tamsor-render/settings.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/errors.h"

namespace render {

namespace {

// A record of `values` little-endian binary64 plain values, value i being the parameter with ParamID i, then a
// 32-bit bypass word.
struct KnownRecord {
  const char* classId;
  size_t values;
  std::vector<RecordField> fields;
  // Eight bytes per value and four for the bypass word: 24 values make 196 bytes.
  size_t size() const { return 8 * values + 4; }
};

// Tamsor keeps 24 plain values and a bypass word; value 22, the side-chain switch, is no host parameter.
const std::vector<KnownRecord>& knownRecords() {
  // Built once and kept for the whole run, because Resolved holds pointers to the fields in this
  // table.
  static const std::vector<KnownRecord> records = {
      {"F2AEE70D00DE4F4E51766F7469647279",
       24,
       {{"Side-chain", 8 * 22, 0.0, 1.0, true, "state record value 22: detectors follow input channels 3 and 4"}}}};
  return records;
}

// Null for a class without an entry; the record checks and the notes are then skipped.
const KnownRecord* knownRecord(const std::string& classId) {
  for (const auto& r : knownRecords())
    if (classId == r.classId) return &r;
  return nullptr;
}

bool sameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The number of single-character edits that turn `a` into `b`, ignoring case. One row is enough
// instead of a full table: after step i, row[j] is the distance between the first i characters of
// `a` and the first j of `b`.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j - 1, which has already been overwritten in `row` by the
    // time it is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // The casts matter for bytes above 127 in UTF-8 titles: std::tolower is undefined for
      // negative values other than EOF.
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// A number, optionally followed by the parameter's unit ("-24", "-24 dB").
bool parseNumber(const std::string& text, const std::string& units, double& v) {
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan", which are refused here along with a text that does not
  // start with a number.
  if (end == text.c_str() || !std::isfinite(v)) return false;
  std::string rest(end);
  // When only spaces are left the search gives npos, and erasing that many characters empties the
  // string, so "-24 " still counts as a plain number.
  rest.erase(0, rest.find_first_not_of(' '));
  // The rest must be the whole unit, in either case: "-24 db" fits a parameter in dB, "-24 dBFS"
  // does not.
  return rest.empty() || (!units.empty() && sameText(rest, units));
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string s;
  for (const auto& i : items) s += (s.empty() ? "" : separator) + i;
  return s;
}

std::string withUnits(const std::string& text, const std::string& units) {
  return units.empty() ? text : text + " " + units;
}

// A switch takes the words first, then a number, which must be exactly 0 or 1 although 0.5 would
// lie within its range.
Resolved resolveField(const RecordField& f, const Setting& s) {
  double v = 0;
  if (f.isSwitch && (sameText(s.value, "on") || sameText(s.value, "off"))) v = sameText(s.value, "on") ? 1.0 : 0.0;
  else if (!parseNumber(s.value, "", v) || v < f.min || v > f.max || (f.isSwitch && v != 0.0 && v != 1.0))
    throw ToolError(kExitParameter, "value " + quoted(s.value) + " does not fit " + quoted(s.title) + ": it takes " +
                                        (f.isSwitch ? std::string("on, off, 1 or 0") : "a number in range"));
  // The pointer stays valid because `f` lives in the static table. The ID 0 is a filler;
  // applySettings() does not use it when a field is set.
  return {&f, 0, v};
}

Resolved resolveParameter(const PluginInstance& plugin, const Parameter& p, const Setting& s) {
  double lo = plugin.toPlain(p.id, 0.0), hi = plugin.toPlain(p.id, 1.0);
  // A plug-in may map normalised 0 to the larger plain value; the checks below need lo to be the
  // smaller.
  if (lo > hi) std::swap(lo, hi);
  double v = 0, n = 0;
  if (parseNumber(s.value, p.units, v)) {
    // Allows for rounding in the plug-in's conversions and grows with the range: -60 to 0 gives
    // about 6.1e-8. A list also needs a whole number, so 1.5 is refused.
    const double slack = 1e-9 * (std::fabs(hi - lo) + 1.0);
    const bool whole = !p.isList() || std::fabs(v - std::round(v)) < slack;
    if (v < lo - slack || v > hi + slack || !whole) {
      const std::string range = p.isList() ? "takes " + joined(plugin.entries(p), ", ") + " (or 0 to " +
                                                 std::to_string(p.stepCount) + ")"
                                           : "ranges from " + withUnits(plugin.text(p.id, 0.0), p.units) + " to " +
                                                 withUnits(plugin.text(p.id, 1.0), p.units);
      throw ToolError(kExitParameter, "value " + quoted(s.value) + " is out of range for " + quoted(p.title) + ", which " + range);
    }
    // A value accepted within the slack can lie just outside the range, so it is clamped before
    // the conversion. The result is clamped again in case the conversion itself leaves 0 to 1.
    return {nullptr, p.id, std::clamp(plugin.toNormalized(p.id, std::clamp(v, lo, hi)), 0.0, 1.0)};
  }
  if (p.isList()) {
    if (plugin.fromText(p.id, s.value, n) && n >= 0.0 && n <= 1.0) return {nullptr, p.id, n};
    // Reached when the plug-in's own reading fails: the text is compared with the entries it
    // displays. Entry 2 of a parameter with stepCount 4 becomes 0.5; isList() guarantees that
    // stepCount is not 0.
    const auto entries = plugin.entries(p);
    for (size_t k = 0; k < entries.size(); ++k)
      if (sameText(entries[k], s.value)) return {nullptr, p.id, static_cast<double>(k) / p.stepCount};
    throw ToolError(kExitParameter, quoted(p.title) + " does not take " + quoted(s.value) + "; it takes " + joined(entries, ", "));
  }
  // The word a range shows at the end that switches its step off ("off", "no limit"); a number is not one.
  if (s.value.find_first_of("0123456789") == std::string::npos && plugin.fromText(p.id, s.value, n) && n >= 0.0 &&
      n <= 1.0)
    return {nullptr, p.id, n};
  const std::string range = withUnits(plugin.text(p.id, 0.0), p.units) + " to " + withUnits(plugin.text(p.id, 1.0), p.units);
  // A number with a unit the parameter does not state: say which unit it takes, since the number alone was fine.
  char* end = nullptr;
  // A finite number can get this far only with something other than the parameter's unit behind
  // it. For "5 ms" on a parameter in dB, `unit` becomes "ms" and `plain` becomes "5".
  const double number = std::strtod(s.value.c_str(), &end);
  if (end != s.value.c_str() && std::isfinite(number)) {
    std::string unit(end);
    unit.erase(0, unit.find_first_not_of(' '));
    const std::string plain(s.value.c_str(), static_cast<size_t>(end - s.value.c_str()));
    throw ToolError(kExitParameter, quoted(p.title) + (p.units.empty()
                                                           ? " states no unit, so it takes a plain number (" + range +
                                                                 "), not " + quoted(unit) + "; give \"" + p.title +
                                                                 "=" + plain + "\""
                                                           : " takes its values in " + p.units + ", not " + quoted(unit) +
                                                                 " (" + range + ")"));
  }
  throw ToolError(kExitParameter, quoted(p.title) + " takes a number from " + range + ", not " + quoted(s.value));
}

// Puts the value together from the lowest byte up, so the machine's byte order does not matter.
// The eight bytes are read without a bounds check; callers must have compared the record's size
// first.
double valueAt(const Bytes& record, size_t offset) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t{record[offset + static_cast<size_t>(i)]} << (8 * i);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// A record too short for the bypass word counts as not bypassed, which covers the empty one
// loadState() returns for a component state. With 24 values the word is bytes 192 to 195, and any
// nonzero byte among them means on.
bool bypassed(const KnownRecord& r, const Bytes& record) {
  return record.size() >= r.size() && (record[8 * r.values] | record[8 * r.values + 1] | record[8 * r.values + 2] |
                                       record[8 * r.values + 3]) != 0;
}

// The title of record value i: its host parameter, or the record field there.
std::string valueTitle(const std::vector<Parameter>& params, const KnownRecord& r, size_t i) {
  for (const auto& p : params)
    if (p.id == i) return p.title;
  for (const auto& f : r.fields)
    if (f.offset == 8 * i) return f.title;
  return "value " + std::to_string(i);
}

std::string plainNumber(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%g", v);
  return s;
}

// Loads the state file; answers the record given to the controller (empty when the state went to the component).
Bytes loadState(PluginInstance& plugin, const std::string& classId, const std::string& path) {
  const KnownRecord* known = knownRecord(classId);
  // A known record is small; a .vstpreset around it may add a host's metadata, which is far smaller than this.
  const Bytes bytes = readWholeFile(path, "state", known ? size_t{1} << 20 : size_t{1} << 26);
  // Runs before a record is handed to the controller. The length test has to come first, because
  // valueAt() relies on it.
  const auto checkRecord = [&](const Bytes& record) {
    if (!known) return;
    // The plug-in itself checks what follows the record (a tail of later values).
    if (record.size() < known->size())
      throw ToolError(kExitInput, "state " + quoted(path) + " holds " + std::to_string(record.size()) +
                                      " bytes, but this plug-in's state record has " + std::to_string(known->size()));
    const auto params = plugin.parameters();
    for (size_t i = 0; i < known->values; ++i)
      if (!std::isfinite(valueAt(record, 8 * i)))
        throw ToolError(kExitInput, "state " + quoted(path) + " is damaged: " + quoted(valueTitle(params, *known, i)) +
                                        " is not a number");
  };
  const auto refused = [&] { return ToolError(kExitInput, "the plug-in refused the state in " + quoted(path)); };
  if (looksLikePreset(bytes)) {
    const PresetFile preset = decodePreset(bytes, path);
    if (preset.classId != classId)
      throw ToolError(kExitInput, "preset " + quoted(path) + " belongs to class " + preset.classId + ", not to " + classId);
    if (preset.component.empty() && preset.controller.empty())
      throw ToolError(kExitInput, "preset " + quoted(path) + " holds no state");
    // The component's state goes first because setting it also updates a separate controller; the
    // preset's controller state, set afterwards, then has the last word. Bytes the component
    // refuses are tried as the controller's record only when the preset has no controller state.
    if (!preset.component.empty() && !plugin.setComponentState(preset.component)) {
      // A record stored as the component state by a host that knows no better.
      if (!preset.controller.empty()) throw refused();
      checkRecord(preset.component);
      if (!plugin.setControllerState(preset.component)) throw refused();
      return preset.component;
    }
    if (!preset.controller.empty()) {
      checkRecord(preset.controller);
      if (!plugin.setControllerState(preset.controller)) throw refused();
    }
    // Empty when the preset holds just a component state, and then there is no record to compare
    // or to test for bypass.
    return preset.controller;
  }
  // A raw state does not say which side it belongs to, so the side that keeps a state now decides.
  // savedState() chooses by the same rule, so a raw file it supplied goes back to that side.
  const bool component = !plugin.componentState().empty();
  if (!component) checkRecord(bytes);
  if (!(component ? plugin.setComponentState(bytes) : plugin.setControllerState(bytes))) throw refused();
  return component ? Bytes{} : bytes;
}

// Values the plug-in changed while loading were out of its ranges; a user should know that the file said otherwise.
void noteClampedValues(const PluginInstance& plugin, const KnownRecord& r, const Bytes& loaded, const std::string& path,
                       Applied& applied) {
  const Bytes now = plugin.controllerState();
  // Also ends here when the state went to the component, since `loaded` is then empty.
  if (loaded.size() < r.size() || now.size() < r.size()) return;
  const auto params = plugin.parameters();
  std::string changed;
  for (size_t i = 0; i < r.values; ++i) {
    // An exact comparison is enough: a value the plug-in left alone comes back with the same bits.
    // loadState() has already refused NaN, which would differ even from itself.
    const double was = valueAt(loaded, 8 * i), is = valueAt(now, 8 * i);
    if (was != is)
      changed += (changed.empty() ? "" : ", ") + valueTitle(params, r, i) + " " + plainNumber(was) + " to " + plainNumber(is);
  }
  if (!changed.empty())
    applied.notes.push_back("state " + quoted(path) + " holds values outside their ranges, which were clamped: " + changed);
}

}  // namespace

const std::vector<RecordField>& recordFields(const std::string& classId) {
  static const std::vector<RecordField> none;
  const KnownRecord* r = knownRecord(classId);
  return r ? r->fields : none;
}

size_t recordSize(const std::string& classId) {
  const KnownRecord* r = knownRecord(classId);
  return r ? r->size() : 0;
}

// Answers 0 instead of reading past the end of a short record. The field at offset 176 needs at
// least 184 bytes.
double readRecordField(const Bytes& record, const RecordField& field) {
  return record.size() < field.offset + 8 ? 0.0 : valueAt(record, field.offset);
}

Resolved resolveSetting(const PluginInstance& plugin, const std::string& classId, const Setting& setting) {
  const auto params = plugin.parameters();
  const auto& fields = recordFields(classId);
  // An exact title wins over one that differs in case, so two titles that differ only in case can
  // both be reached. Within each pass, host parameters come before record fields.
  for (bool exact : {true, false}) {
    const auto matches = [&](const std::string& title) { return exact ? title == setting.title : sameText(title, setting.title); };
    for (const auto& p : params)
      if (matches(p.title)) return p.isProgramChange() ? resolvePreset(plugin, setting.value) : resolveParameter(plugin, p, setting);
    for (const auto& f : fields)
      if (matches(f.title)) return resolveField(f, setting);
  }
  std::string best;
  // Suggests a title at most 3 edits away. The strict comparison below keeps the first of several
  // equally close ones.
  size_t bestDistance = 4;
  const auto consider = [&](const std::string& title) {
    const size_t d = editDistance(setting.title, title);
    if (d < bestDistance) {
      bestDistance = d;
      best = title;
    }
  };
  for (const auto& p : params) consider(p.title);
  for (const auto& f : fields) consider(f.title);
  throw ToolError(kExitParameter, "unknown parameter " + quoted(setting.title) +
                                      (best.empty() ? "" : "; did you mean " + quoted(best) + "?") +
                                      " (--list-params lists them)");
}

Resolved resolvePreset(const PluginInstance& plugin, const std::string& preset) {
  const auto params = plugin.parameters();
  const auto program = std::find_if(params.begin(), params.end(), [](const Parameter& p) { return p.isProgramChange(); });
  const auto names = plugin.programNames();
  // Without names the parameter's steps give the count: a stepCount of 7 means 8 presets, numbered
  // 0 to 7.
  const int32_t count = names.empty() && program != params.end() ? program->stepCount + 1 : static_cast<int32_t>(names.size());
  if (program == params.end() || count == 0) throw ToolError(kExitParameter, "the plug-in has no factory presets");

  int32_t index = -1;
  char* end = nullptr;
  const long n = std::strtol(preset.c_str(), &end, 10);
  // The text counts as a number only when strtol used all of it; an empty text would pass that
  // test too, hence the first condition. A number out of range leaves index at -1, so the search
  // below can still find a preset whose name is that number.
  if (!preset.empty() && *end == '\0') index = n >= 0 && n < count ? static_cast<int32_t>(n) : -1;
  for (size_t i = 0; index < 0 && i < names.size(); ++i)
    if (sameText(names[i], preset)) index = static_cast<int32_t>(i);
  if (index < 0) {
    std::vector<std::string> listed;
    for (size_t i = 0; i < names.size(); ++i) listed.push_back(std::to_string(i) + " " + quoted(names[i]));
    throw ToolError(kExitParameter, "unknown preset " + quoted(preset) + "; the presets are " +
                                        (listed.empty() ? "0 to " + std::to_string(count - 1) : joined(listed, ", ")));
  }
  // Hosts read a discrete value either as floor(n·steps) or as floor(n·(steps + 1)); the middle of the overlap
  // of both readings selects the same preset under either.
  const double steps = std::max(program->stepCount, 1);
  // With stepCount 3, index 1 gives (1/3 + 2/4) / 2, about 0.417: times 3 is 1.25 and times 4 is
  // 1.67, and both floor to 1.
  return {nullptr, program->id, (index / steps + (index + 1) / (steps + 1)) / 2, index};
}

Applied applySettings(PluginInstance& plugin, const std::string& classId, const Options& options) {
  std::vector<Resolved> resolved;
  // The preset goes first, so the settings after it adjust its values.
  if (!options.preset.empty()) resolved.push_back(resolvePreset(plugin, options.preset));
  for (const auto& s : options.settings) resolved.push_back(resolveSetting(plugin, classId, s));

  Applied applied;
  const KnownRecord* known = knownRecord(classId);
  Bytes loaded;
  if (!options.loadState.empty()) {
    loaded = loadState(plugin, classId, options.loadState);
    if (known) noteClampedValues(plugin, *known, loaded, options.loadState, applied);
  }
  // A preset overwrites what came before it and a record field rewrites the whole state, so changes queued
  // before either are delivered first, and each lands in command-line order.
  for (const auto& r : resolved) {
    if (!r.field) {
      if (r.preset >= 0) {
        plugin.flush();
        applied.preset = r.preset;
      }
      plugin.queueChange(r.id, r.value);
      // Delivers the preset at once, so that the settings after it do not share a block with it.
      if (r.preset >= 0) plugin.flush();
      continue;
    }
    plugin.flush();
    Bytes record = plugin.controllerState();
    // Makes sure that the eight bytes written below lie inside the record.
    if (record.size() < r.field->offset + 8)
      throw ToolError(kExitParameter, "the plug-in's state has no room for " + quoted(r.field->title));
    uint64_t bits;
    std::memcpy(&bits, &r.value, sizeof bits);
    // Stores the value lowest byte first, the reverse of valueAt().
    for (int i = 0; i < 8; ++i) record[r.field->offset + static_cast<size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
    if (!plugin.setControllerState(record))
      throw ToolError(kExitPlugin, "the plug-in refused its own state with the record fields set");
  }
  // Delivers what was queued after the last preset or record field, before the state is read for
  // the bypass test.
  plugin.flush();
  // The first test says that the file asked for the bypass, the second that no later setting has
  // switched it off again.
  if (known && bypassed(*known, loaded) && bypassed(*known, plugin.controllerState()))
    applied.notes.push_back("state " + quoted(options.loadState) +
                            " switches the bypass on, so the output is the input unprocessed; add --set \"Bypass=off\" to process");
  return applied;
}

Bytes savedState(const PluginInstance& plugin, const std::string& classId, const std::string& path) {
  // The suffix is 10 characters long; the length test keeps the subtraction from wrapping around
  // on shorter paths.
  const bool preset = path.size() >= 10 && sameText(path.substr(path.size() - 10), ".vstpreset");
  Bytes component = plugin.componentState();
  // A raw state holds one side only: the component's, or the controller's when the component keeps
  // none. A preset file carries both.
  if (!preset) return component.empty() ? plugin.controllerState() : component;
  return encodePreset({classId, std::move(component), plugin.controllerState()});
}

}  // namespace render
