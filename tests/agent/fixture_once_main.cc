// A test-only orveld: the once mode with the collectors rooted on a fixture
// tree and a host API with fixed answers, so a tree gives the same report on
// every machine. Usage: orveld_fixture_once <tree folder>
#include <cstdio>
#include <memory>
#include <string>

#include "agent/metrics/once.h"
#include "agent/metrics/system_collectors.h"
#include "tests/agent/fixture_tree.h"

int main(int argc, char** argv) {
  using namespace orvel::agent;
  if (argc != 2) {
    std::fprintf(stderr, "usage: orveld_fixture_once <tree folder>\n");
    return 2;
  }
  MetricsSampler sampler(SamplerSettings{}, make_system_collectors(Roots{argv[1]}, std::make_unique<FakeHostApi>()),
                         make_nvml_gpu_source());
  std::string report = once_report(sampler);
  std::printf("%s\n", report.c_str());
  return 0;
}
