#include "agent/metrics/system_collectors.h"

namespace orvel::agent {
namespace {

// Readings whose collectors are not in this build yet stay empty or NaN,
// as an unreadable source would.
class SystemCollectors final : public Collectors {
 public:
  SystemCollectors(Roots roots, std::unique_ptr<HostApi> host) : roots_(std::move(roots)), host_(std::move(host)) {}

  MachineFacts system_info() override {
    MachineFacts f;
    f.host = host_->host_name();
    KernelIdentity k = host_->kernel();
    f.kernel = k.sysname.empty() ? "" : k.sysname + " " + k.release;
    return f;
  }
  double uptime_seconds() override { return NAN; }
  std::vector<CpuTimes> cpu_times() override { return {}; }
  std::vector<double> cpu_freqs_mhz(const std::vector<int>& cpus) override {
    return std::vector<double>(cpus.size(), NAN);
  }
  std::vector<TempReading> temps() override { return {}; }
  CpuPower cpu_package_power() override { return {}; }
  std::vector<FanReading> fans() override { return {}; }
  std::string temps_note() override { return ""; }
  std::vector<OtherGpu> other_gpus() override { return {}; }
  MemInfo memory() override { return {}; }
  double own_cpu_seconds() override { return host_->self_cpu_seconds(); }
  uint64_t own_rss_bytes() override { return host_->self_rss_bytes(); }
  std::vector<DiskStat> disks() override { return {}; }
  std::vector<NetIf> network() override { return {}; }
  std::vector<BatteryInfo> battery() override { return {}; }
  std::vector<ProcInfo> processes() override { return {}; }

 private:
  Roots roots_;
  std::unique_ptr<HostApi> host_;
};

}  // namespace

std::unique_ptr<Collectors> make_system_collectors(Roots roots, std::unique_ptr<HostApi> host) {
  return std::make_unique<SystemCollectors>(std::move(roots), std::move(host));
}

}  // namespace orvel::agent
