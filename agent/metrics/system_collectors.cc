/*
 * Builds the Collectors used on the live system. Each override forwards to a free collector
 * function with the shared roots and host interface. Readings with no collector here return empty
 * lists, empty text or default values. A SystemCollectors owns its HostApi and an ExeCache, so the
 * cache lives as long as the object.
 */
#include "agent/metrics/system_collectors.h"

#include "agent/metrics/cpu_freq.h"
#include "agent/metrics/uptime.h"

namespace orvel::agent {
namespace {

// Readings whose collectors are not in this build yet stay empty or NaN,
// as an unreadable source would.
class SystemCollectors final : public Collectors {
 public:
  // Takes ownership of host, which must not be null, because several methods dereference it.
  SystemCollectors(Roots roots, std::unique_ptr<HostApi> host) : roots_(std::move(roots)), host_(std::move(host)) {}

  MachineFacts system_info() override { return collect_system_info(roots_, *host_); }
  double uptime_seconds() override { return orvel::agent::uptime_seconds(roots_); }
  std::vector<CpuTimes> cpu_times() override { return collect_cpu_times(roots_); }
  std::vector<double> cpu_freqs_mhz(const std::vector<int>& cpus) override {
    return collect_cpu_freqs(roots_, cpus);
  }
  std::vector<TempReading> temps() override { return {}; }
  CpuPower cpu_package_power() override { return {}; }
  std::vector<FanReading> fans() override { return {}; }
  std::string temps_note() override { return ""; }
  std::vector<OtherGpu> other_gpus() override { return {}; }
  MemInfo memory() override { return collect_memory(roots_); }
  double own_cpu_seconds() override { return orvel::agent::own_cpu_seconds(*host_); }
  uint64_t own_rss_bytes() override { return orvel::agent::own_rss_bytes(*host_); }
  std::vector<DiskStat> disks() override { return {}; }
  std::vector<NetIf> network() override { return {}; }
  std::vector<BatteryInfo> battery() override { return collect_battery(roots_); }
  // Passing exes_ by address lets collect_processes keep what it learned about executables from
  // one call to the next.
  std::vector<ProcInfo> processes() override { return collect_processes(roots_, *host_, &exes_); }

 private:
  Roots roots_;
  std::unique_ptr<HostApi> host_;
  ExeCache exes_;
};

}  // namespace

std::unique_ptr<Collectors> make_system_collectors(Roots roots, std::unique_ptr<HostApi> host) {
  return std::make_unique<SystemCollectors>(std::move(roots), std::move(host));
}

}  // namespace orvel::agent
