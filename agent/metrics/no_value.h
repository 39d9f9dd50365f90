// The agent's "unknown" for a double: NaN, written as null in the report.
#pragma once

#include <limits>

namespace orvel::agent {

inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

}  // namespace orvel::agent
