// CPU time of one sampling pass of orveld on this machine: a build_report
// loop of light passes, then of detailed passes, with the live collectors
// and NVML. Prints ms of CPU per pass and µs per process for the detailed
// ones. Usage: agent_pass_bench [passes]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/metrics/sampler.h"
#include "agent/metrics/system_collectors.h"
#include "platform/host_facts.h"

int main(int argc, char** argv) {
  using namespace orvel::agent;
  const int passes = argc > 1 ? std::atoi(argv[1]) : 2000;
  MetricsSampler sampler(SamplerSettings{}, make_system_collectors(Roots{}, make_system_host_api()),
                         make_nvml_gpu_source());
  sampler.build_report(true);  // warm-up: first reads, allocations
  for (bool detailed : {false, true}) {
    double start = self_cpu_seconds();
    for (int i = 0; i < passes; ++i) sampler.build_report(detailed);
    double ms = (self_cpu_seconds() - start) * 1000 / passes;
    std::printf("%-8s pass: %.3f ms CPU (%d passes, report %zu bytes)\n", detailed ? "detailed" : "light", ms,
                passes, sampler.report_json().size());
  }
  std::printf("resident memory: %.1f MiB\n", static_cast<double>(self_rss_bytes()) / (1 << 20));
  return 0;
}
