// The texts of --info and --list-params, written to a stream.
#pragma once

#include <cstdio>

#include "tools/tamsor-render/plugin.h"

namespace render {

// Class, identity, buses as declared, sample sizes and factory presets of a fresh instance.
void printInfo(std::FILE* out, const PluginModule& module, const PluginInstance& plugin);
// One line per host parameter and known record field: title, current value with unit, range. Plug-ins do not
// report the preset they apply, so the program-change parameter shows `appliedPreset` (-1: none was given).
void printParameters(std::FILE* out, const PluginInstance& plugin, const std::string& classId, int appliedPreset = -1);
// The text of --report: one line per output the plug-in reported during the render, with the largest value it
// reported; a line saying so when it reported none.
void printReport(std::FILE* out, const PluginInstance& plugin);

}  // namespace render
