/*
 * Gathers the one-off machine facts. The host name and kernel come from the HostApi, and
 * everything else comes from files under the roots. The online CPU list drives the topology, cache
 * and frequency reads, so it is settled first, falling back to the processor numbers in cpuinfo.
 */
#include "agent/metrics/system_info.h"

#include <algorithm>

#include "agent/metrics/cpu_cache.h"
#include "agent/metrics/cpu_list.h"
#include "agent/metrics/cpuinfo.h"
#include "agent/metrics/dmi.h"
#include "agent/metrics/os_release.h"
#include "agent/metrics/sys_text.h"
#include "platform/small_file.h"

namespace orvel::agent {

MachineFacts collect_system_info(const Roots& roots, HostApi& host) {
  MachineFacts f;
  f.host = host.host_name();
  KernelIdentity k = host.kernel();
  // Joins only the parts that are present: ("Linux", "6.1") gives "Linux 6.1", a missing sysname
  // gives just the release, and both missing give "".
  f.kernel = k.sysname.empty() ? k.release : k.release.empty() ? k.sysname : k.sysname + " " + k.release;
  f.os = read_os_edition(roots);

  CpuInfo cpuinfo = parse_cpuinfo(read_small_text(roots.path("/proc/cpuinfo"), kMaxCpuinfoBytes));
  std::vector<int> cpus = read_online_cpus(roots);
  if (cpus.empty()) {
    // cpuinfo lists the online processors too; keep them ascending.
    cpus = cpuinfo.processors;
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  }
  f.threads = static_cast<int>(cpus.size());

  CpuLayout layout = build_cpu_layout(read_cpu_topology(roots, cpus), cpus, cpuinfo.model_name);
  f.cores_phys = layout.cores_phys;
  f.packages = std::move(layout.packages);
  f.cpu_model = cpuinfo.model_name;
  // Two or more packages prefix the count, so two packages give "2 × <model>".
  if (f.packages.size() >= 2) f.cpu_model = std::to_string(f.packages.size()) + " \xC3\x97 " + f.cpu_model;

  f.cache = cache_summary(read_cpu_caches(roots, cpus));

  if (!cpus.empty()) {
    auto khz = read_sys_u64(roots.path("/sys/devices/system/cpu/cpu") + std::to_string(cpus.front()) +
                            "/cpufreq/cpuinfo_max_freq");
    // cpuinfo_max_freq is in kHz, so 3600000 becomes 3600.0 MHz; a missing or zero value leaves
    // fmax_hw NaN.
    if (khz && *khz > 0) f.fmax_hw = static_cast<double>(*khz) / 1000.0;
  }

  DmiFacts dmi = read_dmi(roots);
  f.vendor = std::move(dmi.vendor);
  f.model = std::move(dmi.model);
  f.board = std::move(dmi.board);
  f.bios = std::move(dmi.bios);
  f.bios_date = std::move(dmi.bios_date);
  return f;
}

}  // namespace orvel::agent
