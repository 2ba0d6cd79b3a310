#ifndef DOSACOR_PKG_SIGNALS_SIGNALS_H_
#define DOSACOR_PKG_SIGNALS_SIGNALS_H_

#include <functional>
#include <string>

namespace dosacor::signals {

// Takes SIGINT, SIGTERM and SIGHUP away from their default action. Call it on the main thread
// before any other thread is started: the signals are blocked there, every thread started later
// inherits the block, and one thread of this module waits for them with sigwait, so that nothing
// runs inside a signal handler.
//
// The first signal is handed to `on_stop` on a thread of its own, which is expected to end the
// process (with ExitStatus). A further signal ends the process at once with its ExitStatus.
// Call at most once per process.
void StopOn(std::function<void(int signal)> on_stop);

// The signal taken, or 0 while none has arrived.
int Taken();

// Blocks the calling thread for good; for the run's thread once a stop owns the end of the
// process.
[[noreturn]] void WaitForStop();

// 128 + the signal's number: 129 for SIGHUP, 130 for SIGINT, 143 for SIGTERM.
int ExitStatus(int signal);

// "SIGINT", "SIGTERM", "SIGHUP"; "signal <n>" for any other.
std::string Name(int signal);

}  // namespace dosacor::signals

#endif  // DOSACOR_PKG_SIGNALS_SIGNALS_H_
