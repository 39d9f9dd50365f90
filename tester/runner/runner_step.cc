#include <algorithm>
#include <chrono>
#include <thread>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "common/json/flat_json.h"
#include "common/json/json_check.h"
#include "common/json/json_writer.h"
#include "common/wall_clock.h"
#include "tester/runner/child_process.h"
#include "tester/runner/runner.h"

namespace orvel::tester {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr char kHangMsg[] = "GPU stopped responding (no output for 120 s)";

std::string runner_crash_line(const char* kind, int target, const std::string& msg) {
  JsonWriter w;
  w.begin_object().kv("ev", "crash").kv("kind", kind).kv("target", target).kv("msg", msg).end();
  return w.take();
}

}  // namespace

unsigned worker_seed(double wall_ms) {
  const auto ms = static_cast<uint64_t>(clamp_to_ll(wall_ms, 0, INT64_MAX, 0));
  return static_cast<uint32_t>(ms) % 1000000u + 1u;
}

std::string utf8_prefix(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // text[end] is the first byte left out: when it continues a character,
  // that whole character goes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The state of one worker launch.
struct Runner::Launch {
  ChildProcess child;
  int target = -1;  // the unit a crash names, -1 when none
  bool crash_seen = false;
  bool end_seen = false;
  bool error_seen = false;
  bool stopped = false;  // killed because a stop was requested
  bool hung = false;     // killed after a hang; its crash line is recorded
  int exit_code = -1;
};

void Runner::emit_log_line(int index, const std::string& line) {
  JsonWriter w;
  w.begin_object().kv("ev", "log").kv("text", utf8_prefix(line, kLogTextBytes)).end();
  emit_event(index, w.str());
}

void Runner::pause_unless_stopped(int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!stop_requested_.load() && Clock::now() < until) {
    std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
  }
}

int Runner::current_sm() {
  std::lock_guard<std::mutex> lk(state_lock_);
  return stats_.current_sm();
}

int Runner::current_cpu() {
  std::lock_guard<std::mutex> lk(state_lock_);
  return stats_.current_cpu();
}

void Runner::supervise(Launch& launch, int index, const Step& step) {
  const bool isolate = step.group == StepGroup::kIsolate;
  auto last_output = Clock::now();
  std::string line;
  for (;;) {
    if (before_worker_read_) before_worker_read_(index);
    const LineRead got = launch.child.read_line(line, timing_.read_timeout_ms);
    if (got == LineRead::kEnded) {
      launch.exit_code = launch.child.wait();
      // Once a stop is asked, a worker that ends without its own word of how
      // was ended by the stop (a tester quitting at once kills it): no crash.
      launch.stopped = stop_requested_.load() && !launch.end_seen && !launch.crash_seen && !launch.error_seen;
      return;
    }
    if (got == LineRead::kLine) {
      line = trim(line);
      if (!line.empty()) {
        last_output = Clock::now();
        if (line.size() > kMaxWorkerLineBytes || !is_json_object(line)) {
          emit_log_line(index, line);
        } else {
          emit_event(index, line);
          on_worker_line(index, step, line);
          const std::string ev = json_get_string(line, "ev");
          if (ev == "crash") {
            launch.crash_seen = true;
            launch.target = number_to_int(json_get_number(line, "target", -1), -1);
          } else if (ev == "end") {
            launch.end_seen = true;
          } else if (ev == "error") {
            launch.error_seen = true;
          }
          if (observer_) observer_->worker_line(ev, line);
        }
      }
    }
    // Checked after every read, whatever it brought: a worker that floods
    // blank or non-JSON lines can still be stopped and still hangs.
    if (stop_requested_.load()) {
      launch.child.kill();
      launch.child.wait();
      launch.stopped = true;
      return;
    }
    const double silent = seconds_since(last_output);
    if (launch.end_seen || launch.crash_seen) {
      // The outcome is known; a worker stuck on its way out is no hang.
      if (silent > timing_.after_end_grace_s) {
        launch.child.kill();
        launch.exit_code = launch.child.wait();
        return;
      }
    } else if (silent > timing_.hang_s) {
      launch.child.kill();
      launch.target = isolate ? current_sm() : -1;
      const std::string crash = runner_crash_line("hang", launch.target, kHangMsg);
      emit_event(index, crash);
      on_worker_line(index, step, crash);
      launch.exit_code = launch.child.wait();
      launch.hung = true;
      return;
    }
  }
}

