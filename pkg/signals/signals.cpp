#include "pkg/signals/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace dosacor::signals {
namespace {

std::atomic<int> taken{0};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void StopOn(std::function<void(int signal)> on_stop) {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, on_stop = std::move(on_stop)] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      int expected = 0;
      if (!taken.compare_exchange_strong(expected, signal)) std::_Exit(ExitStatus(signal));
      // The stop may wait on the server for seconds; this thread stays free for a second signal.
      std::thread(on_stop, signal).detach();
    }
  }).detach();
}

int Taken() { return taken.load(); }

void WaitForStop() {
  for (;;) ::pause();
}

int ExitStatus(int signal) { return 128 + signal; }

std::string Name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace dosacor::signals
