// The static machine facts that every report repeats, gathered once when
// the sampler starts: edition, kernel, computer name, processor name,
// packages, cores, threads and caches, maker, model, board and firmware.
// Nothing refreshes them afterwards (a renamed host shows after a restart).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "agent/metrics/cpu_topology.h"
#include "agent/metrics/host_api.h"
#include "agent/metrics/roots.h"

namespace orvel::agent {

// Texts are "" and counts 0 when the machine does not tell; the clocks are
// NaN. Sources in brackets.
struct MachineFacts {
  std::string os;         // edition [os-release PRETTY_NAME]: "Debian GNU/Linux 12 (bookworm)"
  std::string kernel;     // [uname] sysname + " " + release: "Linux 6.1.0-18-amd64"
  std::string host;       // [gethostname], as returned (short or full)
  std::string cpu_model;  // [cpuinfo "model name"]; "2 × <name>" with two packages (U+00D7)
  std::string vendor;     // [DMI] system maker
  std::string model;      // [DMI] system product
  std::string board;      // [DMI] board_text rule
  std::string bios;       // [DMI] firmware version
  std::string bios_date;  // [DMI] firmware date
  std::string cache;      // "L1d 384 KB · L2 16 MB · L3 300 MB"
  int threads = 0;        // online logical CPUs
  int cores_phys = 0;     // physical cores; 0 when the topology cannot be read
  double fmin_hw = NAN;   // never measured
  double fmax_hw = NAN;   // MHz [cpufreq cpuinfo_max_freq of the first CPU]; NaN without cpufreq
  std::vector<CpuPackage> packages;  // never empty: one package with every CPU when the topology is unknown
};

// Reads everything above under `roots`; the host name and kernel come from
// `host`. Never fails: an unreadable source leaves its fields empty.
MachineFacts collect_system_info(const Roots& roots, HostApi& host);

}  // namespace orvel::agent
