#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/signals.h"

namespace platform {
namespace {

// The handler writes the signal's number here; the waiting thread reads it.
int g_signal_pipe[2] = {-1, -1};

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void on_termination_signal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(g_signal_pipe[1], &number, 1);
  errno = saved;
}

}  // namespace

void block_termination_signals() {
  if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC) != 0) g_signal_pipe[0] = g_signal_pipe[1] = -1;
  if (g_signal_pipe[1] >= 0) {
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  const sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_termination_signal() {
  const sigset_t set = termination_set();
  if (g_signal_pipe[0] < 0) {  // no pipe: the signals stay blocked everywhere we started
    int signal = 0;
    sigwait(&set, &signal);
    return signal;
  }
  // This thread takes the signals too; whichever thread catches one, the number arrives here.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  unsigned char number = 0;
  while (::read(g_signal_pipe[0], &number, 1) != 1) {
    if (errno != EINTR) return SIGTERM;
  }
  return number;
}

}  // namespace platform
