#include "platform/quit_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvel {

namespace {

// A signal is taken off the pending set only with this lock held, and its
// callback runs before the lock goes: the thread that settles the signals
// then sees every signal either pending or handled, never one in between.
// Never destroyed: the signal thread takes signals for the whole life of the
// process, also while it ends.
struct QuitSignals {
  std::mutex lock;
  int fd = -1;  // signalfd of SIGINT and SIGTERM, non-blocking
  int count = 0;
  void (*on_signal)(int, int) = nullptr;
};

QuitSignals& quit_signals() {
  static QuitSignals* state = new QuitSignals;
  return *state;
}

// With the lock held: takes one pending signal and runs its callback; false
// when none is pending.
bool take_one_locked(QuitSignals& q) {
  signalfd_siginfo info{};
  const ssize_t n = read(q.fd, &info, sizeof info);
  if (n != static_cast<ssize_t>(sizeof info)) return false;
  q.on_signal(static_cast<int>(info.ssi_signo), ++q.count);
  return true;
}

}  // namespace

bool start_quit_signal_thread(void (*on_signal)(int signal_number, int count)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  QuitSignals& q = quit_signals();
  {
    std::lock_guard<std::mutex> lk(q.lock);
    if (q.fd >= 0) return false;
    q.fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (q.fd < 0) return false;
    q.on_signal = on_signal;
  }
  try {
    std::thread([&q] {
      for (;;) {
        // Waits without taking the signal: it stays pending, visible to
        // settle_quit_signals(), until it is taken under the lock.
        pollfd p{q.fd, POLLIN, 0};
        const int rc = poll(&p, 1, -1);
        if (rc < 0 && errno != EINTR) return;
        std::lock_guard<std::mutex> lk(q.lock);
        while (take_one_locked(q)) {
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void settle_quit_signals() {
  QuitSignals& q = quit_signals();
  std::lock_guard<std::mutex> lk(q.lock);
  if (q.fd < 0) return;
  while (take_one_locked(q)) {
  }
}

}  // namespace orvel
