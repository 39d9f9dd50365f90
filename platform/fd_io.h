// Reading a descriptor with a time-out. Both calls retry EINTR themselves
// only where that cannot stretch the caller's time-out.
#pragma once

#include <cstddef>

namespace orvel {

enum class PollOutcome { kReady, kTimeout, kError };

// Waits up to timeout_ms (0 = just look) until `fd` is readable, has hung up
// or has an error pending; all three are kReady, since the next read tells
// them apart. An interrupted wait counts as kTimeout so the caller re-checks
// its own clock.
PollOutcome poll_readable(int fd, int timeout_ms);

enum class ReadOutcome {
  kData,   // `bytes` > 0 bytes were read
  kEnd,    // end of file
  kAgain,  // nothing there right now (EAGAIN or EINTR): not an end
  kError,  // any other failure
};

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::kError;
  size_t bytes = 0;
};

ReadResult read_some(int fd, char* buf, size_t size);

}  // namespace orvel
