/*
 * Builds the CPU-core answer by grouping the online processors' topology entries by the lowest
 * sibling id.
 */
#include "agent/service/cpu_cores.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "agent/metrics/cpu_list.h"
#include "agent/metrics/cpu_topology.h"
#include "common/json/json_writer.h"
#include "common/platform_tag.h"

namespace orvel::agent {

std::string cpu_cores_json(const Roots& roots) {
  const std::vector<int> online = read_online_cpus(roots);
  // Lowest sibling -> the online processors of that core.
  std::map<int, std::vector<int>> cores;
  for (const CpuTopologyEntry& e : read_cpu_topology(roots, online))
    cores[*std::min_element(e.core_cpus.begin(), e.core_cpus.end())].push_back(e.cpu);

  JsonWriter w;
  w.begin_object();
  w.key("present").begin_array();
  for (int cpu : online) w.value(static_cast<long long>(cpu));
  w.end();
  // Always an empty array.
  w.key("offline").begin_array().end();
  w.key("core").begin_object();
  for (auto& [first, cpus] : cores) {
    std::sort(cpus.begin(), cpus.end());
    // After sorting, a core keyed 1 holding {5,1} writes "1":1 and then "5":1.
    for (int cpu : cpus) w.kv(std::to_string(cpu).c_str(), first);
  }
  w.end();
  w.kv("ctl", false).kv("os", kPlatformTag);
  w.end();
  return w.take();
}

}  // namespace orvel::agent
