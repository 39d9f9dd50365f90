// orvel-gpu's children: worker steps and the probe run as separate processes
// whose standard output and standard error arrive on one pipe, read line by
// line with a time-out. This layer knows nothing of what the lines mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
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

// The children started and not yet reaped, so that a tester that must end at
// once (a repeated quit signal) can kill them all: its workers must not
// outlive it. Thread-safe; the Runner owns one for the children it starts.
class ChildRegistry {
 public:
  void add(int pid);
  void remove(int pid);
  // Kills the process group of every child still listed.
  void kill_all();

 private:
  std::mutex lock_;
  std::set<int> live_;
};

// What ChildProcess::read_line found.
enum class LineRead {
  kLine,      // a line was handed out
  kTimedOut,  // no complete line within the time-out; what was read stays
  kEnded,     // the output has ended and nothing is left
};

class ChildProcess;

// Starts `program` (a path, not searched) with `args` after it, listed in
// `registry` (when given) until it is reaped. On success fills `child` and
// returns true; on failure sets `error` to "CreatePipe failed" or
// "cannot start " + program. The Windows call's name stays in that text: it
// is a run file's error event.
bool spawn_process(const std::string& program, const std::vector<std::string>& args, ChildProcess& child,
                   std::string& error, ChildRegistry* registry = nullptr);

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

  // The next line into `line`, without its LF and one CR before it. A last
  // line without LF is handed out once as it is (CR kept). The time-out
  // counts only while the pipe is empty: a child that writes without pause
  // is read until a line is complete.
  LineRead read_line(std::string& line, int timeout_ms);

  // Kills the child's process group if the child has not been reaped; the
  // exit code read afterwards is 99. Nothing else changes.
  void kill();

  // -1 without a child to reap. Otherwise waits up to 10 s and returns the
  // exit code: 0-255 for a normal exit, 99 after kill(), 128 + signal for
  // any other death by a signal, 259 if still running (the child is not
  // killed then and is reaped later in the background), -1 if unreadable.
  // The child is released either way.
  int wait();

  // The child's process id until it is reaped or released; 0 = none.
  int pid() const { return pid_; }
  // The read end of the child's output pipe; -1 when there is none.
  int output_fd() const { return output_pipe_.get(); }
  // kill() was called on the running child.
  bool killed() const { return killed_; }

 private:
  friend bool spawn_process(const std::string& program, const std::vector<std::string>& args,
                            ChildProcess& child, std::string& error, ChildRegistry* registry);

  int pid_ = 0;
  ChildRegistry* registry_ = nullptr;  // lists the child until it is reaped; may be null
  std::string pending_;                // bytes read that do not form a complete line yet
  bool ended_ = false;                 // the pipe reported its end or an error; no more reads
  UniqueFd output_pipe_;               // read end of the child's output pipe
  bool killed_ = false;                // kill() was called on the running child
};

// Runs argv[0] (searched on $PATH when it holds no '/') with the rest as its
// arguments, collects its output lines into `output` (each followed by LF;
// once past 65,535 characters later lines are read and dropped, except those
// that `keep` accepts) and returns its exit code. Past `limit_ms` the child
// is killed (99). -1 when argv is empty or the program cannot be started
// (`output` then holds the error). The child is listed in `registry` when
// given.
int run_capture(const std::vector<std::string>& argv, std::string& output, int limit_ms,
                const std::function<bool(const std::string&)>& keep = {}, ChildRegistry* registry = nullptr);

}  // namespace orvel::tester
