#ifndef DOSACOR_PKG_SIGNALS_SIGNALS_H_
#define DOSACOR_PKG_SIGNALS_SIGNALS_H_

#include <functional>
#include <string>
#include <thread>

namespace dosacor::signals {

// Takes SIGINT, SIGTERM and SIGHUP away from their default action while it lives. Make it on the
// main thread before any other thread is started: the signals are blocked there, every thread
// started later inherits the block, and a thread of the watch reads them, so that nothing runs
// inside a signal handler.
//
// The first signal is handed to `on_stop` on a thread of its own, which either ends the process
// (with ExitStatus) or returns when the run ends by itself. A further signal ends the process at
// once with its ExitStatus. The watch's destructor stops watching and joins both threads: what
// `on_stop` uses need only outlive the watch. The signals stay blocked afterwards, so that one
// arriving as the process ends is lost rather than ending it with another status. One per process.
class Watch {
 public:
  explicit Watch(std::function<void(int signal)> on_stop);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  void Read();

  const std::function<void(int)> on_stop_;
  int signals_fd_ = -1;  // the signals, as a signalfd
  int quit_fd_ = -1;     // an eventfd that tells the reader to stop
  std::thread stop_;     // on_stop's, from the first signal on
  std::thread reader_;
};

// Blocks the calling thread for good; for the run's thread once a stop owns the end of the
// process.
[[noreturn]] void WaitForStop();

// 128 + the signal's number: 129 for SIGHUP, 130 for SIGINT, 143 for SIGTERM.
int ExitStatus(int signal);

// "SIGINT", "SIGTERM", "SIGHUP"; "signal <n>" for any other.
std::string Name(int signal);

}  // namespace dosacor::signals

#endif  // DOSACOR_PKG_SIGNALS_SIGNALS_H_
