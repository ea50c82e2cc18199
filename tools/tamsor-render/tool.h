// The whole command: from parsed options to files written, or a ToolError.
#pragma once

#include "tools/tamsor-render/options.h"

namespace render {

// Runs the command. Informational output goes to stdout, notes and progress to stderr. Throws ToolError.
void run(const Options& options);

}  // namespace render
