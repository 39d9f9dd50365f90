/*
 * Lists the thermal zones under /sys/class/thermal as temperature readings, following each entry's
 * link to reach its temp and type files.
 */
#include "agent/metrics/thermal_zones.h"

#include "agent/metrics/sysfs_path.h"
#include "agent/metrics/sys_text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

constexpr double kMinZone_c = -20;
constexpr double kMaxZone_c = 130;

}  // namespace

std::vector<TempReading> read_thermal_zones(const Roots& roots) {
  std::vector<TempReading> out;
  for (const std::string& entry : list_folder(roots.path("/sys/class/thermal"))) {
    if (entry.rfind("thermal_zone", 0) != 0) continue;
    std::string dir = follow_link(roots, "/sys/class/thermal/" + entry);
    std::optional<int64_t> milli = read_sys_i64(roots.path(dir + "/temp"));
    if (!milli) continue;
    double t = static_cast<double>(*milli) / 1000.0;
    // Both bounds are exclusive: 45000 millidegrees gives 45.0 C and is kept, while 130000 gives
    // exactly 130.0 and is dropped.
    if (!(t > kMinZone_c && t < kMaxZone_c)) continue;
    out.push_back({"Placă (ACPI)", read_sys_text(roots.path(dir + "/type")), t, 0, -1});
  }
  return out;
}

}  // namespace orvel::agent
