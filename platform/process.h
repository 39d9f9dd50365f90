// Starting, signalling and reaping child processes.
//
// Every child started here runs in its own process group (so a terminal's
// Ctrl+C reaches only us, and a kill reaches its descendants too), reads
// /dev/null as standard input, starts with default SIGPIPE/SIGINT/SIGTERM
// handling and an empty signal mask, and inherits no descriptor beyond 0, 1
// and 2. Safe to call from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace orvel {

enum class SpawnOutcome { kStarted, kPipeFailed, kStartFailed };

struct PipedChild {
  int pid = 0;
  UniqueFd output;  // read end of the child's stdout+stderr pipe, non-blocking
};

// Starts `program` (a path, used as is: no search) with argv = {program,
// args...} and this process's environment; standard output and standard error
// both go into one pipe whose read end is returned. On failure no descriptor
// stays open and `child` is left untouched.
SpawnOutcome spawn_piped(const std::string& program, const std::vector<std::string>& args,
                         PipedChild* child);

// Sends SIGKILL to the child's whole process group. Only for a child that has
// not been reaped yet, or the pid may belong to someone else by now.
void kill_process_group(int pid);

enum class WaitOutcome {
  kExited,    // `value` is the exit status (0-255)
  kSignaled,  // `value` is the signal number
  kRunning,   // still running when the time-out passed
  kFailed,    // not our child, or already reaped
};

struct WaitResult {
  WaitOutcome outcome = WaitOutcome::kFailed;
  int value = 0;
};

// Waits up to timeout_ms for the child to end and reaps it.
WaitResult wait_process(int pid, int timeout_ms);

// Hands a child that is still running over to be reaped later: every
// following spawn_piped reaps the abandoned children that have ended, so no
// zombie stays behind.
void abandon_process(int pid);

// The path that exec would use for `name`: a name holding '/' is returned as
// is; otherwise the first executable regular file found on $PATH (as execvp
// searches it: an empty entry is the current folder, an unset PATH the
// system default). "" when none is found.
std::string find_program(const std::string& name);

// The full path of the running executable, the target of /proc/self/exe (""
// when it cannot be read). If the binary was replaced while running, the text
// ends in " (deleted)".
std::string self_exe_path();

// Starts `name` (searched on $PATH) detached: own session, all standard
// descriptors on /dev/null, reaped by a background thread. False when it
// could not be started.
bool spawn_detached(const std::string& name, const std::vector<std::string>& args);

// Opens `url` in the user's browser through xdg-open, detached. Does
// nothing when xdg-open is missing; the outcome is not checked.
void open_url(const std::string& url);

}  // namespace orvel
