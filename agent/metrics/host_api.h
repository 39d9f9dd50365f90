// The calls of the collectors that are not file reads under Roots. The real
// implementation asks the platform layer; tests hand in a fake with fixed
// answers, so a fixture tree gives the same report on every machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host_facts.h"

namespace orvel::agent {

class HostApi {
 public:
  virtual ~HostApi() = default;
  virtual std::string host_name() = 0;
  virtual KernelIdentity kernel() = 0;
  virtual long clock_ticks_per_second() = 0;
  virtual long page_size_bytes() = 0;
  // May block on a dead network mount: the disk collector calls it off the
  // sampler's thread with a deadline.
  virtual FsSpace fs_space(const std::string& mount_point) = 0;
  virtual std::vector<Ipv4Address> ipv4_addresses() = 0;
  virtual double self_cpu_seconds() = 0;
  virtual uint64_t self_rss_bytes() = 0;
};

// The live system. Safe to call from any thread.
std::unique_ptr<HostApi> make_system_host_api();

}  // namespace orvel::agent
