/*
 * Starts child processes whose output arrives on one pipe, reads that output line by line with a
 * time-out, and reaps them. spawn_process fills a ChildProcess and lists its pid in an optional
 * ChildRegistry. wait() removes the child from that list whatever the outcome and clears the pid,
 * so the destructor, which kills and reaps any child not yet reaped, does nothing more.
 * run_capture chains these calls for a short command whose output is collected.
 */
#include "tester/runner/child_process.h"

#include <chrono>
#include <cmath>

#include "platform/fd_io.h"
#include "platform/process.h"

namespace orvel::tester {

namespace {

// Once the collected output passes this many characters, later lines are kept only if the keep
// filter accepts them.
constexpr size_t kCaptureKeepChars = 65535;
constexpr int kCapturePollMs = 200;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

void ChildRegistry::add(int pid) {
  std::lock_guard<std::mutex> lk(lock_);
  live_.insert(pid);
}

void ChildRegistry::remove(int pid) {
  std::lock_guard<std::mutex> lk(lock_);
  live_.erase(pid);
}

void ChildRegistry::kill_all() {
  std::lock_guard<std::mutex> lk(lock_);
  // The lock is held during the kills, so no child is added or removed meanwhile.
  for (int pid : live_) kill_process_group(pid);
}

ChildProcess::~ChildProcess() {
  if (pid_ != 0) {
    kill();
    wait();
  }
}

LineRead ChildProcess::read_line(std::string& line, int timeout_ms) {
  const auto start = Clock::now();
  const double limit_ms = timeout_ms < 0 ? 0 : timeout_ms;
  char buf[kChildReadChunk];
  for (;;) {
    size_t lf = pending_.find('\n');
    // A line feed past the size cap does not count; the buffer is then cut into a piece of exactly
    // kMaxChildLineBytes below.
    if (lf != std::string::npos && lf <= kMaxChildLineBytes) {
      line.assign(pending_, 0, lf);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending_.erase(0, lf + 1);
      return LineRead::kLine;
    }
    // Example: 1.5 MiB without a line feed gives a first line of 1,048,576 bytes, and the rest
    // stays pending.
    if (pending_.size() >= kMaxChildLineBytes) {
      line.assign(pending_, 0, kMaxChildLineBytes);
      pending_.erase(0, kMaxChildLineBytes);
      return LineRead::kLine;
    }
    // After the end, what is left is handed out once, without trimming a CR.
    if (ended_ || !output_pipe_) {
      if (pending_.empty()) return LineRead::kEnded;
      line = std::move(pending_);
      pending_.clear();
      return LineRead::kLine;
    }

    double elapsed = ms_since(start);
    // Rounded up, so a fraction of a millisecond still left is waited for instead of polling with
    // zero.
    int remaining = elapsed >= limit_ms ? 0 : static_cast<int>(std::ceil(limit_ms - elapsed));
    PollOutcome polled = poll_readable(output_pipe_.get(), remaining);
    if (polled == PollOutcome::kTimeout) {
      // A poll may return before its time-out, so the elapsed time is checked again before giving
      // up.
      if (ms_since(start) >= limit_ms) return LineRead::kTimedOut;
      continue;  // interrupted early
    }
    if (polled == PollOutcome::kError) {
      // A poll error counts as the end of output, so pending bytes are still handed out on the
      // next pass.
      ended_ = true;
      continue;
    }
    ReadResult got = read_some(output_pipe_.get(), buf, sizeof buf);
    switch (got.outcome) {
      case ReadOutcome::kData:
        pending_.append(buf, got.bytes);
        break;
      case ReadOutcome::kAgain:
        // Interrupted or spuriously woken: no data is not the end of output.
        break;
      case ReadOutcome::kEnd:
      case ReadOutcome::kError:
        ended_ = true;
        break;
    }
  }
}

void ChildProcess::kill() {
  if (pid_ == 0) return;
  kill_process_group(pid_);
  killed_ = true;
}

int ChildProcess::wait() {
  if (pid_ == 0) return -1;
  WaitResult r = wait_process(pid_, kChildWaitMs);
  if (registry_ != nullptr) registry_->remove(pid_);
  int code = -1;
  switch (r.outcome) {
    case WaitOutcome::kExited:
      code = r.value;
      break;
    case WaitOutcome::kSignaled:
      // A death by signal after kill() reports 99; any other uses 128 plus the signal, so signal 9
      // gives 137.
      code = killed_ ? kKilledExitCode : 128 + r.value;
      break;
    case WaitOutcome::kRunning:
      // Still running after kChildWaitMs: the child is left to be reaped in the background and
      // reported as 259.
      abandon_process(pid_);
      code = kStillRunningExitCode;
      break;
    case WaitOutcome::kFailed:
      code = -1;
      break;
  }
  // Cleared in every case, so the destructor neither kills nor waits again.
  pid_ = 0;
  return code;
}

bool spawn_process(const std::string& program, const std::vector<std::string>& args, ChildProcess& child,
                   std::string& error, ChildRegistry* registry) {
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
  // Listed before the ChildProcess takes the child, so kill_all can reach it from then on.
  if (registry != nullptr) registry->add(started.pid);
  child.pid_ = started.pid;
  child.registry_ = registry;
  child.output_pipe_ = std::move(started.output);
  child.pending_.clear();
  child.ended_ = false;
  child.killed_ = false;
  return true;
}

int run_capture(const std::vector<std::string>& argv, std::string& output, int limit_ms,
                const std::function<bool(const std::string&)>& keep, ChildRegistry* registry) {
  output.clear();
  if (argv.empty()) return -1;
  std::string program = argv[0];
  // Not found: the bare name is tried anyway, so the error names it.
  if (std::string found = find_program(program); !found.empty()) program = found;

  ChildProcess child;
  std::string error;
  if (!spawn_process(program, std::vector<std::string>(argv.begin() + 1, argv.end()), child, error, registry)) {
    output = error;
    return -1;
  }
  const auto start = Clock::now();
  std::string line;
  for (;;) {
    const LineRead r = child.read_line(line, kCapturePollMs);
    if (r == LineRead::kEnded) break;
    // The size is checked before the line is added, so the kept output can end one line past the
    // cap.
    if (r == LineRead::kLine && (output.size() <= kCaptureKeepChars || (keep && keep(line)))) {
      output += line;
      output += '\n';
    }
    // Checked after each return from read_line, so the limit is noticed within about one 200 ms
    // poll once output stops, or after each line while output flows.
    if (ms_since(start) > limit_ms) {
      child.kill();
      break;
    }
  }
  return child.wait();
}

}  // namespace orvel::tester
