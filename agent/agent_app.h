// orveld's life from the command line to the exit code: configuration, the
// listening socket, the sampler and peer threads, the accept loop and the
// stop on SIGINT or SIGTERM.
#pragma once

#include <string>
#include <vector>

namespace orvel::agent {

// `args` without the program name. Returns the exit code: 0 after
// --version, --once and a stop by signal; 1 when the listening socket
// cannot be opened (the bind name does not resolve, the port is busy or out
// of range).
int run_agent(const std::vector<std::string>& args);

}  // namespace orvel::agent
