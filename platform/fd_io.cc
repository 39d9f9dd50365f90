/*
 * Wraps poll and read so that callers get small outcome enums instead of inspecting errno.
 */
#include "platform/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace orvel {

PollOutcome poll_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // poll would wait forever on a negative time-out, so that becomes 0.
  int rc = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (rc > 0) return PollOutcome::kReady;
  // Thanks to short-circuiting, errno is read only when poll returned a negative value, since a 0
  // result leaves it unset.
  if (rc == 0 || errno == EINTR) return PollOutcome::kTimeout;
  return PollOutcome::kError;
}

ReadResult read_some(int fd, char* buf, size_t size) {
  ssize_t n = ::read(fd, buf, size);
  if (n > 0) return {ReadOutcome::kData, static_cast<size_t>(n)};
  if (n == 0) return {ReadOutcome::kEnd, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {ReadOutcome::kAgain, 0};
  return {ReadOutcome::kError, 0};
}

}  // namespace orvel
