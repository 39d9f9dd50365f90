/*
 * Within 0.5 s of the last read, with the clock not gone back, the cached rows return. Otherwise
 * the sensor file is tried, and only when it gives no rows are hwmon readings used, with RAPL
 * power appended.
 */
#include "agent/metrics/sensors.h"

namespace orvel::agent {

SensorSource::SensorSource(Roots roots, std::vector<DxgiAdapter> gpus)
    : roots_(roots), hwmon_(roots, std::move(gpus)), rapl_(roots) {}

std::vector<SensorRow> SensorSource::rows(double now_s, int64_t now_unix) {
  if (have_reading_ && now_s >= read_at_s_ && now_s - read_at_s_ < kShareReading_s) return cache_;
  have_reading_ = true;
  read_at_s_ = now_s;
  cache_ = read_sensors_file(roots_, now_unix);
  from_file_ = !cache_.empty();
  if (!from_file_) {
    cache_ = hwmon_.read(now_s);
    std::vector<SensorRow> power = rapl_.read(now_s);
    cache_.insert(cache_.end(), power.begin(), power.end());
  }
  return cache_;
}

}  // namespace orvel::agent
