// The /api/history answer: one array per history field, oldest first.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "agent/sampling/history_sample.h"

namespace orvel::agent {

// {"t":[...],"cpu":[...],...,"net_tx":[...]} over the newest `last` samples
// (0, or `last` at least the size: all of them). Each value is rounded to a
// tenth, halves away from zero; an unknown one is null.
std::string history_json(const std::deque<HistorySample>& history, uint32_t last);

}  // namespace orvel::agent
