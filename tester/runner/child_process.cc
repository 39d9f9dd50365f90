#include "tester/runner/child_process.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <set>

#include "platform/fd_io.h"
#include "platform/process.h"

namespace orvel::tester {

namespace {

constexpr size_t kCaptureKeepChars = 65535;
constexpr int kCapturePollMs = 200;

using Clock = std::chrono::steady_clock;

// Children started and not yet reaped, for kill_all_children.
std::mutex g_live_lock;
std::set<int> g_live_children;

void forget_child(int process) {
  std::lock_guard<std::mutex> lk(g_live_lock);
  g_live_children.erase(process);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (process != 0) {
    kill();
    wait();
  }
}

int ChildProcess::read_line(std::string& line, int timeout_ms) {
  const auto start = Clock::now();
  const double limit_ms = timeout_ms < 0 ? 0 : timeout_ms;
  char buf[kChildReadChunk];
  for (;;) {
    size_t lf = pending.find('\n');
    if (lf != std::string::npos && lf <= kMaxChildLineBytes) {
      line.assign(pending, 0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending.erase(0, lf + 1);
      return 1;
    }
    if (pending.size() >= kMaxChildLineBytes) {
      line.assign(pending, 0, kMaxChildLineBytes);
      pending.erase(0, kMaxChildLineBytes);
      return 1;
    }
    if (ended || !output_pipe) {
      if (pending.empty()) return -1;
      line = std::move(pending);
      pending.clear();
      return 1;
    }

    double elapsed = ms_since(start);
    int remaining = elapsed >= limit_ms ? 0 : static_cast<int>(std::ceil(limit_ms - elapsed));
    PollOutcome polled = poll_readable(output_pipe.get(), remaining);
    if (polled == PollOutcome::kTimeout) {
      if (ms_since(start) >= limit_ms) return 0;
      continue;  // interrupted early
    }
    if (polled == PollOutcome::kError) {
      ended = true;
      continue;
    }
    ReadResult got = read_some(output_pipe.get(), buf, sizeof buf);
    switch (got.outcome) {
      case ReadOutcome::kData:
        pending.append(buf, got.bytes);
        break;
      case ReadOutcome::kAgain:
        // Interrupted or spuriously woken: no data is not the end of output.
        break;
      case ReadOutcome::kEnd:
      case ReadOutcome::kError:
        ended = true;
        break;
    }
  }
}

void ChildProcess::kill() {
  if (process == 0) return;
  kill_process_group(process);
  killed = true;
}

int ChildProcess::wait() {
  if (process == 0) return -1;
  WaitResult r = wait_process(process, kChildWaitMs);
  forget_child(process);
  int code = -1;
  switch (r.outcome) {
    case WaitOutcome::kExited:
      code = r.value;
      break;
    case WaitOutcome::kSignaled:
      code = killed ? kKilledExitCode : 128 + r.value;
      break;
    case WaitOutcome::kRunning:
      abandon_process(process);
      code = kStillRunningExitCode;
      break;
    case WaitOutcome::kFailed:
      code = -1;
      break;
  }
  process = 0;
  return code;
}

void kill_all_children() {
  std::lock_guard<std::mutex> lk(g_live_lock);
  for (int process : g_live_children) kill_process_group(process);
}

bool spawn_process(const std::string& program, const std::vector<std::string>& args,
                   ChildProcess& child, std::string& error) {
  PipedChild started;
  switch (spawn_piped(program, args, &started)) {
    case SpawnOutcome::kStarted:
      break;
    case SpawnOutcome::kPipeFailed:
      error = "CreatePipe failed";
      return false;
    case SpawnOutcome::kStartFailed:
      error = "cannot start " + program;
      return false;
  }
  {
    std::lock_guard<std::mutex> lk(g_live_lock);
    g_live_children.insert(started.pid);
  }
  child.pid = static_cast<uint32_t>(started.pid);
  child.process = started.pid;
  child.output_pipe = std::move(started.output);
  child.pending.clear();
  child.ended = false;
  child.killed = false;
  return true;
}

int run_capture(const std::vector<std::string>& argv, std::string& output, int limit_ms,
                const std::function<bool(const std::string&)>& keep) {
  output.clear();
  if (argv.empty()) return -1;
  std::string program = argv[0];
  // Not found: the bare name is tried anyway, so the error names it.
  if (std::string found = find_program(program); !found.empty()) program = found;

  ChildProcess child;
  std::string error;
  if (!spawn_process(program, std::vector<std::string>(argv.begin() + 1, argv.end()), child, error)) {
    output = error;
    return -1;
  }
  const auto start = Clock::now();
  std::string line;
  for (;;) {
    int r = child.read_line(line, kCapturePollMs);
    if (r < 0) break;
    if (r == 1 && (output.size() <= kCaptureKeepChars || (keep && keep(line)))) {
      output += line;
      output += '\n';
    }
    if (ms_since(start) > limit_ms) {
      child.kill();
      break;
    }
  }
  return child.wait();
}

}  // namespace orvel::tester
