// Process-wide settings of a CPU-side worker.
#pragma once

namespace orvel {

// SIGPIPE is ignored: a runner that vanished must not kill the worker between
// creating and deleting a test file. Writes to a closed pipe then fail with
// EPIPE instead.
void ignore_sigpipe();

// Raises this process's OOM score to the maximum (allowed without privileges),
// so that when a memory test pushes the machine into the OOM killer, the
// kernel ends the test rather than a bystander. False when it cannot be set.
bool prefer_as_oom_victim();

}  // namespace orvel
