// The whole command: from parsed options to files written, or a ToolError.
#pragma once

#include "tools/tamsor-render/options.h"

namespace render {

// Runs the command. Informational output goes to stdout, notes and progress to stderr. Every file is written
// to a temporary file first and all are renamed only when everything succeeded, the audio first. Throws ToolError.
void run(const Options& options);

// Flushes stdout. Throws ToolError(kExitOutput) when anything written to it was lost (a full disk, a closed
// descriptor, a closed pipe).
void finishStandardOutput();

}  // namespace render
