#include "agent/metrics/simulated_temp.h"

#include "common/num_parse.h"
#include "common/text.h"

namespace orvel::agent {

std::optional<double> parse_simulated_cpu_temp(const std::string& text) {
  if (trim(text).empty()) return std::nullopt;
  return parse_double(text.c_str());
}

}  // namespace orvel::agent
