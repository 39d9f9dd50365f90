/*
 * Sets process-wide SIGPIPE handling and this process's OOM score.
 */
#include "platform/process_tuning.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace orvel {

void ignore_sigpipe() { signal(SIGPIPE, SIG_IGN); }

bool prefer_as_oom_victim() {
  const int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static const char kValue[] = "1000\n";
  // The write leaves out kValue's terminating zero; a short or failed write returns false.
  const bool ok = write(fd, kValue, sizeof kValue - 1) == static_cast<ssize_t>(sizeof kValue - 1);
  close(fd);
  return ok;
}

}  // namespace orvel
