#include "agent/sampling/sampler.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>

#include "agent/sampling/agent_files.h"
#include "agent/sampling/event_log.h"
#include "agent/sampling/report.h"
#include "common/num_parse.h"
#include "common/text.h"
#include "common/wall_clock.h"
#include "platform/local_time.h"

namespace orvel::agent {
namespace {

constexpr double kMinPassSeconds = 0.05;
constexpr double kPruneEverySeconds = 3600;
constexpr size_t kTopProcesses = 12;
constexpr char kAgentStartText[] = "Agentul Orvel a pornit (PC pornit sau serviciu repornit).";

class SystemSamplerClock final : public SamplerClock {
 public:
  double steady_s() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  double wall_s() override {
    return wall_seconds();
  }
  std::string today_date() override {
    return format_local_time(static_cast<long long>(std::time(nullptr)), "%Y-%m-%d");
  }
};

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

double nvml_known(double v) { return v < 0 ? NAN : v; }

// The GPU that the history, the idle rule and the hot-GPU rule follow: the
// first NVIDIA GPU (even when its load is unknown), else the first discrete
// other GPU, else the first other GPU.
struct HistoryGpu {
  double util = NAN;
  double temp = NAN;
};
HistoryGpu history_gpu(const std::vector<GpuTelemetry>& nvidia, const std::vector<OtherGpu>& others) {
  if (!nvidia.empty()) return {nvml_known(nvidia[0].util_gpu), nvml_known(nvidia[0].temp_c)};
  for (const OtherGpu& g : others)
    if (!g.integrated) return {g.util, g.temp};
  if (!others.empty()) return {others[0].util, others[0].temp};
  return {};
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

SamplerClock& system_sampler_clock() {
  static SystemSamplerClock clock;
  return clock;
}

MetricsSampler::MetricsSampler(SamplerSettings settings, std::unique_ptr<Collectors> collectors,
                               std::unique_ptr<GpuSource> gpus, SamplerClock& clock)
    : settings_(std::move(settings)),
      collectors_(std::move(collectors)),
      gpus_(std::move(gpus)),
      clock_(clock),
      facts_(guarded([&] { return collectors_->system_info(); })),
      events_path_(settings_.state_dir.empty() ? "" : settings_.state_dir + "/events.jsonl"),
      energy_(settings_.state_dir.empty() ? "" : settings_.state_dir + "/energy.txt", clock_.today_date()) {
  if (!events_path_.empty())
    append_event(events_path_, {clock_.wall_s(), "info", "agent", "start", kAgentStartText, 0, NAN});
  last_pass_time_ = clock_.steady_s();
}

void MetricsSampler::build_report(bool detailed) {
  Collectors& c = *collectors_;
  MetricsReportInput r;

  // 1. Interval.
  const double now = clock_.steady_s();
  double dt = now - last_pass_time_;
  if (dt <= kMinPassSeconds) dt = kMinPassSeconds;
  last_pass_time_ = now;

  // 2. Head.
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

  // 3. Processor load. The previous reading counts only for the same set of
  // CPUs (by number: an offline CPU leaves a gap in the numbering).
  std::vector<CpuTimes> times = guarded([&] { return c.cpu_times(); });
  std::map<int, std::pair<uint64_t, uint64_t>> deltas;  // cpu -> busy, total
  bool same_set = !times.empty() && times.size() == prev_cpu_times_.size();
  for (size_t i = 0; same_set && i < times.size(); ++i) same_set = times[i].cpu == prev_cpu_times_[i].cpu;
  uint64_t sum_busy = 0, sum_total = 0;
  r.core_pcts.assign(times.size(), 0.0);
  if (same_set) {
    for (size_t i = 0; i < times.size(); ++i) {
      const CpuTimes& n = times[i];
      const CpuTimes& o = prev_cpu_times_[i];
      if (n.busy < o.busy || n.total < o.total) continue;  // went backwards: 0 for this pass
      uint64_t busy = n.busy - o.busy, total = n.total - o.total;
      if (total == 0) continue;
      deltas[n.cpu] = {busy, total};
      sum_busy += busy;
      sum_total += total;
      r.core_pcts[i] = std::min(100.0, static_cast<double>(busy) * 100 / static_cast<double>(total));
    }
  }
  r.cpu_pct = sum_total == 0 ? 0 : static_cast<double>(sum_busy) * 100 / static_cast<double>(sum_total);
  prev_cpu_times_ = times;

  // 4. Frequencies.
  std::vector<int> cpu_numbers;
  for (const CpuTimes& t : times) cpu_numbers.push_back(t.cpu);
  r.freqs_mhz = guarded([&] { return c.cpu_freqs_mhz(cpu_numbers); });
  std::map<int, double> freq_of;
  {
    int count = 0;
    double sum = 0, max = 0;
    for (size_t i = 0; i < r.freqs_mhz.size(); ++i) {
      double f = r.freqs_mhz[i];
      if (i < cpu_numbers.size()) freq_of[cpu_numbers[i]] = f;
      if (!(f > 0)) continue;
      ++count, sum += f, max = std::max(max, f);
    }
    if (count > 0) r.freq_mhz = sum / count, r.freq_max_mhz = max;
  }

  // 5-7. Package temperatures, the test override, the hottest package.
  r.temps = guarded([&] { return c.temps(); });
  const size_t npkg = facts_.packages.size();
  std::vector<double> pkg_temp(npkg, NAN), pkg_crit(npkg, 100);
  for (const TempReading& t : r.temps) {
    if (t.sock < 0 || static_cast<size_t>(t.sock) >= npkg) continue;
    double& v = pkg_temp[static_cast<size_t>(t.sock)];
    if (std::isnan(v) || t.value > v) v = t.value;
    if (t.crit > 0) pkg_crit[static_cast<size_t>(t.sock)] = t.crit;
  }
  if (!settings_.state_dir.empty()) {
    std::string sim;
    read_agent_file(settings_.state_dir + "/simulate_cpu_temp", kMaxSimulatedTempBytes, &sim);
    if (!trim(sim).empty()) std::fill(pkg_temp.begin(), pkg_temp.end(), parse_double(sim.c_str()));
  }
  std::string cpu_label = "CPU";
  for (size_t i = 0; i < npkg; ++i) {
    if (std::isnan(pkg_temp[i])) continue;
    if (r.hot < 0 || pkg_temp[i] > r.cpu_temp_c) {
      r.hot = static_cast<int>(i);
      r.cpu_temp_c = pkg_temp[i];
      r.cpu_temp_crit_c = pkg_crit[i];
    }
  }
  if (r.hot >= 0 && npkg > 1) cpu_label = "CPU " + std::to_string(r.hot + 1);
  for (size_t i = 0; i < npkg; ++i) {
    const CpuPackage& p = facts_.packages[i];
    ReportCpuPackage rp{p.id, p.model, p.cores, p.cpus, 0, pkg_temp[i], pkg_crit[i], NAN, NAN};
    uint64_t busy = 0, total = 0;
    int known = 0;
    double fsum = 0, fmax = 0;
    for (int cpu : p.cpus) {
      if (auto d = deltas.find(cpu); d != deltas.end()) busy += d->second.first, total += d->second.second;
      if (auto f = freq_of.find(cpu); f != freq_of.end() && !std::isnan(f->second))
        ++known, fsum += f->second, fmax = std::max(fmax, f->second);
    }
    rp.pct = total == 0 ? 0 : static_cast<double>(busy) * 100 / static_cast<double>(total);
    if (known > 0) rp.freq_mhz = fsum / known, rp.freq_max_mhz = fmax;
    r.packages.push_back(std::move(rp));
  }

  // 8. GPUs.
  if (gpus_ && gpus_->ready()) {
    r.nvidia = guarded([&] { return gpus_->sample(detailed); });
    r.nvidia_driver = gpus_->driver_version();
  }
  r.other_gpus = guarded([&] { return c.other_gpus(); });

  // 9. Power, wall power, the day's energy.
  CpuPower cpu_power = guarded([&] { return c.cpu_package_power(); });
  r.cpu_power_w = cpu_power.watts;
  r.power_src = std::isnan(cpu_power.watts) ? "" : cpu_power.source;
  std::vector<double> nvidia_w, other_w;
  for (const GpuTelemetry& g : r.nvidia) nvidia_w.push_back(g.power_w);
  for (const OtherGpu& g : r.other_gpus) other_w.push_back(g.power_w);
  PowerFigures power =
      compute_power(cpu_power.watts, nvidia_w, other_w, settings_.base_watts, settings_.psu_eff);
  energy_.add(power.wall_w, dt, clock_.today_date(), now);
  r.power = {power.cpu_w,
             power.gpu_w,
             power.measured_w,
             settings_.base_watts,
             settings_.psu_eff,
             power.wall_w,
             energy_.energy_wh() / 1000,
             energy_.energy_wh() / 1000 * settings_.price_kwh,
             power.wall_w * 24 * 30 / 1000 * settings_.price_kwh,
             settings_.price_kwh,
             settings_.currency};

  // 10. Memory.
  r.mem = guarded([&] { return c.memory(); });
  r.mem_pct = r.mem.total == 0 ? 0
                               : static_cast<double>(r.mem.total - std::min(r.mem.avail, r.mem.total)) * 100 /
                                     static_cast<double>(r.mem.total);

  // 11. The agent's own use.
  double own_s = guarded([&] { return c.own_cpu_seconds(); });
  r.agent_cpu_pct = prev_agent_cpu_s_ >= 0 ? (own_s - prev_agent_cpu_s_) * 100 / dt : 0;
  prev_agent_cpu_s_ = own_s;
  r.agent_rss = guarded([&] { return c.own_rss_bytes(); });

  // 12. Sensors' fans and the note on missing temperature sources.
  r.fans = guarded([&] { return c.fans(); });
  r.temps_note = guarded([&] { return c.temps_note(); });

  // 13. Disks. Counters that went backwards (a re-plugged disk under the
  // same name, a driver reset) give 0 for this pass and a new base.
  std::vector<std::pair<std::string, double>> disk_temps;
  std::vector<FilesystemUse> filesystems;
  for (DiskStat& d : guarded([&] { return c.disks(); })) {
    ReportDisk rd;
    DiskCounters& prev = prev_disks_[d.name];
    if (d.counters_valid) {
      bool forward = d.read_bytes >= prev.read_bytes && d.written_bytes >= prev.written_bytes &&
                     d.reads >= prev.reads && d.writes >= prev.writes;
      if (prev.valid && forward) {
        rd.read_bps = static_cast<double>(d.read_bytes - prev.read_bytes) / dt;
        rd.write_bps = static_cast<double>(d.written_bytes - prev.written_bytes) / dt;
        rd.read_iops = static_cast<double>(d.reads - prev.reads) / dt;
        rd.write_iops = static_cast<double>(d.writes - prev.writes) / dt;
        if (!std::isnan(d.busy_s) && !std::isnan(prev.busy_s))
          rd.busy_pct = std::clamp(100 * (d.busy_s - prev.busy_s) / dt, 0.0, 100.0);
      }
      prev = {d.read_bytes, d.written_bytes, d.reads, d.writes, d.busy_s, true};
    }
    if (!std::isnan(d.temp)) disk_temps.emplace_back(d.name, d.temp);
    for (const VolumeStat& v : d.volumes) {
      if (v.size == 0) continue;
      // The report's figure, so the insight, the alert and the page agree.
      filesystems.push_back({v.mount, v.used_pct});
    }
    rd.stat = std::move(d);
    r.disks.push_back(std::move(rd));
  }

  // 14. Network.
  double net_rx = 0, net_tx = 0;
  for (NetIf& n : guarded([&] { return c.network(); })) {
    ReportNet rn;
    auto it = prev_net_.find(n.name);
    if (it != prev_net_.end() && n.rx_bytes >= it->second.rx && n.tx_bytes >= it->second.tx) {
      rn.rx_bps = static_cast<double>(n.rx_bytes - it->second.rx) / dt;
      rn.tx_bps = static_cast<double>(n.tx_bytes - it->second.tx) / dt;
    }
    prev_net_[n.name] = {n.rx_bytes, n.tx_bytes};
    net_rx += rn.rx_bps;
    net_tx += rn.tx_bps;
    rn.nic = std::move(n);
    r.net.push_back(std::move(rn));
  }

  // 15. Batteries.
  r.battery = guarded([&] { return c.battery(); });

  // 16. Processes, detailed passes only; light passes keep the baseline, so
  // the next detailed pass averages over the whole gap.
  if (detailed) {
    double elapsed = last_proc_time_ > 0 ? now - last_proc_time_ : 0;
    std::vector<ProcInfo> procs = guarded([&] { return c.processes(); });
    std::map<uint32_t, double> seconds;
    for (ProcInfo& p : procs) {
      seconds[p.pid] = p.cpu;
      auto it = prev_proc_cpu_.find(p.pid);
      p.cpu = (it != prev_proc_cpu_.end() && elapsed > 0) ? std::max(0.0, 100 * (p.cpu - it->second) / elapsed) : 0;
    }
    prev_proc_cpu_ = std::move(seconds);
    last_proc_time_ = now;
    r.procs_mem = top_processes(procs, [](const ProcInfo& p) { return static_cast<double>(p.rss); });
    r.procs = top_processes(std::move(procs), [](const ProcInfo& p) { return p.cpu; });
  }

  // 17. Insights, their events, the hourly pruning of the event log.
  HistoryGpu hgpu = history_gpu(r.nvidia, r.other_gpus);
  InsightInputs ins;
  ins.cpu_temp_c = r.cpu_temp_c;
  ins.cpu_temp_crit_c = r.cpu_temp_crit_c;
  ins.cpu_label = cpu_label;
  ins.cpu_pct = r.cpu_pct;
  ins.gpu_temp_c = hgpu.temp;
  ins.gpu_util_pct = hgpu.util;
  ins.disk_temps = disk_temps;
  ins.mem_total = r.mem.total;
  ins.mem_avail = r.mem.avail;
  ins.swap_used = r.mem.swap_used;
  ins.filesystems = filesystems;
  if (!r.procs.empty()) ins.busiest_process = r.procs[0].name, ins.busiest_process_cpu_pct = r.procs[0].cpu;
  ins.temps_note = r.temps_note;
  ins.wall_w = power.wall_w;
  r.insights = derive_insights(ins);
  const double wall_now = clock_.wall_s();
  for (const InsightEvent& e : insights_.track(r.insights, wall_now))
    if (!events_path_.empty()) append_event(events_path_, {e.t, e.lvl, e.key, e.ev, e.text, e.dur_s, e.peak});
  if (now - last_prune_ > kPruneEverySeconds) {
    if (!events_path_.empty()) prune_events(events_path_, wall_now);
    last_prune_ = now;
  }
  report_json_ = write_metrics_report(r);

  // 18. Guard inputs.
  guard_inputs_ = GuardInputs{};
  guard_inputs_.cpu_temp = r.cpu_temp_c;
  guard_inputs_.cpu_temp_crit = r.cpu_temp_crit_c;
  for (const GpuTelemetry& g : r.nvidia)
    if (g.temp_c >= 0 && !(g.temp_c <= guard_inputs_.gpu_temp)) guard_inputs_.gpu_temp = g.temp_c;
  for (const OtherGpu& g : r.other_gpus)
    if (!g.integrated && !std::isnan(g.temp) && !(g.temp <= guard_inputs_.gpu_temp)) guard_inputs_.gpu_temp = g.temp;
  for (const auto& [name, temp] : disk_temps) {
    if (!(temp <= guard_inputs_.disk_temp)) guard_inputs_.disk_temp = temp, guard_inputs_.disk_name = name;
  }
  guard_inputs_.mem_total = r.mem.total;
  guard_inputs_.mem_avail = r.mem.avail;
  guard_inputs_.filesystems = std::move(filesystems);
  guard_inputs_.mount_points =
      guarded([&] { return c.mount_points(); }, std::optional<std::vector<std::string>>{});

  // 19. History sample, timed at the end of the pass.
  sample_.t = clock_.wall_s();
  sample_.cpu = r.cpu_pct;
  sample_.cpu_temp = r.cpu_temp_c;
  sample_.gpu = hgpu.util;
  sample_.gpu_temp = hgpu.temp;
  sample_.ram = r.mem_pct;
  sample_.cpu_w = power.cpu_w;
  sample_.gpu_w = power.gpu_w;
  sample_.wall_w = power.wall_w;
  sample_.net_rx = net_rx;
  sample_.net_tx = net_tx;
}

}  // namespace orvel::agent
