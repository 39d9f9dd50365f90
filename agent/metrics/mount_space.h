// Space of mounted file systems with a deadline. statvfs can block for
// minutes (a dead server behind a mount, a hung USB bridge, a FUSE daemon
// that stopped answering); the sampler's pass must not wait for it.
//
// The calls run on a worker thread that the probe starts at its first query
// and keeps (starting a thread every second costs more than the calls), and
// each query waits at most the deadline. A call that misses it keeps running
// on its own: the probe lets that worker go (it ends when the call returns)
// and starts a new one at the next query. The mount point is "stuck" and
// skipped by later queries until that call returns, so at most one thread
// waits per hung mount, and no more than max_stuck_mounts at once (beyond
// that every mount is skipped until one returns).
//
// One thread calls query(). The destructor stops and joins the idle worker;
// calls still running then share ownership of the HostApi, so they never
// touch freed memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/metrics/host_api.h"

namespace orvel::agent {

class MountSpaceProbe {
 public:
  static constexpr size_t kMaxStuckMounts = 8;

  MountSpaceProbe(std::shared_ptr<HostApi> host, std::chrono::milliseconds deadline,
                  size_t max_stuck_mounts = kMaxStuckMounts);
  ~MountSpaceProbe();
  MountSpaceProbe(const MountSpaceProbe&) = delete;
  MountSpaceProbe& operator=(const MountSpaceProbe&) = delete;

  // One answer per mount point, in order; `ok` false when the call failed,
  // missed the deadline or was skipped as stuck.
  std::vector<FsSpace> query(const std::vector<std::string>& mount_points);

  // Calls that missed their deadline and have not returned yet.
  size_t stuck_count() const;

 private:
  struct Shared;
  struct Lane;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Lane> lane_;  // the current worker's; null before the first query and after a hang
  std::thread worker_;
  std::chrono::milliseconds deadline_;
  size_t max_stuck_mounts_;
};

}  // namespace orvel::agent
