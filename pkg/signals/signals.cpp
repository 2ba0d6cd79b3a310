#include "pkg/signals/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace dosacor::signals {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Watch::Watch(std::function<void(int signal)> on_stop) : on_stop_(std::move(on_stop)) {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  quit_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Without either the signals could not be read: they would stay blocked and unheard, so they
  // keep their default action instead.
  if (signals_fd_ < 0 || quit_fd_ < 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  reader_ = std::thread([this] { Read(); });
}

Watch::~Watch() {
  if (reader_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(quit_fd_, &one, sizeof one);
    reader_.join();
  }
  if (stop_.joinable()) stop_.join();
  if (signals_fd_ >= 0) ::close(signals_fd_);
  if (quit_fd_ >= 0) ::close(quit_fd_);
}

// Only this thread knows whether a signal came before: the first starts the stop, and the stop may
// wait on the server for seconds, so this thread stays free for a second.
void Watch::Read() {
  bool taken = false;
  for (;;) {
    pollfd ready[2] = {{signals_fd_, POLLIN, 0}, {quit_fd_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signals_fd_, &info, sizeof info) != sizeof info) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    if (taken) std::_Exit(ExitStatus(signal));
    taken = true;
    stop_ = std::thread(on_stop_, signal);
  }
}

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
