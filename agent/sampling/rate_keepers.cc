/*
 * Each keeper diffs this pass's counters against its stored ones, turns a forward difference into
 * a rate and stores the new counters as the next base, keyed by position for CPUs, by name for
 * disks and interfaces, by pid for processes.
 */
#include "agent/sampling/rate_keepers.h"

#include <algorithm>

namespace orvel::agent {

CpuLoadRates CpuLoad::update(const std::vector<CpuTimes>& times) {
  CpuLoadRates out;
  // The base counts only when both readings list the same CPU numbers in the same positions;
  // otherwise every core reads 0 and cpu_pct is 0 this pass.
  bool same_set = !times.empty() && times.size() == prev_.size();
  for (size_t i = 0; same_set && i < times.size(); ++i) same_set = times[i].cpu == prev_[i].cpu;
  uint64_t sum_busy = 0, sum_total = 0;
  out.core_pcts.assign(times.size(), 0.0);
  if (same_set) {
    for (size_t i = 0; i < times.size(); ++i) {
      const CpuTimes& n = times[i];
      const CpuTimes& o = prev_[i];
      if (n.busy < o.busy || n.total < o.total) continue;  // went backwards: 0 for this pass
      uint64_t busy = n.busy - o.busy, total = n.total - o.total;
      if (total == 0) continue;
      out.deltas[n.cpu] = {busy, total};
      sum_busy += busy;
      sum_total += total;
      out.core_pcts[i] = std::min(100.0, static_cast<double>(busy) * 100 / static_cast<double>(total));
    }
  }
  // Weighted by ticks rather than a mean of cores: CPU 0 busy 30 of 100 and CPU 1 busy 10 of 100
  // give 40/200 = 20.
  out.cpu_pct = sum_total == 0 ? 0 : static_cast<double>(sum_busy) * 100 / static_cast<double>(sum_total);
  prev_ = times;
  return out;
}

std::vector<ReportDisk> DiskRates::update(std::vector<DiskStat> disks, double dt) {
  std::vector<ReportDisk> out;
  for (DiskStat& d : disks) {
    ReportDisk rd;
    // operator[] creates an entry with valid false for a new name, so a disk's first pass reports
    // 0 rates.
    Counters& prev = prev_[d.name];
    if (d.counters_valid) {
      bool forward = d.read_bytes >= prev.read_bytes && d.written_bytes >= prev.written_bytes &&
                     d.reads >= prev.reads && d.writes >= prev.writes;
      if (prev.valid && forward) {
        rd.read_bps = static_cast<double>(d.read_bytes - prev.read_bytes) / dt;
        rd.write_bps = static_cast<double>(d.written_bytes - prev.written_bytes) / dt;
        rd.read_iops = static_cast<double>(d.reads - prev.reads) / dt;
        rd.write_iops = static_cast<double>(d.writes - prev.writes) / dt;
        // Busy time counts only when both readings have it; 0.5 busy seconds over a dt of 1 gives
        // 50, clamped to 0..100.
        if (!std::isnan(d.busy_s) && !std::isnan(prev.busy_s))
          rd.busy_pct = std::clamp(100 * (d.busy_s - prev.busy_s) / dt, 0.0, 100.0);
      }
      prev = {d.read_bytes, d.written_bytes, d.reads, d.writes, d.busy_s, true};
    }
    rd.stat = std::move(d);
    out.push_back(std::move(rd));
  }
  return out;
}

std::vector<ReportNet> NetRates::update(std::vector<NetIf> nics, double dt) {
  std::vector<ReportNet> out;
  for (NetIf& n : nics) {
    ReportNet rn;
    auto it = prev_.find(n.name);
    if (it != prev_.end() && n.rx_bytes >= it->second.rx && n.tx_bytes >= it->second.tx) {
      rn.rx_bps = static_cast<double>(n.rx_bytes - it->second.rx) / dt;
      rn.tx_bps = static_cast<double>(n.tx_bytes - it->second.tx) / dt;
    }
    prev_[n.name] = {n.rx_bytes, n.tx_bytes};
    rn.nic = std::move(n);
    out.push_back(std::move(rn));
  }
  return out;
}

std::vector<ProcInfo> ProcessRates::update(std::vector<ProcInfo> procs, double now) {
  // Elapsed stays 0 on the first call, so every process then reads 0; a pid missing from the
  // previous reading also reads 0.
  const double elapsed = last_time_ > 0 ? now - last_time_ : 0;
  std::map<uint32_t, double> seconds;
  for (ProcInfo& p : procs) {
    seconds[p.pid] = p.cpu;
    auto it = prev_cpu_s_.find(p.pid);
    // Percent of one CPU: 2.0 then 3.5 CPU seconds over 1 second gives 150.
    p.cpu = (it != prev_cpu_s_.end() && elapsed > 0) ? std::max(0.0, 100 * (p.cpu - it->second) / elapsed) : 0;
  }
  prev_cpu_s_ = std::move(seconds);
  last_time_ = now;
  return procs;
}

}  // namespace orvel::agent
