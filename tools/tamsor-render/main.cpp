#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/errors.h"
#include "tools/tamsor-render/options.h"
#include "tools/tamsor-render/render.h"
#include "tools/tamsor-render/stop.h"
#include "tools/tamsor-render/tool.h"

namespace {

// A request to stop (a closed terminal, kill, a timer) stops the work at its next step, which then cleans up;
// a read that may block, or a second request, leaves at once.
void onStop(int signal) {
  int none = 0;
  if (!render::stopSignal.compare_exchange_strong(none, signal) || render::blockingReads.load() > 0)
    render::leaveOnSignal(signal);
}

// A fault of the process itself: clean up, then die of it as usual.
void onFault(int signal) {
  render::removeTemporaryFilesOnSignal();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void installSignalHandlers() {
  struct sigaction stop {};
  stop.sa_handler = onStop;
  stop.sa_flags = SA_RESTART;
  sigfillset(&stop.sa_mask);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
                SIGPOLL, SIGPWR, SIGSTKFLT})
    sigaction(s, &stop, nullptr);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaction(s, &stop, nullptr);
  struct sigaction fault {};
  fault.sa_handler = onFault;
  fault.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    struct sigaction old {};
    // A sanitizer's own report comes first.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(s, &fault, nullptr);
  }
  // A file grown past the size limit then fails to write, which is reported with its reason.
  signal(SIGXFSZ, SIG_IGN);
}

// A closed standard descriptor would be handed to the next file opened, and messages or listings would land in
// an output file. A read-only placeholder keeps the slot, and writing to it fails as writing to a closed one.
void holdClosedStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (fcntl(fd, F_GETFD) < 0) {
      const int held = open("/dev/null", O_RDONLY);
      if (held >= 0 && held != fd) {
        dup2(held, fd);
        close(held);
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  holdClosedStandardDescriptors();
  installSignalHandlers();
  try {
    const render::Options options = render::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(render::usageText().c_str(), stdout);
    } else if (options.version) {
      std::puts("tamsor-render " TAMSOR_VERSION);
    } else {
      render::run(options);
    }
    render::finishStandardOutput();
    return render::kExitOk;
  } catch (const render::ToolError& e) {
    std::fprintf(stderr, "tamsor-render: %s\n", e.what());
    return e.code();
  } catch (const std::bad_alloc&) {
    std::fputs("tamsor-render: out of memory; no output written\n", stderr);
    return render::kExitOutput;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsor-render: %s\n", e.what());
    return render::kExitOutput;
  }
}
