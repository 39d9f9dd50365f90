// The checked-in machine trees (tests/fixtures/<machine>/) with their host
// facts, and a bare tree, shared by the tests of the collectors that read
// them.
#pragma once

#include <string>
#include <vector>

#include "agent/metrics/proc_stat.h"
#include "agent/metrics/roots.h"
#include "tests/agent/fixture_tree.h"

namespace orvel::agent {

// A checked-in tree with its host facts.
struct Machine {
  explicit Machine(const std::string& name) : roots(machine_roots(name)) { load_host_tsv(name, &host); }
  Roots roots;
  FakeHostApi host;
};

inline std::vector<int> cpu_ids(const std::vector<CpuTimes>& times) {
  std::vector<int> ids;
  for (const CpuTimes& t : times) ids.push_back(t.cpu);
  return ids;
}

// Two CPUs and their model, and nothing more: no topology for CPU 1 (the
// whole topology counts as unknown), no caches, DMI, cpufreq, "cpu MHz",
// /proc/stat or uptime.
inline std::vector<FixtureEntry> bare_machine() {
  return {
      file("/sys/devices/system/cpu/online", "0-1\n"),
      file("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Example\n\nprocessor\t: 1\nmodel name\t: Example\n"),
      file("/sys/devices/system/cpu/cpu0/topology/physical_package_id", "0\n"),
  };
}

}  // namespace orvel::agent
