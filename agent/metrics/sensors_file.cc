#include "agent/metrics/sensors_file.h"

#include <cmath>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

constexpr std::string_view kHeaderTag = "#orvel-sensors";

std::vector<std::string> split_tabs(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.emplace_back(line.substr(start));
      return fields;
    }
    fields.emplace_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

std::vector<SensorRow> parse_sensors_tsv(std::string_view text, int64_t now_unix) {
  std::vector<SensorRow> rows;
  bool fresh = false;
  for (const std::string& line : split_lines(text)) {
    std::vector<std::string> f = split_tabs(line);
    if (f.size() == 3) {
      if (f[0] == kHeaderTag) {
        // In double: the header time may be any 64-bit value, and a
        // difference of two of those can overflow.
        double age_s = static_cast<double>(parse_ll(f[2].c_str())) - static_cast<double>(now_unix);
        fresh = std::fabs(age_s) < kSensorFileMaxAge_s;
      }
    } else if (f.size() >= 6 && fresh) {
      SensorRow r;
      r.hw_type = f[0];
      r.hw_index = parse_int(f[1].c_str());
      r.hw_name = f[2];
      r.sensor_type = f[3];
      r.sensor_name = f[4];
      r.value = parse_double(f[5].c_str());
      // "inf" and "nan" read as numbers: a reading that is none is unknown.
      if (!std::isfinite(r.value)) r.value = NAN;
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

std::vector<SensorRow> read_sensors_file(const Roots& roots, int64_t now_unix) {
  std::string text;
  if (!read_small_file(roots.path("/var/lib/Orvel/sensors.tsv"), &text, kMaxSensorFileBytes)) return {};
  return parse_sensors_tsv(text, now_unix);
}

}  // namespace orvel::agent
