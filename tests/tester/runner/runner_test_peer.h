// Test access to the Runner's run state.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tester/runner/runner.h"

namespace orvel::tester {

// Reaches the Runner's run state the way the run thread, step execution and
// the monitor do, so that each can be tested without the others.
struct RunnerTestPeer {
  static std::vector<std::string> events(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock_);
    return r.events_;
  }
  static std::string run_id(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock_);
    return r.run_id_;
  }
  static std::string status(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock_);
    return to_text(r.status_);
  }
  static std::string plan_text(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock_);
    return r.plan_text_;
  }
  static std::string begin_run(Runner& r, std::vector<Step> plan) {
    std::lock_guard<std::mutex> lk(r.start_lock_);
    return r.begin_run(Preset::kHarta, std::move(plan), GpuDesc{}, false, 87);
  }
  // A run of `plan` on `gpu` (found when it has SMs or an NVML index).
  static std::string begin_run(Runner& r, std::vector<Step> plan, const GpuDesc& gpu) {
    std::lock_guard<std::mutex> lk(r.start_lock_);
    return r.begin_run(Preset::kLista, std::move(plan), gpu, gpu.sms > 0 || gpu.nvml >= 0, 87);
  }
  // Folds one worker line as the run thread does.
  static void fold(Runner& r, const Step& step, const std::string& line) { r.on_worker_line(0, step, line); }
  static double last_temp(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock_);
    return r.readings_.temp_c;
  }
  static bool stop_requested(Runner& r) { return r.stop_requested_.load(); }
};

}  // namespace orvel::tester
