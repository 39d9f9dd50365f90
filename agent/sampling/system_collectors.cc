/*
 * Implements Collectors by passing each reading to a function of the metrics library, with `roots`
 * for file reads and `host` for the other calls. The stateful readers (disks, frequencies,
 * adapters, sensors, executable cache) are built once and kept between passes, so their caches and
 * earlier counts carry over. Every sensor-based reading (temperatures, package power, fans, the
 * temperature note) draws on the same sensor source. `system_info` must run before `temps`,
 * because it records the package count that the temperature reading uses.
 */
#include "agent/sampling/system_collectors.h"

#include <cmath>

#include "agent/core/agent_files.h"
#include "agent/metrics/cpu_freq.h"
#include "agent/metrics/disks.h"
#include "agent/metrics/network.h"
#include "agent/metrics/other_gpus.h"
#include "agent/metrics/sensor_readings.h"
#include "agent/metrics/sensors.h"
#include "agent/metrics/simulated_temp.h"
#include "agent/metrics/thermal_zones.h"
#include "agent/metrics/uptime.h"
#include "agent/sampling/sampler.h"

namespace orvel::agent {
namespace {

class SystemCollectors final : public Collectors {
 public:
  // Members are built in declaration order, which this list relies on: `disks_` takes `roots_` and
  // `host_`, and `sensors_` takes `gpus_`. All three must stay declared above the members that use
  // them.
  SystemCollectors(Roots roots, std::unique_ptr<HostApi> host, std::string state_dir, AgentClock& clock)
      : clock_(clock),
        roots_(std::move(roots)),
        state_dir_(std::move(state_dir)),
        host_(std::move(host)),
        disks_(roots_, host_),
        freqs_(roots_),
        gpus_(enumerate_dxgi_adapters(roots_)),
        sensors_(roots_, gpus_) {}

  MachineFacts system_info() override {
    MachineFacts f = collect_system_info(roots_, *host_);
    // Kept for `temps`, which gets 0 packages until this has run once.
    package_count_ = static_cast<int>(f.packages.size());
    return f;
  }
  double uptime_seconds() override { return orvel::agent::uptime_seconds(roots_); }
  LoadAverages load_averages() override { return read_loadavg(roots_); }
  std::vector<CpuTimes> cpu_times() override { return collect_cpu_times(roots_); }
  std::vector<double> cpu_freqs_mhz(const std::vector<int>& cpus) override {
    return freqs_.read(cpus);
  }
  std::vector<TempReading> temps() override {
    return collect_temps(sensor_rows(), package_count_, read_thermal_zones(roots_));
  }
  std::optional<double> simulated_cpu_temp() override { return read_simulated_cpu_temp(state_dir_); }
  CpuPower cpu_package_power() override {
    std::vector<SensorRow> rows = sensor_rows();
    double watts = orvel::agent::cpu_package_power(rows);
    // NaN means no package power was found, so the default `CpuPower` is returned.
    if (std::isnan(watts)) return {};
    // The sensor file's own source text, or the counters this agent read.
    // The Windows library's name stays: it is the report's power_src, shown as is.
    return {watts, sensors_.rows_from_file() ? "LibreHardwareMonitor" : "RAPL"};
  }
  std::vector<FanReading> fans() override { return collect_fans(sensor_rows()); }
  std::string temps_note() override { return orvel::agent::temps_note(sensor_rows()); }
  std::vector<OtherGpu> other_gpus() override { return collect_gpus_other(roots_, gpus_); }
  MemInfo memory() override { return collect_memory(roots_); }
  double own_cpu_seconds() override { return orvel::agent::own_cpu_seconds(*host_); }
  uint64_t own_rss_bytes() override { return orvel::agent::own_rss_bytes(*host_); }
  std::vector<DiskStat> disks() override { return disks_.collect(clock_.steady_s()); }
  std::optional<std::vector<std::string>> mount_points() override { return disks_.mount_points(); }
  std::vector<NetIf> network() override { return collect_network(roots_, *host_); }
  std::vector<BatteryInfo> battery() override { return collect_battery(roots_); }
  // `exes_` is passed by address, so whatever it caches persists from one pass to the next.
  std::vector<ProcInfo> processes() override { return collect_processes(roots_, *host_, &exes_); }

 private:
  // One reading shared by the pass's sensor consumers (cached for 0.5 s).
  std::vector<SensorRow> sensor_rows() {
    // Wall time is floored to whole seconds, so 1234.7 s is passed as 1234.
    return sensors_.rows(clock_.steady_s(), static_cast<int64_t>(std::floor(clock_.wall_s())));
  }

  AgentClock& clock_;
  Roots roots_;
  const std::string state_dir_;
  // Shared with the disk collector's statvfs calls, which may outlive it.
  std::shared_ptr<HostApi> host_;
  DiskCollector disks_;
  CpuFreqReader freqs_;
  std::vector<DxgiAdapter> gpus_;  // found once, when the agent starts
  SensorSource sensors_;
  // Zero until `system_info` sets it.
  int package_count_ = 0;
  ExeCache exes_;
};

}  // namespace

// The returned collectors hold a reference to `clock`, which must outlive them.
std::unique_ptr<Collectors> make_system_collectors(Roots roots, std::unique_ptr<HostApi> host,
                                                   std::string state_dir, AgentClock& clock) {
  return std::make_unique<SystemCollectors>(std::move(roots), std::move(host), std::move(state_dir), clock);
}

}  // namespace orvel::agent