StepStatus Runner::run_step(int index, const Step& step, const GpuDesc& gpu) {
  emit_event(index, step_event_json(step, false));

  if (step.clock > 0) {
    int32_t rc = -1;
    if (gpu.nvml >= 0)
      rc = nvml_clocks_.set_locked_clocks(gpu.nvml, static_cast<unsigned>(step.clock),
                                          static_cast<unsigned>(step.clock));
    if (gpu.nvml < 0 || rc != 0) {
      emit_event(index, R"({"ev":"skip","why":"clock lock needs administrator rights","detail":""})");
      std::lock_guard<std::mutex> lk(state_lock_);
      stats_.count_skipped();
      return StepStatus::kSkipped;
    }
    clocks_locked_ = true;
    JsonWriter w;
    w.begin_object().kv("ev", "clock").kv("mhz", step.clock).kv("how", "nvml").end();
    emit_event(index, w.str());
  } else if (clocks_locked_) {
    if (gpu.nvml >= 0) nvml_clocks_.reset_locked_clocks(gpu.nvml);
    clocks_locked_ = false;
  }

  if (step.group == StepGroup::kMap) return map_step(index);

  const bool isolate = step.group == StepGroup::kIsolate;
  const bool cpu_iso = step.group == StepGroup::kCpuIso;
  int from = -1;
  int budget = kStepLaunchBudget;
  StepStatus status = StepStatus::kOk;
  for (;;) {
    std::vector<std::string> args;
    args.reserve(step.args.size() + 7);
    args.push_back("--worker");
    args.insert(args.end(), step.args.begin(), step.args.end());
    args.push_back("--device");
    args.push_back(std::to_string(gpu.index));
    args.push_back("--seed");
    args.push_back(std::to_string(worker_seed(wall_seconds() * 1000)));
    if (from >= 0) {
      args.push_back("--from");
      args.push_back(std::to_string(from));
    }
    // Units named by an earlier launch must not take the blame for this one
    // (a launch that dies in its reference run, before naming a unit).
    {
      std::lock_guard<std::mutex> lk(state_lock_);
      stats_.forget_current_units();
    }

    Launch launch;
    std::string error;
    if (!spawn_process(exe_path_, args, launch.child, error, &children_)) {
      JsonWriter w;
      w.begin_object().kv("ev", "error").kv("msg", error).end();
      emit_event(index, w.str());
      on_worker_line(index, step, w.str());
      // A resumed launch that cannot start keeps the crash it follows.
      return status == StepStatus::kCrash ? status : StepStatus::kError;
    }
    supervise(launch, index, step);
    if (launch.stopped) return StepStatus::kStopped;

    if (launch.hung) {
      if (stop_requested_.load()) return StepStatus::kStopped;
    } else if (!launch.crash_seen) {
      if (launch.end_seen || launch.error_seen) {
        if (launch.error_seen && status == StepStatus::kOk) status = StepStatus::kError;
        return status;
      }
      launch.target = isolate ? current_sm() : -1;
      const std::string crash = runner_crash_line(
          "exit", launch.target, "test process ended unexpectedly (code " + std::to_string(launch.exit_code) + ")");
      emit_event(index, crash);
      on_worker_line(index, step, crash);
    }

    // Crash handling.
    status = StepStatus::kCrash;
    if (observer_) observer_->crashed(launch.target);
    int next;
    if (cpu_iso) {
      const int cpu = current_cpu();
      if (cpu < 0) return status;
      next = cpu + 1;
    } else {
      // A crash that names no SM tries the SM under test again.
      next = launch.target >= 0 ? launch.target + 1 : current_sm();
      if (next < 0 || !isolate) return status;
    }
    if (--budget <= 0) return status;
    if (stop_requested_.load()) return status;
    if (gpu.sms < 1 || next > kMaxResumeUnit) return status;
    from = next;
    JsonWriter w;
    w.begin_object().kv("ev", "resume").kv("from", from).end();
    emit_event(index, w.str());
    pause_unless_stopped(timing_.resume_pause_ms);
    if (stop_requested_.load()) return status;
  }
}

// No driver-log reader exists on this platform, so the core map is always
// skipped; it does not count as a clock-lock skip.
StepStatus Runner::map_step(int index) {
  emit_event(index, R"({"ev":"skip","why":"core map needs the Linux driver log"})");
  return StepStatus::kSkipped;
}

}  // namespace orvel::tester
