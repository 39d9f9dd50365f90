// Test access to the Runner's run state.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tester/runner.h"

namespace orvel::tester {

// Reaches the Runner's run state the way step execution and line folding do,
// so that the run thread can be tested before those exist.
struct RunnerTestPeer {
  static void set_step_runner(Runner& r, Runner::StepRunner f) { r.step_runner_override = std::move(f); }
  static void add_sm_mismatch(Runner& r, int sm, uint64_t n) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    r.sm_stats[sm].mismatch += n;
  }
  static void add_crash(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    ++r.crashes;
  }
  static void add_cpu_mismatch(Runner& r, int cpu) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    r.cpu_stats[cpu].mismatch += 1;
  }
  static void add_ram_errors(Runner& r, uint64_t n) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    r.ram_errors += n;
  }
  static std::vector<std::string> events(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    return r.events;
  }
  static std::string run_id(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    return r.run_id;
  }
  static std::string status(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    return r.status;
  }
  static std::string plan_text(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    return r.plan_text;
  }
  static std::string begin_run(Runner& r, std::vector<Step> plan) {
    std::lock_guard<std::mutex> lk(r.start_lock);
    return r.begin_run("harta", std::move(plan), GpuDesc{}, false, 87);
  }
  // A run of `plan` on `gpu` (found when it has SMs or an NVML index).
  static std::string begin_run(Runner& r, std::vector<Step> plan, const GpuDesc& gpu) {
    std::lock_guard<std::mutex> lk(r.start_lock);
    return r.begin_run("lista", std::move(plan), gpu, gpu.sms > 0 || gpu.nvml >= 0, 87);
  }
  // Folds one worker line as the run thread does.
  static void fold(Runner& r, const Step& step, const std::string& line) { r.on_worker_line(0, step, line); }
  static void set_readings(Runner& r, double temp, double clk, double power) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    r.last_temp = temp;
    r.last_clk = clk;
    r.last_power = power;
  }
  static std::vector<std::string> errors_list(Runner& r) {
    std::lock_guard<std::mutex> lk(r.state_lock);
    return r.errors_list;
  }
  static int current_sm(Runner& r) { return r.current_sm; }
  static int current_cpu(Runner& r) { return r.current_cpu; }
};

}  // namespace orvel::tester
