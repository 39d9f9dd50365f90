/*
 * Wires a MetricsSampler to the live system for two uses. MetricsPass wraps it for the sampling
 * loop and forwards report building, guard evaluation and the latest report and sample.
 * run_once_mode builds a sampler of its own and prints one report. Both copy the same
 * configuration fields into SamplerSettings through settings_from.
 */
#include "agent/metrics_pass.h"

#include <cstdio>

#include "agent/core/agent_files.h"
#include "agent/metrics/host_api.h"
#include "agent/sampling/collectors.h"
#include "agent/sampling/once.h"
#include "agent/sampling/sampler.h"
#include "agent/sampling/system_collectors.h"

namespace orvel::agent {
namespace {

SamplerSettings settings_from(const Config& c) {
  SamplerSettings s;
  s.name = c.name;
  s.interval_ms = c.interval_ms;
  s.base_watts = c.base_watts;
  s.psu_eff = c.psu_eff;
  s.price_kwh = c.price_kwh;
  s.currency = c.currency;
  s.state_dir = c.state_dir;
  return s;
}

class MetricsPass final : public SamplingPass {
 public:
  // The collectors get the state folder and the agent's clock, and the sampler gets the event log
  // by address.
  MetricsPass(const Config& config, EventLog& events, std::atomic<Guard*>& guard, AgentClock& clock)
      : sampler_(settings_from(config),
                 make_system_collectors(Roots{}, make_system_host_api(), config.state_dir, clock),
                 make_nvml_gpu_source(), &events, clock),
        guard_(guard) {}
  void build_report(bool detailed) override { sampler_.build_report(detailed); }
  void evaluate_guard() override {
    // The guard pointer is loaded once per call, so a guard swapped or cleared elsewhere is seen
    // on the next pass; nothing is evaluated while it is null.
    if (Guard* guard = guard_.load()) guard_evaluate(*guard, sampler_.guard_inputs());
  }
  const std::string& report_json() const override { return sampler_.report_json(); }
  const HistorySample& sample() const override { return sampler_.sample(); }

 private:
  MetricsSampler sampler_;
  std::atomic<Guard*>& guard_;
};

}  // namespace

std::unique_ptr<SamplingPass> make_metrics_pass(const Config& config, EventLog& events, std::atomic<Guard*>& guard,
                                                AgentClock& clock) {
  return std::make_unique<MetricsPass>(config, events, guard, clock);
}

int run_once_mode(const Config& config) {
  EventLog events(config.state_dir.empty() ? "" : state_file_path(config.state_dir, kEventsFile));
  MetricsSampler sampler(settings_from(config),
                         make_system_collectors(Roots{}, make_system_host_api(), config.state_dir),
                         make_nvml_gpu_source(), &events);
  std::string report = once_report(sampler);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fputc('\n', stdout);
  // A failed flush of standard output is the only case that returns 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace orvel::agent
