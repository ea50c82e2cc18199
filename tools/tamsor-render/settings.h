// Settings applied to an instance before rendering: a state file, a factory preset and --set values, and the
// state saved afterwards.
#pragma once

#include <string>
#include <vector>

#include "tools/tamsor-render/options.h"
#include "tools/tamsor-render/plugin.h"

namespace render {

// A value of a known plug-in's state record that is not offered to hosts as a parameter, so --set reaches it by
// rewriting the record: the record is read with getState, the double at `offset` replaced, and written back.
struct RecordField {
  const char* title;
  size_t offset;  // of a little-endian binary64
  double min, max;
  bool isSwitch;  // on at 0.5 and above
  const char* note;
};

// The fields known for a class (by id text), and the size its record must have; none for unknown classes.
const std::vector<RecordField>& recordFields(const std::string& classId);
size_t recordSize(const std::string& classId);
double readRecordField(const Bytes& record, const RecordField& field);

// What a --set resolves to: a host parameter and its normalised value, or a record field and its plain value.
struct Resolved {
  const RecordField* field = nullptr;  // null: a host parameter
  vst3::ParamID id = 0;
  double value = 0;
  int preset = -1;  // a factory preset by index, applied through the program-change parameter `id`
};

// Finds the title and checks the value; the program-change parameter takes a preset as --preset does.
// Throws ToolError(kExitParameter) naming the title or value at fault.
Resolved resolveSetting(const PluginInstance& plugin, const std::string& classId, const Setting& setting);
// The program-change parameter's normalised value for a factory preset given by name or index.
// Throws ToolError(kExitParameter) listing the presets when it names none.
Resolved resolvePreset(const PluginInstance& plugin, const std::string& preset);

// What applySettings did, for --list-params and the notes the tool prints.
struct Applied {
  int preset = -1;                 // the factory preset applied last; -1: none
  std::vector<std::string> notes;  // what the user may not expect from the state loaded, one line each
};

// --load, then --preset, then every --set, each in command-line order. The plug-in must be configured.
// Throws ToolError; a state of a known record with a value that is no number is refused (kExitInput).
Applied applySettings(PluginInstance& plugin, const std::string& classId, const Options& options);

// The bytes --save writes: a .vstpreset when `path` ends in .vstpreset, otherwise the plug-in's own state
// (its component state, or its controller state when the component keeps none).
Bytes savedState(const PluginInstance& plugin, const std::string& classId, const std::string& path);

}  // namespace render
