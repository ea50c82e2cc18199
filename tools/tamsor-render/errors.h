// Failures of the render tool. Each carries the exit code that scripts see; the message names the file,
// parameter or value at fault and is printed as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace render {

enum ExitCode : int {
  kExitOk = 0,
  kExitOutput = 1,       // an output file could not be written
  kExitUsage = 2,        // the command line is wrong
  kExitInput = 3,        // an input, key, state or preset file is unreadable or unsuitable
  kExitPlugin = 4,       // the bundle is not a usable VST 3 effect, or the plug-in refused a call
  kExitParameter = 5,    // unknown parameter, preset or record field, or a value it does not take
  kExitInterrupted = 130,
};

class ToolError : public std::runtime_error {
 public:
  ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

// "'name'" with the quotes used in every message.
inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace render
