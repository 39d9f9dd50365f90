// A test-only orveld: the once mode with the collectors rooted on a fixture
// tree and a host API answering from the tree's host.tsv (fixed answers when
// the tree has none), so a tree gives the same report on every machine.
// NVIDIA GPUs come from whichever NVML the loader finds (the tests put the
// simulated one first). Usage: orveld_fixture_once <tree folder>
#include <cstdio>
#include <memory>
#include <string>

#include "agent/sampling/once.h"
#include "agent/sampling/system_collectors.h"
#include "tests/agent/host_tsv.h"

int main(int argc, char** argv) {
  using namespace orvel::agent;
  if (argc != 2) {
    std::fprintf(stderr, "usage: orveld_fixture_once <tree folder>\n");
    return 2;
  }
  const std::string tree = argv[1];
  auto host = std::make_unique<FakeHostApi>();
  load_host_tsv_file(tree + "/host.tsv", host.get());
  MetricsSampler sampler(SamplerSettings{}, make_system_collectors(Roots{tree}, std::move(host)),
                         make_nvml_gpu_source());
  std::string report = once_report(sampler);
  std::printf("%s\n", report.c_str());
  return 0;
}
