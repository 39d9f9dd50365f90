// MetricsSampler: the agent's measuring core. One build_report call is one
// sampling pass: it runs the collectors and NVML, turns counters into rates,
// integrates the day's energy, raises and ends insights (written to the
// event log), and leaves the report text, the history sample and the guard
// inputs. Owned and used by one thread only (the sampler thread, or main in
// the once mode); nothing in it takes a lock but the event log's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/core/agent_clock.h"
#include "agent/core/event_log.h"
#include "agent/sampling/collectors.h"
#include "agent/sampling/energy.h"
#include "agent/sampling/guard_inputs.h"
#include "agent/sampling/history_sample.h"
#include "agent/sampling/insights.h"
#include "agent/sampling/pass_steps.h"
#include "agent/sampling/rate_keepers.h"

namespace orvel::agent {

class MetricsSampler {
 public:
  // Reads the machine facts once, restores the day's energy (when state
  // files are kept) and records the agent's start in `events` (null: no
  // event log), which must outlive the sampler.
  MetricsSampler(SamplerSettings settings, std::unique_ptr<Collectors> collectors,
                 std::unique_ptr<GpuSource> gpus, EventLog* events = nullptr,
                 AgentClock& clock = system_agent_clock());
  MetricsSampler(const MetricsSampler&) = delete;
  MetricsSampler& operator=(const MetricsSampler&) = delete;

  // One pass. A detailed pass also reads the processes and the extended GPU
  // fields.
  void build_report(bool detailed);

  const std::string& report_json() const { return report_json_; }  // "" before the first pass
  const HistorySample& sample() const { return sample_; }
  const GuardInputs& guard_inputs() const { return guard_inputs_; }

 private:
  double next_interval(double now);
  void read_head(MetricsReportInput& r, bool detailed);
  std::string read_cpu(MetricsReportInput& r);  // returns the hottest package's label
  void read_gpus(MetricsReportInput& r, bool detailed);
  PowerFigures read_power(MetricsReportInput& r, double dt, double now);
  void read_own_use(MetricsReportInput& r, double dt);
  void log_insight_events(const std::vector<Insight>& insights, double now);

  SamplerSettings settings_;
  std::unique_ptr<Collectors> collectors_;
  std::unique_ptr<GpuSource> gpus_;
  AgentClock& clock_;
  MachineFacts facts_;

  CpuLoad cpu_load_;
  DiskRates disk_rates_;
  NetRates net_rates_;
  ProcessRates process_rates_;
  double last_pass_time_ = 0;
  double prev_agent_cpu_s_ = -1;

  EventLog* events_;  // null = no event log
  EnergyAccount energy_;
  InsightTracker insights_;
  double last_prune_ = 0;

  std::string report_json_;
  HistorySample sample_;
  GuardInputs guard_inputs_;
};

}  // namespace orvel::agent
