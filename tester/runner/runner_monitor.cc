#include "common/json/json_writer.h"
#include "tester/runner/monitor_text.h"
#include "tester/runner/runner.h"

namespace orvel::tester {

std::string live_body(const std::vector<GpuTelemetry>& samples) {
  JsonWriter w;
  w.begin_array();
  for (size_t i = 0; i < samples.size(); ++i) {
    const GpuTelemetry& g = samples[i];
    w.begin_object();
    w.kv("nvml", static_cast<int>(i));
    w.kv("name", g.name);
    w.kv("bus", g.bus);
    w.kv("temp", g.temp_c);
    w.kv("clk", g.clock_gpu_mhz);
    w.kv("mem_clk", g.clock_mem_mhz);
    w.kv("power", g.power_w);
    w.kv("limit", g.limit_w);
    w.kv("util", g.util_gpu);
    w.kv("fan", g.fan_pct);
    w.kv("vram_used_mb", static_cast<unsigned long long>(g.mem_used >> 20));
    w.kv("throttle", static_cast<unsigned long long>(g.clock_event_reasons));
    w.kv("pstate", static_cast<int>(g.pstate));
    w.end();
  }
  w.end();
  return w.take();
}

std::string sensor_event(const GpuTelemetry& g) {
  JsonWriter w;
  w.begin_object();
  w.kv("ev", "sensor");
  w.kv("temp", g.temp_c);
  w.kv("clk", g.clock_gpu_mhz);
  w.kv("mem_clk", g.clock_mem_mhz);
  w.kv("power", g.power_w);
  w.kv("util", g.util_gpu);
  w.kv("fan", g.fan_pct);
  w.kv("throttle", static_cast<unsigned long long>(g.clock_event_reasons));
  w.end();
  return w.take();
}

void Runner::monitor() {
  // Samples of the run GPU at or above the stop temperature in a row. The
  // count belongs to one run on one GPU: a new run (even one started between
  // two samples) or another GPU starts it again from 0.
  int hot_samples = 0;
  uint64_t hot_generation = 0;
  int hot_gpu = -1;
  while (!monitor_quit_.load()) {
    if (nvml_ok_) {
      // The run the sample is taken in: one that starts while it is taken
      // must not get a reading from before its start.
      uint64_t sampled_generation;
      {
        std::lock_guard<std::mutex> lk(state_lock_);
        sampled_generation = run_generation_;
      }
      // Sampled without any lock held: NVML calls can be slow.
      std::vector<GpuTelemetry> samples = nvml_.sample(false);
      std::string live = live_body(samples);
      bool sampled_run = false;
      {
        std::lock_guard<std::mutex> lk(state_lock_);
        live_text_ = std::move(live);
        // Under state_lock_ `running_`, the generation and the run GPU change
        // only together, so all three describe the same run here.
        const int gpu = run_gpu_nvml_.load();
        if (!running_.load() || gpu < 0 || static_cast<size_t>(gpu) >= samples.size()) {
          hot_samples = 0;
        } else if (sampled_generation != run_generation_) {
          // Taken before this run started: neither an event nor a count of it.
        } else {
          if (hot_generation != run_generation_ || hot_gpu != gpu) {
            hot_samples = 0;
            hot_generation = run_generation_;
            hot_gpu = gpu;
          }
          const GpuTelemetry& g = samples[gpu];
          emit_event_locked(current_step_, sensor_event(g));
          sampled_run = true;
          readings_ = GpuReadings{g.temp_c, g.clock_gpu_mhz, g.power_w};
          if (g.temp_c >= stop_temp_.load()) {
            if (++hot_samples > 2 && !temp_stop_.load()) {
              // The cause first: whoever sees the stop also sees why.
              temp_stop_.store(true);
              stop_requested_.store(true);
            }
          } else {
            hot_samples = 0;
          }
        }
      }
      if (sampled_run) flush_writes();
    }
    if (monitor_wait(timing_.monitor_period_ms)) break;
  }
}

bool Runner::monitor_wait(int ms) {
  std::unique_lock<std::mutex> lk(monitor_wait_lock_);
  return monitor_wake_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return monitor_quit_.load(); });
}

std::string Runner::live_json() {
  std::lock_guard<std::mutex> lk(state_lock_);
  return live_text_;
}

}  // namespace orvel::tester
