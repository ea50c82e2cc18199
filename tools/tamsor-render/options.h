// The command line of tamsor-render.
#pragma once

#include <string>
#include <vector>

namespace render {

// One --set: a host parameter title (or a field of a known state record) and the value as typed.
struct Setting {
  std::string title;
  std::string value;
};

struct Options {
  std::string bundle;  // empty: Tamsor.vst3 from the standard VST 3 folders
  std::string input;
  std::string output;
  std::string sidechain;
  std::vector<Setting> settings;  // applied in command-line order, after loadState and preset
  std::string preset;             // factory preset name or index; empty: none
  std::string loadState;          // .vstpreset or the plug-in's raw state
  std::string saveState;          // written after loadState, preset and settings are applied
  std::string format;             // output sample format; empty: as the input where the container allows
  std::string plot;               // PNG path
  std::string makeDemo;           // folder for the demo signals
  int blockSize = 512;            // samples, 1 to 65536
  int precision = 0;              // 32 or 64 bit processing; 0: 64 when the plug-in offers it
  bool listParams = false;
  bool info = false;
  bool quiet = false;
  bool report = false;            // the largest value of each output the plug-in reports, after rendering
  bool help = false;
  bool version = false;
};

// Parses argv[1..]. Throws ToolError(kExitUsage) naming the option or argument at fault.
Options parseOptions(const std::vector<std::string>& args);

// The text of --help.
std::string usageText();

}  // namespace render
