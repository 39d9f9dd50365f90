// The simulated driver's configuration: "key=value;key=value" from the
// environment variable ORVEL_SIM_CUDA (see sim_driver.cc for the keys).
// A key may be given per device as "dev1.key=value".
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace simcuda {

struct DeviceConfig {
  std::string name = "Sim GPU";
  int cc_major = 8, cc_minor = 6;
  std::vector<int> sm_ids;  // one per SM, gaps allowed
  int clock_khz = 1800000;
  int mem_clock_khz = 7000000;
  int bus_width = 256;
  int l2_bytes = 4 << 20;
  int pci_bus = 0x2b;
  int pci_dev = 0;
  std::uint64_t mem_total_bytes = 2048ull << 20;
  std::uint64_t mem_free_bytes = 1536ull << 20;
  int max_ptx = 84;  // 8.4 as major * 10 + minor
  int occupancy = 2;
  std::map<std::string, int> occupancy_by_kernel;  // occ.<kernel>=N
  std::set<int> failing_attributes;                // attr_fail=13,36
  bool exec_ptx = false;  // exec=ptx: kernels run on the PTX interpreter; exec=emu (default): CPU emulations
};

enum class FaultKind { None, Corrupt, Crash, Hang, Abort };
enum class FaultWhen { Always, Isolated, After };

struct FailRule {
  int code = 0;
  std::uint64_t call = 0;  // 0: every call; n: only the n-th call
};

struct Config {
  int device_count = 1;
  int driver_version = 12040;
  std::vector<DeviceConfig> devices;
  std::map<std::string, FailRule> fail;   // fail=cuInit:100,cuMemAlloc_v2#3:2
  std::set<std::string> hidden_kernels;   // hide=og_tensor
  std::set<std::string> rejected_targets; // ptx_reject=sm_70
  std::uint64_t alloc_fail_above_bytes = 0;  // alloc_fail_above_mb; 0: off
  std::int64_t alloc_fail_after = -1;        // allocations after the N-th fail
  int launch_delay_ms = 0;
  std::uint32_t iters_cap = 0;  // 0: no cap
  bool unterminated = false;
  int fault_sm = -1;
  FaultKind fault = FaultKind::None;
  FaultWhen fault_when = FaultWhen::Always;
  std::uint64_t fault_after = 0;
  std::set<std::string> fault_kernels;
  std::string pcie;  // "", "skip4k" or "flip"
  std::map<std::string, std::string> raw;  // every key as given

  // A raw value for device `dev`: "dev<N>.key" first, then "key"; "" if unset.
  std::string value(int dev, const std::string& key) const;
};

// Parses the text; unknown keys are kept in `raw` for the emulations.
// Returns false with a message on a malformed value.
bool parse_config(const std::string& text, Config& config, std::string& error);

}  // namespace simcuda
