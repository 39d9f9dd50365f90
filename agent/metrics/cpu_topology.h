// Processor packages and physical cores from the sysfs topology
// (/sys/devices/system/cpu/cpuN/topology/: physical_package_id and
// core_cpus_list, or thread_siblings_list on kernels before 5.x).
#pragma once

#include <string>
#include <vector>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// One processor package.
struct CpuPackage {
  int id = 0;             // 0, 1, ... in list order (not the kernel's package number)
  std::string model;      // the processor name, without a package-count prefix
  std::vector<int> cpus;  // the package's logical CPU numbers, ascending
  int cores = 0;          // physical cores of the package
};

// The topology of one logical CPU as read.
struct CpuTopologyEntry {
  int cpu = 0;
  long long package_id = 0;  // physical_package_id; -1 on some ARM kernels, kept as its own package
  std::vector<int> core_cpus;  // the CPUs sharing this CPU's physical core, itself included
};

struct CpuLayout {
  std::vector<CpuPackage> packages;
  int cores_phys = 0;  // 0 when the topology could not be read
};

// Packages ordered by kernel package number, each with its CPUs and its
// distinct cores (a core is a distinct sibling set). With no entries, one
// package holding `online_cpus` with 0 cores. Every package gets `model`.
CpuLayout build_cpu_layout(const std::vector<CpuTopologyEntry>& entries, const std::vector<int>& online_cpus,
                           const std::string& model);

// The topology of the given CPUs. Empty when any CPU's files cannot be read:
// a half-read topology would give wrong core counts, so the caller falls
// back to the single package instead.
std::vector<CpuTopologyEntry> read_cpu_topology(const Roots& roots, const std::vector<int>& cpus);

}  // namespace orvel::agent
