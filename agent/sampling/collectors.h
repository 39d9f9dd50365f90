// Everything a sampling pass reads from the machine, behind one interface:
// the real implementation calls the collectors on the live system (or on a
// fixture tree), tests script the values pass by pass. A collector never
// fails a pass: what it cannot read comes back empty or NaN.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/metrics/loadavg.h"
#include "agent/sampling/collector_values.h"
#include "common/nvml/nvml_lib.h"

namespace orvel::agent {

// The processor package power and where it came from ("" when unknown).
struct CpuPower {
  double watts = NAN;
  std::string source;
};

class Collectors {
 public:
  virtual ~Collectors() = default;
  // Once, when the sampler is made.
  virtual MachineFacts system_info() = 0;
  virtual double uptime_seconds() = 0;
  virtual LoadAverages load_averages() = 0;
  virtual std::vector<CpuTimes> cpu_times() = 0;
  // One value per CPU number in `cpus`, in that order; NaN when unknown.
  virtual std::vector<double> cpu_freqs_mhz(const std::vector<int>& cpus) = 0;
  virtual std::vector<TempReading> temps() = 0;
  virtual CpuPower cpu_package_power() = 0;
  virtual std::vector<FanReading> fans() = 0;
  virtual std::string temps_note() = 0;
  virtual std::vector<OtherGpu> other_gpus() = 0;
  virtual MemInfo memory() = 0;
  virtual double own_cpu_seconds() = 0;
  virtual uint64_t own_rss_bytes() = 0;
  virtual std::vector<DiskStat> disks() = 0;
  // The mount points the last disks() call found mounted, with or without a
  // readable size; none when this source cannot tell (then a file system
  // missing from disks() is not taken as unmounted).
  virtual std::optional<std::vector<std::string>> mount_points() { return std::nullopt; }
  virtual std::vector<NetIf> network() = 0;
  virtual std::vector<BatteryInfo> battery() = 0;
  // Detailed passes only: the costliest reading. cpu holds CPU seconds.
  virtual std::vector<ProcInfo> processes() = 0;
};

// NVIDIA GPUs. The real source is the NVML binding (without clock control).
class GpuSource {
 public:
  virtual ~GpuSource() = default;
  virtual bool ready() const = 0;
  // A full sample adds the extended fields (maximum clocks, codecs, limits,
  // PCIe link).
  virtual std::vector<GpuTelemetry> sample(bool full) = 0;
  virtual std::string driver_version() const = 0;
};

// Loads and initialises NVML; a machine without it gives a source that is
// not ready.
std::unique_ptr<GpuSource> make_nvml_gpu_source();

}  // namespace orvel::agent
