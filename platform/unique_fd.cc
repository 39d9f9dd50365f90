#include "platform/unique_fd.h"

#include <unistd.h>

namespace orvel {

void UniqueFd::reset(int fd) {
  int old = std::exchange(fd_, fd);
  // close() is not retried on EINTR: on Linux the descriptor is released
  // whatever close reports, and a retry could close a reused number.
  if (old >= 0) ::close(old);
}

}  // namespace orvel
