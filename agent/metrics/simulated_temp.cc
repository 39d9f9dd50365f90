#include "agent/metrics/simulated_temp.h"

#include "agent/metrics/agent_files.h"
#include "common/num_parse.h"
#include "common/text.h"

namespace orvel::agent {

std::optional<double> read_simulated_cpu_temp(const std::string& state_dir) {
  if (state_dir.empty()) return std::nullopt;
  std::string text;
  read_agent_file(state_file_path(state_dir, kSimulatedCpuTempFile), kMaxSimulatedTempBytes, &text);
  if (trim(text).empty()) return std::nullopt;
  return parse_double(text.c_str());
}

}  // namespace orvel::agent
