// Ctrl-C and SIGTERM during a command.
//
// The signals are taken by a thread of their own, so that what they start is ordinary code:
// the handler that the current step installed runs with the step lock held (no step is ever
// half done when it runs), then the process ends by the same signal, as a shell expects of a
// program it interrupted.
#ifndef TARN_TOOL_INTERRUPTION_H
#define TARN_TOOL_INTERRUPTION_H

#include <functional>
#include <mutex>

namespace tarn::tool {

// Blocks SIGINT and SIGTERM in this thread and the threads it starts later, and starts the
// thread that waits for them. Call once, before other threads start.
void StartInterruptionWatch();

// What to do when a signal arrives: undo or mark what the command left unfinished. An empty
// function ends the process at once.
void SetInterruptionCleanup(std::function<void()> cleanup);

// Held by a step that must not be cut in half (a rename, a status update); the cleanup runs
// under it.
std::mutex &StepLock();

}  // namespace tarn::tool

#endif
