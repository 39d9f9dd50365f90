// orveld's entry point: --version prints the banner; --once prints one
// metrics report with the built-in settings (--name before it applies).
#include <cstdio>
#include <string>
#include <vector>

#include "agent/agent_version.h"
#include "agent/metrics/once.h"
#include "agent/metrics/system_collectors.h"

int main(int argc, char** argv) {
  using namespace orvel::agent;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--version") {
      std::printf("%s\n%s\n", kAgentProductLine, kAgentBetaNotice);
      return 0;
    }
  }
  SamplerSettings settings;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--name" && i + 1 < args.size()) {
      settings.name = args[++i];
    } else if (args[i] == "--once") {
      MetricsSampler sampler(settings, make_system_collectors(Roots{}, make_system_host_api()),
                             make_nvml_gpu_source());
      std::string report = once_report(sampler);
      std::fwrite(report.data(), 1, report.size(), stdout);
      std::fputc('\n', stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  std::fprintf(stderr, "usage: orveld --once | --version\n");
  return 2;
}
