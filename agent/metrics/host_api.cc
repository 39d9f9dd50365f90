/*
 * Binds HostApi to the live platform layer. Each override forwards straight to the matching
 * platform function and keeps no state of its own. make_system_host_api returns a new instance
 * owned by the caller.
 */
#include "agent/metrics/host_api.h"

#include "platform/host_name.h"

namespace orvel::agent {
namespace {

class SystemHostApi final : public HostApi {
 public:
  // The orvel:: qualifier is needed because these member names hide the free functions of the same
  // name.
  std::string host_name() override { return orvel::host_name(); }
  KernelIdentity kernel() override { return kernel_identity(); }
  long clock_ticks_per_second() override { return orvel::clock_ticks_per_second(); }
  long page_size_bytes() override { return orvel::page_size_bytes(); }
  FsSpace fs_space(const std::string& mount_point) override { return orvel::fs_space(mount_point); }
  std::vector<Ipv4Address> ipv4_addresses() override { return orvel::ipv4_addresses(); }
  double self_cpu_seconds() override { return orvel::self_cpu_seconds(); }
  uint64_t self_rss_bytes() override { return orvel::self_rss_bytes(); }
};

}  // namespace

std::unique_ptr<HostApi> make_system_host_api() { return std::make_unique<SystemHostApi>(); }

}  // namespace orvel::agent
