#include "platform/quit_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace orvel {

bool start_quit_signal_thread(void (*on_signal)(int signal_number, int count)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    std::thread([set, on_signal] {
      int count = 0;
      for (;;) {
        int sig = 0;
        int rc = sigwait(&set, &sig);
        if (rc == EINTR) continue;
        if (rc != 0) return;
        on_signal(sig, ++count);
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace orvel
