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

// "'name'" with the quotes used in every message. Quotes, backslashes and control characters are escaped, so that
// a file name can neither end the quote nor break the message's line.
inline std::string escaped(const std::string& s, bool quotes) {
  static const char hex[] = "0123456789abcdef";
  std::string q;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (quotes && (c == '\'' || c == '\\')) q += std::string("\\") + ch;
    else if (c == '\n') q += "\\n";
    else if (c == '\t') q += "\\t";
    else if (c == '\r') q += "\\r";
    else if (c < 0x20 || c == 0x7F) q += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    else q += ch;
  }
  return q;
}
inline std::string quoted(const std::string& s) { return "'" + escaped(s, true) + "'"; }
// A text from elsewhere (a loader's message with a path in it) kept on one line.
inline std::string printable(const std::string& s) { return escaped(s, false); }

}  // namespace render
