/*
 * Serialises the history deque as one JSON object with one array per kSeries entry, in table
 * order. Each array covers the same index range, so position i in every array belongs to the same
 * sample.
 */
#include "agent/sampling/history_json.h"

#include <cmath>

#include "common/json/json_writer.h"

namespace orvel::agent {
namespace {

struct Series {
  const char* key;
  // A member pointer lets the one loop below read any of the eleven fields.
  double HistorySample::*field;
};

constexpr Series kSeries[] = {
    {"t", &HistorySample::t},           {"cpu", &HistorySample::cpu},       {"cpu_temp", &HistorySample::cpu_temp},
    {"gpu", &HistorySample::gpu},       {"gpu_temp", &HistorySample::gpu_temp}, {"ram", &HistorySample::ram},
    {"cpu_w", &HistorySample::cpu_w},   {"gpu_w", &HistorySample::gpu_w},   {"wall_w", &HistorySample::wall_w},
    {"net_rx", &HistorySample::net_rx}, {"net_tx", &HistorySample::net_tx},
};

}  // namespace

std::string history_json(const std::deque<HistorySample>& history, uint32_t last) {
  // With 100 samples and last 10, first is 90; last 0, or 100 or more, starts at 0.
  size_t first = (last != 0 && last < history.size()) ? history.size() - last : 0;
  std::string out;
  // Eleven arrays of up to 3600 short numbers.
  out.reserve(64 + (history.size() - first) * 11 * 8);
  out += '{';
  for (size_t s = 0; s < std::size(kSeries); ++s) {
    if (s) out += ',';
    out += '"';
    out += kSeries[s].key;
    out += "\":[";
    // Values are multiplied by 10, rounded and divided by 10, so 12.34 becomes 12.3 and 12.35
    // becomes 12.4.
    for (size_t i = first; i < history.size(); ++i) {
      if (i != first) out += ',';
      // std::round takes halves away from zero; the writer prints -0 as 0.
      append_json_double(out, std::round(history[i].*kSeries[s].field * 10) / 10);
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace orvel::agent
