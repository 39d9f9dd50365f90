/*
 * Turns one pass's collector values into the views that the report, history, insights and guard
 * read. These functions keep no state. Processor frequencies and per-socket temperatures and loads
 * are folded into package summaries. Power and memory figures are derived for the report. One GPU
 * is chosen for the history and insights. The *_of functions copy MetricsReportInput fields into
 * InsightInputs, GuardInputs and HistorySample.
 */
#include "agent/sampling/pass_steps.h"

#include <algorithm>

namespace orvel::agent {

CpuFreqView cpu_freq_view(const std::vector<int>& cpu_numbers, const std::vector<double>& freqs_mhz) {
  CpuFreqView out;
  int count = 0;
  double sum = 0, max = 0;
  for (size_t i = 0; i < freqs_mhz.size(); ++i) {
    double f = freqs_mhz[i];
    // Frequencies are paired with cpu_numbers by index. by_cpu keeps every paired value, even zero
    // or NaN, while only positive values enter the mean and maximum.
    if (i < cpu_numbers.size()) out.by_cpu[cpu_numbers[i]] = f;
    // The negated test also drops NaN. For 2000, NaN and 3000, mean_mhz is 2500 and max_mhz is
    // 3000.
    if (!(f > 0)) continue;
    ++count, sum += f, max = std::max(max, f);
  }
  if (count > 0) out.mean_mhz = sum / count, out.max_mhz = max;
  return out;
}

PackageView package_view(const std::vector<CpuPackage>& packages, const std::vector<TempReading>& temps,
                         const std::map<int, CpuDelta>& deltas, const std::map<int, double>& freq_of,
                         std::optional<double> simulated_temp) {
  PackageView out;
  const size_t npkg = packages.size();
  std::vector<double> pkg_temp(npkg, NAN), pkg_crit(npkg, 100);
  for (const TempReading& t : temps) {
    // Readings whose socket is outside the package list are dropped.
    if (t.sock < 0 || static_cast<size_t>(t.sock) >= npkg) continue;
    double& v = pkg_temp[static_cast<size_t>(t.sock)];
    // Each package keeps its hottest reading. Its limit comes from the last reading with a
    // positive crit, and stays 100 otherwise.
    if (std::isnan(v) || t.value > v) v = t.value;
    if (t.crit > 0) pkg_crit[static_cast<size_t>(t.sock)] = t.crit;
  }
  // A simulated temperature replaces every package's value, even for packages with no reading; the
  // limits stay as they are.
  if (simulated_temp) std::fill(pkg_temp.begin(), pkg_temp.end(), *simulated_temp);
  for (size_t i = 0; i < npkg; ++i) {
    if (std::isnan(pkg_temp[i])) continue;
    // The comparison is strict, so the first package wins a tie. The label is 1-based and set only
    // with several packages: hot 1 gives "CPU 2".
    if (out.hot < 0 || pkg_temp[i] > out.temp_c) {
      out.hot = static_cast<int>(i);
      out.temp_c = pkg_temp[i];
      out.temp_crit_c = pkg_crit[i];
    }
  }
  if (out.hot >= 0 && npkg > 1) out.label = "CPU " + std::to_string(out.hot + 1);
  for (size_t i = 0; i < npkg; ++i) {
    const CpuPackage& p = packages[i];
    ReportCpuPackage rp{p.id, p.model, p.cores, p.cpus, 0, pkg_temp[i], pkg_crit[i], NAN, NAN};
    uint64_t busy = 0, total = 0;
    int known = 0;
    double fsum = 0, fmax = 0;
    for (int cpu : p.cpus) {
      // Load comes from busy and total ticks summed over the package's CPUs. 30 busy out of 120
      // gives 25%. CPUs missing from deltas add nothing, and a total of 0 gives 0.
      if (auto d = deltas.find(cpu); d != deltas.end()) busy += d->second.busy, total += d->second.total;
      if (auto f = freq_of.find(cpu); f != freq_of.end() && !std::isnan(f->second))
        ++known, fsum += f->second, fmax = std::max(fmax, f->second);
    }
    rp.pct = total == 0 ? 0 : static_cast<double>(busy) * 100 / static_cast<double>(total);
    if (known > 0) rp.freq_mhz = fsum / known, rp.freq_max_mhz = fmax;
    out.packages.push_back(std::move(rp));
  }
  return out;
}

ReportPower power_view(const PowerFigures& power, const SamplerSettings& settings, double energy_wh) {
  // The order must follow ReportPower's fields. Energy is converted from watt-hours to kWh. The
  // monthly cost assumes 30 days of the current wall power: 100 W gives 72 kWh times the price.
  return {power.cpu_w,
          power.gpu_w,
          power.measured_w,
          settings.base_watts,
          settings.psu_eff,
          power.wall_w,
          energy_wh / 1000,
          energy_wh / 1000 * settings.price_kwh,
          power.wall_w * 24 * 30 / 1000 * settings.price_kwh,
          settings.price_kwh,
          settings.currency};
}

double mem_used_pct(const MemInfo& mem) {
  // min keeps an available figure above the total from wrapping the subtraction; a total of 0
  // gives 0.
  return mem.total == 0 ? 0
                        : static_cast<double>(mem.total - std::min(mem.avail, mem.total)) * 100 /
                              static_cast<double>(mem.total);
}

HistoryGpu history_gpu(const std::vector<GpuTelemetry>& nvidia, const std::vector<OtherGpu>& others) {
  // The first NVIDIA GPU wins. Otherwise the first non-integrated other GPU is used, then the
  // first other GPU of any kind; with none, HistoryGpu's defaults are returned.
  if (!nvidia.empty()) return {telemetry_or_nan(nvidia[0].util_gpu), telemetry_or_nan(nvidia[0].temp_c)};
  for (const OtherGpu& g : others)
    if (!g.integrated) return {g.util, g.temp};
  if (!others.empty()) return {others[0].util, others[0].temp};
  return {};
}

std::vector<std::pair<std::string, double>> disk_temps_of(const std::vector<ReportDisk>& disks) {
  std::vector<std::pair<std::string, double>> out;
  for (const ReportDisk& d : disks)
    if (!std::isnan(d.stat.temp)) out.emplace_back(d.stat.name, d.stat.temp);
  return out;
}

std::vector<FilesystemUse> filesystems_of(const std::vector<ReportDisk>& disks) {
  std::vector<FilesystemUse> out;
  for (const ReportDisk& d : disks)
    for (const VolumeStat& v : d.stat.volumes)
      if (v.size != 0) out.push_back({v.mount, v.used_pct});
  return out;
}

InsightInputs insight_inputs_of(const MetricsReportInput& r, const std::string& cpu_label, const HistoryGpu& gpu,
                                double wall_w) {
  InsightInputs ins;
  ins.cpu_temp_c = r.cpu_temp_c;
  ins.cpu_temp_crit_c = r.cpu_temp_crit_c;
  ins.cpu_label = cpu_label;
  ins.cpu_pct = r.cpu_pct;
  ins.gpu_temp_c = gpu.temp;
  ins.gpu_util_pct = gpu.util;
  ins.disk_temps = disk_temps_of(r.disks);
  ins.mem_total = r.mem.total;
  ins.mem_avail = r.mem.avail;
  ins.swap_used = r.mem.swap_used;
  ins.filesystems = filesystems_of(r.disks);
  // The first entry of r.procs is taken as the busiest; with no processes, the busy-process rule
  // stays off.
  if (!r.procs.empty()) ins.busiest_process = r.procs[0].name, ins.busiest_process_cpu_pct = r.procs[0].cpu;
  ins.temps_note = r.temps_note;
  ins.wall_w = wall_w;
  return ins;
}

GuardInputs guard_inputs_of(const MetricsReportInput& r, std::optional<std::vector<std::string>> mount_points) {
  GuardInputs g;
  g.cpu_temp = r.cpu_temp_c;
  g.cpu_temp_crit = r.cpu_temp_crit_c;
  for (const GpuTelemetry& n : r.nvidia)
    if (n.temp_c >= 0 && !(n.temp_c <= g.gpu_temp)) g.gpu_temp = n.temp_c;
  for (const OtherGpu& o : r.other_gpus)
    if (!o.integrated && !std::isnan(o.temp) && !(o.temp <= g.gpu_temp)) g.gpu_temp = o.temp;
  for (const auto& [name, temp] : disk_temps_of(r.disks))
    if (!(temp <= g.disk_temp)) g.disk_temp = temp, g.disk_name = name;
  g.mem_total = r.mem.total;
  g.mem_avail = r.mem.avail;
  g.filesystems = filesystems_of(r.disks);
  g.mount_points = std::move(mount_points);
  return g;
}

HistorySample history_sample_of(const MetricsReportInput& r, const HistoryGpu& gpu, const PowerFigures& power,
                                double t) {
  HistorySample s;
  s.t = t;
  s.cpu = r.cpu_pct;
  s.cpu_temp = r.cpu_temp_c;
  s.gpu = gpu.util;
  s.gpu_temp = gpu.temp;
  s.ram = r.mem_pct;
  s.cpu_w = power.cpu_w;
  s.gpu_w = power.gpu_w;
  s.wall_w = power.wall_w;
  double rx = 0, tx = 0;
  // Network rates are summed over every interface in the report.
  for (const ReportNet& n : r.net) rx += n.rx_bps, tx += n.tx_bps;
  s.net_rx = rx;
  s.net_tx = tx;
  return s;
}

}  // namespace orvel::agent
