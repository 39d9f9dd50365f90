/*
 * Reads a tester's simulated processor temperature from the state folder.
 */
#include "agent/metrics/simulated_temp.h"

#include "agent/core/agent_files.h"
#include "common/base/num_parse.h"
#include "common/base/text.h"

namespace orvel::agent {

std::optional<double> parse_simulated_cpu_temp(const std::string& text) {
  if (trim(text).empty()) return std::nullopt;
  return parse_double(text.c_str());
}

std::optional<double> read_simulated_cpu_temp(const std::string& state_dir) {
  if (state_dir.empty()) return std::nullopt;
  std::string text;
  // The read's result is not checked: text that stays empty or blank gives none.
  read_agent_file(state_file_path(state_dir, kSimulatedCpuTempFile), kMaxSimulatedTempBytes, &text);
  return parse_simulated_cpu_temp(text);
}

}  // namespace orvel::agent
