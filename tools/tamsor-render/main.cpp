#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/errors.h"
#include "tools/tamsor-render/options.h"
#include "tools/tamsor-render/render.h"
#include "tools/tamsor-render/tool.h"

namespace {

// The first signal stops the render at the next block, which then cleans up; a second one leaves at once.
void onSignal(int) {
  if (render::interrupted.exchange(true)) {
    render::removeTemporaryFilesOnSignal();
    _exit(render::kExitInterrupted);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  try {
    const render::Options options = render::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(render::usageText().c_str(), stdout);
      return render::kExitOk;
    }
    if (options.version) {
      std::puts("tamsor-render " TAMSOR_VERSION);
      return render::kExitOk;
    }
    render::run(options);
    return render::kExitOk;
  } catch (const render::ToolError& e) {
    std::fprintf(stderr, "tamsor-render: %s\n", e.what());
    return e.code();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsor-render: %s\n", e.what());
    return render::kExitOutput;
  }
}
