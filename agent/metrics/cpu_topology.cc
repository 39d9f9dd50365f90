/*
 * Reads each listed CPU's package number and core sibling set from sysfs, then groups them into
 * packages with distinct core counts. read_cpu_topology yields one entry per listed CPU or nothing
 * at all. build_cpu_layout turns those entries, or the online CPU list when there are none, into
 * packages whose core counts add up to cores_phys.
 */
#include "agent/metrics/cpu_topology.h"

#include <map>
#include <set>

#include "agent/metrics/cpu_list.h"
#include "agent/metrics/sys_text.h"

namespace orvel::agent {

CpuLayout build_cpu_layout(const std::vector<CpuTopologyEntry>& entries, const std::vector<int>& online_cpus,
                           const std::string& model) {
  CpuLayout layout;
  // With no topology, all online CPUs go into one package with 0 cores, so cores_phys stays 0.
  if (entries.empty()) {
    layout.packages.push_back({0, model, online_cpus, 0});
    return layout;
  }
  struct Package {
    std::set<int> cpus;
    // Whole sibling sets are the keys, so CPUs 0 and 4 that both list {0,4} count as one core.
    std::set<std::vector<int>> cores;
  };
  std::map<long long, Package> by_number;  // ordered by the kernel's package number
  for (const CpuTopologyEntry& e : entries) {
    Package& p = by_number[e.package_id];
    p.cpus.insert(e.cpu);
    p.cores.insert(e.core_cpus);
  }
  for (const auto& [number, p] : by_number) {
    CpuPackage out;
    // The id is the list position, not the kernel number: kernel packages -1 and 0 become ids 0
    // and 1.
    out.id = static_cast<int>(layout.packages.size());
    out.model = model;
    out.cpus.assign(p.cpus.begin(), p.cpus.end());
    out.cores = static_cast<int>(p.cores.size());
    layout.cores_phys += out.cores;
    layout.packages.push_back(std::move(out));
  }
  return layout;
}

std::vector<CpuTopologyEntry> read_cpu_topology(const Roots& roots, const std::vector<int>& cpus) {
  std::vector<CpuTopologyEntry> entries;
  for (int cpu : cpus) {
    std::string dir = roots.path("/sys/devices/system/cpu/cpu") + std::to_string(cpu) + "/topology/";
    auto package = parse_i64(read_sys_text(dir + "physical_package_id"));
    std::vector<int> core = parse_cpu_list(read_sys_text(dir + "core_cpus_list"));
    // Use the older sibling file only when the newer one is missing or unparsable.
    if (core.empty()) core = parse_cpu_list(read_sys_text(dir + "thread_siblings_list"));
    if (!package || core.empty()) return {};
    entries.push_back({cpu, static_cast<long long>(*package), std::move(core)});
  }
  return entries;
}

}  // namespace orvel::agent
