/*
 * CpuFreqReader reads scaling_cur_freq in kHz for each CPU, converts it to MHz and remembers CPUs
 * whose file could not be read. When any CPU lacks a value, it parses /proc/cpuinfo once and fills
 * the gaps. collect_cpu_freqs builds a fresh reader, so nothing carries over between its calls.
 */
#include "agent/metrics/cpu_freq.h"

#include <cmath>
#include <string>

#include "agent/metrics/cpuinfo.h"
#include "agent/metrics/sys_text.h"
#include "platform/small_file.h"

namespace orvel::agent {

CpuFreqReader::CpuFreqReader(Roots roots) : roots_(std::move(roots)) {}

std::vector<double> CpuFreqReader::read(const std::vector<int>& cpus) {
  std::vector<double> mhz(cpus.size(), NAN);
  bool missing = false;
  for (size_t i = 0; i < cpus.size(); ++i) {
    if (without_cpufreq_.count(cpus[i])) {
      missing = true;
      continue;
    }
    auto khz = read_sys_u64(roots_.path("/sys/devices/system/cpu/cpu") + std::to_string(cpus[i]) +
                            "/cpufreq/scaling_cur_freq");
    if (khz && *khz > 0) {
      // For example, 2400000 kHz gives 2400 MHz.
      mhz[i] = static_cast<double>(*khz) / 1000.0;
    } else {
      missing = true;
      // A driver that is there but reads 0 for now may answer later.
      if (!khz) without_cpufreq_.insert(cpus[i]);
    }
  }
  if (!missing) return mhz;
  CpuInfo info = parse_cpuinfo(read_small_text(roots_.path("/proc/cpuinfo"), kMaxCpuinfoBytes));
  for (size_t i = 0; i < cpus.size(); ++i) {
    if (!std::isnan(mhz[i])) continue;
    // A zero or negative cpuinfo value leaves NaN; if a processor appears twice, the last positive
    // entry wins.
    for (const auto& [processor, value] : info.mhz)
      if (processor == cpus[i] && value > 0) mhz[i] = value;
  }
  return mhz;
}

std::vector<double> collect_cpu_freqs(const Roots& roots, const std::vector<int>& cpus) {
  return CpuFreqReader(roots).read(cpus);
}

}  // namespace orvel::agent
