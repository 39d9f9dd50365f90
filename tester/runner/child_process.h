// orvel-gpu's children: worker steps and the probe run as separate processes
// whose standard output and standard error arrive on one pipe, read line by
// line with a time-out. This layer knows nothing of what the lines mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace orvel::tester {

// Exit code recorded for a child we killed.
inline constexpr int kKilledExitCode = 99;
// What `ChildProcess::wait` returns for a child still running after its bound.
// Windows' STILL_ACTIVE, kept because run files and the page show the code.
inline constexpr int kStillRunningExitCode = 259;
inline constexpr int kChildWaitMs = 10000;
// Bytes taken from the pipe in one read.
inline constexpr size_t kChildReadChunk = 8192;
// Longest line handed out: a child that writes this much without a line feed
// gets it back in pieces of this size, so its output never grows unbounded.
inline constexpr size_t kMaxChildLineBytes = 1 << 20;

// One started child, owned by the thread that started it (not thread-safe,
// not copyable). Created empty, filled by spawn_process. The destructor of a
// child still unreaped kills its process group (exit code 99) and reaps it;
// a caller that wants the child to finish on its own calls wait() first.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line, without its LF and one CR before it: 1 with a line; 0
  // when no complete line arrived within timeout_ms (what was read so far
  // stays for the next call); -1 once the output has ended and nothing is
  // left. A last line without LF is returned once as it is (CR kept). The
  // time-out counts only while the pipe is empty: a child that writes
  // without pause is read until a line is complete.
  int read_line(std::string& line, int timeout_ms);

  // Kills the child's process group if the child has not been reaped; the
  // exit code read afterwards is 99. Nothing else changes.
  void kill();

  // -1 without a child to reap. Otherwise waits up to 10 s and returns the
  // exit code: 0-255 for a normal exit, 99 after kill(), 128 + signal for
  // any other death by a signal, 259 if still running (the child is not
  // killed then and is reaped later in the background), -1 if unreadable.
  // The child is released either way.
  int wait();

  uint32_t pid = 0;
  std::string pending;  // bytes read that do not form a complete line yet
  bool ended = false;   // the pipe reported its end or an error; no more reads
  int process = 0;      // pid of the child until it is reaped or released; 0 = none
  UniqueFd output_pipe; // read end of the child's output pipe
  bool killed = false;  // kill() was called on the running child
};

// Kills the process group of every child started by spawn_process that has
// not been reaped yet. For a tester that must end at once (a repeated quit
// signal): its workers must not outlive it.
void kill_all_children();

// Starts `program` (a path, not searched) with `args` after it. On success
// fills child.pid, child.process and child.output_pipe and returns true; on
// failure sets `error` to "CreatePipe failed" or "cannot start " + program.
// The Windows call's name stays in that text: it is a run file's error event.
bool spawn_process(const std::string& program, const std::vector<std::string>& args,
                   ChildProcess& child, std::string& error);

// Runs argv[0] (searched on $PATH when it holds no '/') with the rest as its
// arguments, collects its output lines into `output` (each followed by LF;
// once past 65,535 characters later lines are read and dropped, except those
// that `keep` accepts) and returns its exit code. Past `limit_ms` the child
// is killed (99). -1 when argv is empty or the program cannot be started
// (`output` then holds the error).
int run_capture(const std::vector<std::string>& argv, std::string& output, int limit_ms,
                const std::function<bool(const std::string&)>& keep = {});

}  // namespace orvel::tester
