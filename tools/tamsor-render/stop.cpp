/*
 * Carries a recorded stop signal either to an exception, which unwinds through ordinary code, or
 * to a direct exit from the handler, which builds its message in a fixed buffer.
 */
#include "tools/tamsor-render/stop.h"

#include <string.h>
#include <unistd.h>

#include <string>

#include "tools/tamsor-render/atomic_file.h"
#include "tools/tamsor-render/errors.h"

namespace render {

std::atomic<int> stopSignal{0};
std::atomic<int> blockingReads{0};

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

namespace {

// Gives the name without its prefix, "INT" for SIGINT, and an empty string for an unknown number.
const char* signalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? name : "";
}

}  // namespace

void throwIfInterrupted() {
  if (const int s = stopSignal.load()) {
    const std::string name = signalName(s);
    throw ToolError(kExitInterrupted,
                    std::string("interrupted") + (name.empty() ? "" : " by SIG" + name) + "; no output written");
  }
}

BlockingRead::BlockingRead() {
  // A stop that came just before the read began would otherwise wait for the read to end.
  blockingReads.fetch_add(1);
  if (stopSignal.load() != 0) {
    // The destructor does not run when a constructor throws, so the count is taken back here.
    blockingReads.fetch_sub(1);
    throwIfInterrupted();
  }
}

void leaveOnSignal(int signal) {
  removeTemporaryFilesOnSignal();
  char message[96] = "tamsor-render: interrupted";
  size_t n = strlen(message);
  // Text beyond 95 characters is cut off.
  const auto append = [&](const char* s) {
    while (*s && n + 1 < sizeof message) message[n++] = *s++;
  };
  if (*signalName(signal)) {
    append(" by SIG");
    append(signalName(signal));
  }
  append("; no output written\n");
  if (write(STDERR_FILENO, message, n) < 0) {
    // Nothing more can be done from here.
  }
  // Skips exit handlers and stdio flushing, which a signal handler must not run.
  _exit(kExitInterrupted);
}

}  // namespace render
