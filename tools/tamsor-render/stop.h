// Requests to stop: a signal handler records them and the work stops at its next step, except while a read may
// block (a FIFO, a stalled pipe), where the handler cleans up and leaves at once.
#pragma once

#include <atomic>

namespace render {

// The signal that asked the command to stop; 0 while none has. Set by a signal handler.
extern std::atomic<int> stopSignal;
// Reads under way that may block; a handler that sees one does not wait for the next step.
extern std::atomic<int> blockingReads;

// Throws ToolError(kExitInterrupted) once a signal asked to stop. Every stage calls it between its steps.
void throwIfInterrupted();

// Marks a read that may block for as long as the object lives. Throws as throwIfInterrupted() does when a stop was
// requested before it began.
class BlockingRead {
 public:
  BlockingRead();
  ~BlockingRead() { blockingReads.fetch_sub(1); }
  BlockingRead(const BlockingRead&) = delete;
  BlockingRead& operator=(const BlockingRead&) = delete;
};

// What a handler does when it cannot wait: removes the temporary files, says so and exits with 130.
// Async-signal-safe.
[[noreturn]] void leaveOnSignal(int signal);

}  // namespace render
