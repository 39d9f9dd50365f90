/*
 * Reads each power_supply folder into a PowerSupply, then reduces the list to at most one
 * BatteryInfo. System batteries are picked out, and their charge is taken combined or from the
 * first one. The status comes from the batteries' own status and from any online mains or USB
 * supply. read_power_supplies fills the battery members only for type "Battery".
 */
#include "agent/metrics/battery.h"

#include <algorithm>
#include <cmath>

#include "agent/metrics/sys_text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

bool is_system_battery(const PowerSupply& s) {
  // A missing present file counts as present; only an explicit 0 drops the battery.
  return s.type == "Battery" && s.scope != "Device" && s.present.value_or(1) != 0;
}

// A ratio of two counters in percent; missing without both or a zero full.
std::optional<double> ratio_pct(std::optional<uint64_t> now, std::optional<uint64_t> full) {
  // For example, now 52000000 and full 50000000 give 104, which is clamped to 100.
  if (!now || !full || *full == 0) return std::nullopt;
  // Gauges often report a little above full when charged.
  return std::min(100.0, static_cast<double>(*now) * 100.0 / static_cast<double>(*full));
}

std::optional<double> own_pct(const PowerSupply& s) {
  if (s.capacity) {
    // A capacity above 100 is taken as unknown rather than clamped, and it does not fall through
    // to the energy or charge counters.
    if (*s.capacity > 100) return std::nullopt;
    return static_cast<double>(*s.capacity);
  }
  if (auto p = ratio_pct(s.energy_now, s.energy_full)) return p;
  return ratio_pct(s.charge_now, s.charge_full);
}

// The combined charge of several batteries, when each gives the same kind of
// figures.
std::optional<double> combined_pct(const std::vector<const PowerSupply*>& batteries) {
  // Energy figures are tried before charge figures. Both sums always come from the same member
  // pair, so the two kinds are never mixed. For example, 30 of 50 plus 10 of 50 gives 40 of 100,
  // which is 40 %.
  for (auto figures : {std::pair{&PowerSupply::energy_now, &PowerSupply::energy_full},
                       std::pair{&PowerSupply::charge_now, &PowerSupply::charge_full}}) {
    uint64_t now = 0, full = 0;
    bool all = true;
    for (const PowerSupply* b : batteries) {
      const auto& n = b->*figures.first;
      const auto& f = b->*figures.second;
      if (!n || !f) {
        all = false;
        break;
      }
      now += *n;
      full += *f;
    }
    // The first pair that every battery has wins; if any battery lacks a member of it, the next
    // pair is tried.
    if (all) return ratio_pct(now, full);
  }
  return std::nullopt;
}

}  // namespace

std::vector<BatteryInfo> battery_from_supplies(const std::vector<PowerSupply>& supplies) {
  std::vector<const PowerSupply*> batteries;
  for (const PowerSupply& s : supplies)
    if (is_system_battery(s)) batteries.push_back(&s);
  if (batteries.empty()) return {};
  // With one battery combined_pct is skipped. With several batteries and no common figures, the
  // first battery's own percentage is used, in folder order.
  std::optional<double> pct = batteries.size() > 1 ? combined_pct(batteries) : std::nullopt;
  if (!pct) pct = own_pct(*batteries.front());
  if (!pct) return {};

  BatteryInfo info;
  info.pct = *pct;
  bool charging = std::any_of(batteries.begin(), batteries.end(),
                              [](const PowerSupply* b) { return b->status == "Charging"; });
  bool on_mains = std::any_of(supplies.begin(), supplies.end(), [](const PowerSupply& s) {
    // compare(0, 3, "USB") matches "USB" and any type beginning with it. online must read exactly
    // 1.
    return (s.type == "Mains" || s.type.compare(0, 3, "USB") == 0) && s.online.value_or(0) == 1;
  });
  // Charging on any battery wins even when no supply is online.
  info.status = charging ? kBatteryCharging : on_mains ? kBatteryOnMains : kBatteryDischarging;
  return {info};
}

std::vector<PowerSupply> read_power_supplies(const Roots& roots) {
  const std::string base = roots.path("/sys/class/power_supply/");
  std::vector<PowerSupply> out;
  for (const std::string& name : list_folder(base)) {
    const std::string dir = base + name + "/";
    PowerSupply s;
    s.name = name;
    s.type = read_sys_text(dir + "type");
    s.scope = read_sys_text(dir + "scope");
    // online is read for every supply, because the mains test looks at all supplies, not only
    // batteries.
    s.online = read_sys_u64(dir + "online");
    if (s.type == "Battery") {
      s.status = read_sys_text(dir + "status");
      s.present = read_sys_u64(dir + "present");
      s.capacity = read_sys_u64(dir + "capacity");
      s.energy_now = read_sys_u64(dir + "energy_now");
      s.energy_full = read_sys_u64(dir + "energy_full");
      s.charge_now = read_sys_u64(dir + "charge_now");
      s.charge_full = read_sys_u64(dir + "charge_full");
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<BatteryInfo> collect_battery(const Roots& roots) { return battery_from_supplies(read_power_supplies(roots)); }

}  // namespace orvel::agent
