// The once mode's measurement: two detailed passes half a second apart, so
// that the loads and rates of the second cover that half second.
#pragma once

#include <string>

#include "agent/sampling/sampler.h"

namespace orvel::agent {

inline constexpr int kOncePauseMs = 500;

// The second pass's report text.
std::string once_report(MetricsSampler& sampler);

}  // namespace orvel::agent
