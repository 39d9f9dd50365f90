// A processor temperature a tester puts in the state folder (the file
// simulate_cpu_temp) to try the alerts and the guard without heating the
// machine: while the file holds a value, every package reports it. The file
// is read as the other state files are (read_agent_file, agent/core/agent_files.h).
#pragma once

#include <optional>
#include <string>

namespace orvel::agent {

// The file's text read as atof does (text that is not a number gives 0);
// none when it holds only blanks.
std::optional<double> parse_simulated_cpu_temp(const std::string& text);

// The processor temperature in <state_dir>/simulate_cpu_temp; none when
// `state_dir` is "", the file is missing or unusable, or it holds only blanks.
std::optional<double> read_simulated_cpu_temp(const std::string& state_dir);

}  // namespace orvel::agent
