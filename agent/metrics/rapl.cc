/*
 * Turns RAPL package energy counters into watts. read rediscovers the package zones on its first
 * call, every 60 s, or when the clock goes back. discover carries each known zone's last reading
 * across by energy path. A second good reading within 10 s then gives energy over elapsed time
 * through rapl_energy_delta_uj.
 */
#include "agent/metrics/rapl.h"

#include "agent/metrics/sysfs_path.h"
#include "agent/metrics/sys_text.h"
#include "platform/small_file.h"

namespace orvel::agent {

double rapl_energy_delta_uj(uint64_t before_uj, uint64_t after_uj, uint64_t max_range_uj) {
  if (after_uj >= before_uj) return static_cast<double>(after_uj - before_uj);
  // With no range a drop cannot be a wrap, and an earlier reading above the range cannot come from
  // this counter.
  if (max_range_uj == 0 || before_uj > max_range_uj) return -1;
  // Wrap example: range 1000, before 900, after 100 give 100 + 100 = 200.
  return static_cast<double>(max_range_uj - before_uj) + static_cast<double>(after_uj);
}

RaplPower::RaplPower(Roots roots) : roots_(std::move(roots)) {}

void RaplPower::discover() {
  std::vector<Zone> zones;
  for (const std::string& entry : list_folder(roots_.path("/sys/class/powercap"))) {
    // Sub-zones ("intel-rapl:0:1") and the MMIO copy of the package zone
    // ("intel-rapl-mmio:0") are not packages of their own.
    if (!number_in_name(entry, "intel-rapl:", "")) continue;
    // The powercap entry is a link; its target folder holds name, energy_uj and
    // max_energy_range_uj.
    std::string dir = follow_link(roots_, "/sys/class/powercap/" + entry);
    std::optional<int> package = number_in_name(read_sys_text(roots_.path(dir + "/name")), "package-", "");
    if (!package) continue;  // "psys" and other platform domains
    Zone z;
    z.energy_path = dir + "/energy_uj";
    z.package = *package;
    // An unreadable range becomes 0, which rapl_energy_delta_uj treats as a counter that never
    // wraps.
    z.max_range_uj = static_cast<uint64_t>(read_sys_i64(roots_.path(dir + "/max_energy_range_uj")).value_or(0));
    // Keep the last reading of a zone that was already known.
    for (const Zone& old : zones_) {
      if (old.energy_path == z.energy_path) {
        z.have_last = old.have_last;
        z.last_uj = old.last_uj;
        z.last_s = old.last_s;
      }
    }
    zones.push_back(std::move(z));
  }
  zones_ = std::move(zones);
}

std::vector<SensorRow> RaplPower::read(double now_s) {
  if (!discovered_ || now_s - discovered_at_s_ >= kRediscover_s || now_s < discovered_at_s_) {
    discover();
    discovered_ = true;
    discovered_at_s_ = now_s;
  }
  std::vector<SensorRow> out;
  for (Zone& z : zones_) {
    std::optional<int64_t> energy = read_sys_i64(roots_.path(z.energy_path));
    if (!energy || *energy < 0) {
      // A failed read drops the last reading, so the next good one only starts a new pair.
      z.have_last = false;
      continue;
    }
    uint64_t now_uj = static_cast<uint64_t>(*energy);
    double dt = now_s - z.last_s;
    if (z.have_last && dt > 0 && dt <= kMaxGap_s) {
      double delta = rapl_energy_delta_uj(z.last_uj, now_uj, z.max_range_uj);
      if (delta >= 0) {
        SensorRow r;
        r.hw_type = "Cpu";
        r.hw_index = z.package;
        r.hw_name = "RAPL";
        r.sensor_type = "Power";
        r.sensor_name = "Package";
        // Microjoules to joules over seconds: 50,000,000 uJ in 2 s give 25 W.
        r.value = delta / 1e6 / dt;
        out.push_back(std::move(r));
      }
    }
    // The reading is stored even when it gave no row, so a long gap or a bad delta costs only one
    // sample.
    z.have_last = true;
    z.last_uj = now_uj;
    z.last_s = now_s;
  }
  return out;
}

}  // namespace orvel::agent
