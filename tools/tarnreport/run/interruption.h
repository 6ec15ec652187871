// Ctrl-C, SIGTERM, SIGHUP (the terminal went away) and SIGPIPE (the reader of the output went
// away) during a command.
//
// The signals are taken by a thread of their own, so that what they start is ordinary code:
// the handler that the current step installed runs with the step lock held (no step is ever
// half done when it runs), then the process ends by the same signal, as a shell expects of a
// program it interrupted. Once the command's outcome is decided (a run's finished folder is in
// place), a signal ends the process with that outcome's exit status instead: the status and
// what the run recorded never disagree.
#ifndef TARN_TOOL_INTERRUPTION_H
#define TARN_TOOL_INTERRUPTION_H

#include <functional>
#include <mutex>

namespace tarn::tool {

// Blocks SIGINT, SIGTERM and SIGHUP in this thread and the threads it starts later, and starts
// the thread that waits for them. SIGPIPE is raised in the thread whose write met the closed
// pipe: a handler passes it on to that thread. Call once, before other threads start.
void StartInterruptionWatch();

// What to do when a signal arrives: undo or mark what the command left unfinished. An empty
// function ends the process at once.
void SetInterruptionCleanup(std::function<void()> cleanup);

// Held by a step that must not be cut in half (a rename, a status update); the cleanup runs
// under it.
std::mutex &StepLock();

// The exit status the command ends with, whatever signal comes from now on; called with the step
// lock held, in the step that decided it.
void DecideExitStatus(int status);

// True once a signal has come, even while the watching thread has not yet been scheduled to act
// on it. Asked with the step lock held by the step that would decide the outcome: a signal that
// came before that step must end the command, not lose a race against it.
bool InterruptionArrived();

// Lets go of the step lock and waits for the interruption to end the process.
[[noreturn]] void AwaitInterruption(std::unique_lock<std::mutex> &stepLock);

}  // namespace tarn::tool

#endif
