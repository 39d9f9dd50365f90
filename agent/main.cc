// orveld, the monitoring agent.
#include <string>
#include <vector>

#include "agent/agent_app.h"

int main(int argc, char** argv) {
  return orvel::agent::run_agent(std::vector<std::string>(argv + 1, argv + argc));
}
