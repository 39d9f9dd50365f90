// MetricsSampler: the agent's measuring core. One build_report call is one
// sampling pass: it runs the collectors and NVML, turns counters into rates,
// integrates the day's energy, raises and ends insights (written to the
// event log), and leaves the report text, the history sample and the guard
// inputs. Owned and used by one thread only (the sampler thread, or main in
// the once mode); nothing in it takes a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/sampling/collectors.h"
#include "agent/sampling/energy.h"
#include "agent/sampling/guard_inputs.h"
#include "agent/sampling/history_sample.h"
#include "agent/sampling/insights.h"

namespace orvel::agent {

// The settings a pass reads.
struct SamplerSettings {
  std::string name;       // "" = the computer's name
  int interval_ms = 1000;
  double base_watts = 25;
  double psu_eff = 0.9;
  double price_kwh = 1.3;
  std::string currency = "lei";
  // "" keeps no state files at all: energy.txt and events.jsonl are neither
  // read nor written, and no simulated temperature is read.
  std::string state_dir;
};

// Steady and wall clocks in seconds and the local date, injected so tests
// step time.
class SamplerClock {
 public:
  virtual ~SamplerClock() = default;
  virtual double steady_s() = 0;  // monotonic
  virtual double wall_s() = 0;    // Unix time
  virtual std::string today_date() = 0;  // local "%Y-%m-%d"
};
SamplerClock& system_sampler_clock();

class MetricsSampler {
 public:
  // Reads the machine facts once, restores the day's energy and records the
  // agent's start in the event log (when state files are kept).
  MetricsSampler(SamplerSettings settings, std::unique_ptr<Collectors> collectors,
                 std::unique_ptr<GpuSource> gpus, SamplerClock& clock = system_sampler_clock());
  MetricsSampler(const MetricsSampler&) = delete;
  MetricsSampler& operator=(const MetricsSampler&) = delete;

  // One pass. A detailed pass also reads the processes and the extended GPU
  // fields.
  void build_report(bool detailed);

  const std::string& report_json() const { return report_json_; }  // "" before the first pass
  const HistorySample& sample() const { return sample_; }
  const GuardInputs& guard_inputs() const { return guard_inputs_; }

 private:
  struct DiskCounters {
    uint64_t read_bytes = 0, written_bytes = 0, reads = 0, writes = 0;
    double busy_s = NAN;
    bool valid = false;
  };
  struct NetCounters {
    uint64_t rx = 0, tx = 0;
  };

  SamplerSettings settings_;
  std::unique_ptr<Collectors> collectors_;
  std::unique_ptr<GpuSource> gpus_;
  SamplerClock& clock_;
  MachineFacts facts_;

  std::vector<CpuTimes> prev_cpu_times_;
  std::map<std::string, DiskCounters> prev_disks_;
  std::map<std::string, NetCounters> prev_net_;
  std::map<uint32_t, double> prev_proc_cpu_;  // pid -> CPU seconds at the last detailed pass
  double last_pass_time_ = 0;
  double last_proc_time_ = 0;  // 0 = no detailed pass yet
  double prev_agent_cpu_s_ = -1;

  std::string events_path_;  // "" = no event log
  EnergyAccount energy_;
  InsightTracker insights_;
  double last_prune_ = 0;

  std::string report_json_;
  HistorySample sample_;
  GuardInputs guard_inputs_;
};

}  // namespace orvel::agent
