// CPU time of one sampling pass of orveld on this machine: a build_report
// loop of light passes, then of detailed passes, with the live collectors
// and NVML. Prints ms of CPU per pass and µs per process for the detailed
// ones (the detailed pass's extra cost over the light one, divided by the
// number of processes), then of passes once a second as the agent runs them.
// Usage: agent_pass_bench [passes] [paced passes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "agent/metrics/processes.h"
#include "agent/sampling/sampler.h"
#include "agent/sampling/system_collectors.h"
#include "platform/host_facts.h"

int main(int argc, char** argv) {
  using namespace orvel;
  using namespace orvel::agent;
  const int passes = argc > 1 ? std::atoi(argv[1]) : 2000;
  MetricsSampler sampler(SamplerSettings{}, make_system_collectors(Roots{}, make_system_host_api()),
                         make_nvml_gpu_source());
  sampler.build_report(true);  // warm-up: first reads, allocations
  double ms[2] = {0, 0};
  for (bool detailed : {false, true}) {
    double start = self_cpu_seconds();
    for (int i = 0; i < passes; ++i) sampler.build_report(detailed);
    ms[detailed] = (self_cpu_seconds() - start) * 1000 / passes;
    std::printf("%-8s pass: %.3f ms CPU (%d passes, report %zu bytes)\n", detailed ? "detailed" : "light",
                ms[detailed], passes, sampler.report_json().size());
  }
  auto host = make_system_host_api();
  size_t processes = collect_processes(Roots{}, *host).size();
  std::printf("processes: %zu, detailed pass %.2f us per process over the light one\n", processes,
              processes ? (ms[1] - ms[0]) * 1000 / static_cast<double>(processes) : 0.0);
  // At the agent's own pace the caches are cold at every pass, which costs
  // more than the tight loop shows.
  const int paced = argc > 2 ? std::atoi(argv[2]) : 10;
  for (bool detailed : {false, true}) {
    double cpu = 0;
    for (int i = 0; i < paced; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      double start = self_cpu_seconds();
      sampler.build_report(detailed);
      cpu += self_cpu_seconds() - start;
    }
    if (paced > 0)
      std::printf("%-8s pass once a second: %.3f ms CPU (%d passes)\n", detailed ? "detailed" : "light",
                  cpu * 1000 / paced, paced);
  }
  std::printf("resident memory: %.1f MiB\n", static_cast<double>(self_rss_bytes()) / (1 << 20));
  return 0;
}
