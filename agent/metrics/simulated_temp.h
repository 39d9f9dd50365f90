// A processor temperature a tester puts in the state folder (the file
// simulate_cpu_temp) to try the alerts and the guard without heating the
// machine: while the file holds a value, every package reports it. The file
// is read with the other state files (read_simulated_cpu_temp in
// agent/sampling/agent_files.h); this is the reading of its text.
#pragma once

#include <optional>
#include <string>

namespace orvel::agent {

// The file's text read as atof does (text that is not a number gives 0);
// none when it holds only blanks.
std::optional<double> parse_simulated_cpu_temp(const std::string& text);

}  // namespace orvel::agent
