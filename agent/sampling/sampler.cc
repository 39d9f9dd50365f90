#include "agent/sampling/sampler.h"

#include <algorithm>
#include <exception>

#include "agent/core/agent_files.h"
#include "agent/core/event_log.h"
#include "agent/core/problem_log.h"
#include "agent/sampling/report.h"

namespace orvel::agent {
namespace {

constexpr double kMinPassSeconds = 0.05;
constexpr double kPruneEverySeconds = 3600;
constexpr size_t kTopProcesses = 12;
constexpr char kAgentStartText[] = "Agentul Orvel a pornit (PC pornit sau serviciu repornit).";

// A collector that throws leaves its values empty (or `fallback`), like one
// that found nothing; the pass goes on. The failure is reported once.
template <typename F, typename T = std::invoke_result_t<F>>
T guarded(F&& f, T fallback = T{}) {
  try {
    return f();
  } catch (const std::exception& e) {
    report_collector_failure(e.what());
  } catch (...) {
    report_collector_failure("unknown error");
  }
  return fallback;
}

// Sorts by `key` (highest first, ties by pid) and keeps the first 12.
template <typename Key>
std::vector<ProcInfo> top_processes(std::vector<ProcInfo> procs, Key key) {
  size_t n = std::min(procs.size(), kTopProcesses);
  std::partial_sort(procs.begin(), procs.begin() + static_cast<long>(n), procs.end(),
                    [&](const ProcInfo& a, const ProcInfo& b) {
                      if (key(a) != key(b)) return key(a) > key(b);
                      return a.pid < b.pid;
                    });
  procs.resize(n);
  return procs;
}

}  // namespace

MetricsSampler::MetricsSampler(SamplerSettings settings, std::unique_ptr<Collectors> collectors,
                               std::unique_ptr<GpuSource> gpus, EventLog* events, AgentClock& clock)
    : settings_(std::move(settings)),
      collectors_(std::move(collectors)),
      gpus_(std::move(gpus)),
      clock_(clock),
      facts_(guarded([&] { return collectors_->system_info(); })),
      events_(events),
      energy_(settings_.state_dir.empty() ? "" : state_file_path(settings_.state_dir, kEnergyFile),
              clock_.today_date()) {
  if (events_) events_->append_note(clock_.wall_s(), "info", "agent", kAgentStartText);
  last_pass_time_ = clock_.steady_s();
}

// One pass: the steps in order. The collectors are called in this order
// and each once.
void MetricsSampler::build_report(bool detailed) {
  Collectors& c = *collectors_;
  MetricsReportInput r;
  const double now = clock_.steady_s();
  const double dt = next_interval(now);
  read_head(r, detailed);
  const std::string cpu_label = read_cpu(r);
  read_gpus(r, detailed);
  const PowerFigures power = read_power(r, dt, now);
  r.mem = guarded([&] { return c.memory(); });
  r.mem_pct = mem_used_pct(r.mem);
  read_own_use(r, dt);
  r.fans = guarded([&] { return c.fans(); });
  r.temps_note = guarded([&] { return c.temps_note(); });
  r.disks = disk_rates_.update(guarded([&] { return c.disks(); }), dt);
  r.net = net_rates_.update(guarded([&] { return c.network(); }), dt);
  r.battery = guarded([&] { return c.battery(); });
  // Light passes keep the processes' baseline, so the next detailed pass
  // averages over the whole gap.
  if (detailed) {
    std::vector<ProcInfo> procs = process_rates_.update(guarded([&] { return c.processes(); }), now);
    r.procs_mem = top_processes(procs, [](const ProcInfo& p) { return static_cast<double>(p.rss); });
    r.procs = top_processes(std::move(procs), [](const ProcInfo& p) { return p.cpu; });
  }
  const HistoryGpu gpu = history_gpu(r.nvidia, r.other_gpus);
  r.insights = derive_insights(insight_inputs_of(r, cpu_label, gpu, power.wall_w));
  log_insight_events(r.insights, now);
  report_json_ = write_metrics_report(r);
  guard_inputs_ =
      guard_inputs_of(r, guarded([&] { return c.mount_points(); }, std::optional<std::vector<std::string>>{}));
  sample_ = history_sample_of(r, gpu, power, clock_.wall_s());  // timed at the end of the pass
}

// Seconds since the last pass, never below kMinPassSeconds.
double MetricsSampler::next_interval(double now) {
  double dt = now - last_pass_time_;
  if (dt <= kMinPassSeconds) dt = kMinPassSeconds;
  last_pass_time_ = now;
  return dt;
}

// The machine's facts, its uptime and load, the pass's settings.
void MetricsSampler::read_head(MetricsReportInput& r, bool detailed) {
  Collectors& c = *collectors_;
  r.ts = clock_.wall_s();
  r.name = settings_.name.empty() ? facts_.host : settings_.name;
  r.host = facts_.host;
  r.kernel = facts_.kernel;
  r.cpu_model = facts_.cpu_model;
  r.threads = facts_.threads;
  r.uptime_s = guarded([&] { return c.uptime_seconds(); }, double{NAN});
  r.load = guarded([&] { return c.load_averages(); }, LoadAverages{NAN, NAN, NAN});
  r.vendor = facts_.vendor;
  r.model = facts_.model;
  r.board = facts_.board;
  r.bios = facts_.bios;
  r.bios_date = facts_.bios_date;
  r.os_text = facts_.os;
  r.boot = clock_.wall_s() - r.uptime_s;
  r.cores_phys = facts_.cores_phys;
  r.cache = facts_.cache;
  r.fmin_hw = facts_.fmin_hw;
  r.fmax_hw = facts_.fmax_hw;
  r.detailed = detailed;
  r.interval_ms = settings_.interval_ms;
}

// Processor load, frequencies, package temperatures (with the test
// override) and the hottest package.
std::string MetricsSampler::read_cpu(MetricsReportInput& r) {
  Collectors& c = *collectors_;
  std::vector<CpuTimes> times = guarded([&] { return c.cpu_times(); });
  CpuLoadRates load = cpu_load_.update(times);
  r.core_pcts = std::move(load.core_pcts);
  r.cpu_pct = load.cpu_pct;

  std::vector<int> cpu_numbers;
  for (const CpuTimes& t : times) cpu_numbers.push_back(t.cpu);
  r.freqs_mhz = guarded([&] { return c.cpu_freqs_mhz(cpu_numbers); });
  CpuFreqView freqs = cpu_freq_view(cpu_numbers, r.freqs_mhz);
  r.freq_mhz = freqs.mean_mhz;
  r.freq_max_mhz = freqs.max_mhz;

  r.temps = guarded([&] { return c.temps(); });
  std::optional<double> simulated = guarded([&] { return c.simulated_cpu_temp(); });
  PackageView pkgs = package_view(facts_.packages, r.temps, load.deltas, freqs.by_cpu, simulated);
  r.packages = std::move(pkgs.packages);
  r.hot = pkgs.hot;
  r.cpu_temp_c = pkgs.temp_c;
  r.cpu_temp_crit_c = pkgs.temp_crit_c;
  return pkgs.label;
}

void MetricsSampler::read_gpus(MetricsReportInput& r, bool detailed) {
  if (gpus_ && gpus_->ready()) {
    r.nvidia = guarded([&] { return gpus_->sample(detailed); });
    r.nvidia_driver = gpus_->driver_version();
  }
  r.other_gpus = guarded([&] { return collectors_->other_gpus(); });
}

// Power, wall power, the day's energy.
PowerFigures MetricsSampler::read_power(MetricsReportInput& r, double dt, double now) {
  CpuPower cpu_power = guarded([&] { return collectors_->cpu_package_power(); });
  // A broken reading is unknown in the report as in the sums, and names no
  // source.
  if (!is_plausible_power(cpu_power.watts)) cpu_power.watts = NAN;
  for (GpuTelemetry& g : r.nvidia)
    if (!is_plausible_power(g.power_w)) g.power_w = -1;  // NVML's "not delivered"
  for (OtherGpu& g : r.other_gpus)
    if (!is_plausible_power(g.power_w)) g.power_w = NAN;
  r.cpu_power_w = cpu_power.watts;
  r.power_src = std::isnan(cpu_power.watts) ? "" : cpu_power.source;
  std::vector<double> nvidia_w, other_w;
  for (const GpuTelemetry& g : r.nvidia) nvidia_w.push_back(g.power_w);
  for (const OtherGpu& g : r.other_gpus) other_w.push_back(g.power_w);
  PowerFigures power =
      compute_power(cpu_power.watts, nvidia_w, other_w, settings_.base_watts, settings_.psu_eff);
  energy_.add(power.wall_w, dt, clock_.today_date(), now);
  r.power = power_view(power, settings_, energy_.energy_wh());
  return power;
}

// The agent's own processor use and memory.
void MetricsSampler::read_own_use(MetricsReportInput& r, double dt) {
  double own_s = guarded([&] { return collectors_->own_cpu_seconds(); });
  r.agent_cpu_pct = prev_agent_cpu_s_ >= 0 ? (own_s - prev_agent_cpu_s_) * 100 / dt : 0;
  prev_agent_cpu_s_ = own_s;
  r.agent_rss = guarded([&] { return collectors_->own_rss_bytes(); });
}

// The insights' starts and ends go to the event log, which is pruned hourly.
void MetricsSampler::log_insight_events(const std::vector<Insight>& insights, double now) {
  const double wall_now = clock_.wall_s();
  for (const InsightEvent& e : insights_.track(insights, wall_now))
    if (events_) events_->append({e.t, e.lvl, e.key, e.ev, e.text, e.dur_s, e.peak});
  if (now - last_prune_ > kPruneEverySeconds) {
    if (events_) events_->prune(wall_now);
    last_prune_ = now;
  }
}

}  // namespace orvel::agent
