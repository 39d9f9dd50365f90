// Reading a descriptor with a time-out (both calls retry EINTR themselves
// only where that cannot stretch the caller's time-out); creating a file and
// writing it whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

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

// Creates `path` for writing (mode 0644, close-on-exec): never an existing
// file (EEXIST) and never through a link planted at the name. On failure the
// descriptor is invalid and `error` holds the errno.
UniqueFd create_new_file(const std::string& path, int& error);

// Writes all of `data`, going on after short writes and EINTR. 0 when all
// was written, else the errno of the failure (ENOSPC, EIO ...); part of the
// data may have been written then.
int write_all(int fd, std::string_view data);

}  // namespace orvel
