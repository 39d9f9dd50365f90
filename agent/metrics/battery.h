// The system battery's charge and the power source, from
// /sys/class/power_supply. Batteries of a mouse, keyboard or game pad
// (scope "Device") are not the system's and are never reported.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// The status texts of the report.
inline constexpr const char* kBatteryCharging = "se încarcă";
inline constexpr const char* kBatteryOnMains = "în priză";
inline constexpr const char* kBatteryDischarging = "pe baterie";

struct BatteryInfo {
  double pct = 0;      // remaining charge, 0 to 100
  std::string status;  // kBatteryCharging, kBatteryOnMains or kBatteryDischarging
  double health = NAN;   // not measured
  double power_w = NAN;  // not measured
};

// One power_supply folder as read; a missing file leaves its member empty.
struct PowerSupply {
  std::string name;    // "BAT0", "AC", "hidpp_battery_0"
  std::string type;    // "Battery", "Mains", "USB" ...
  std::string scope;   // "System", "Device" or ""
  std::string status;  // "Charging", "Discharging", "Not charging", "Full" ...
  std::optional<uint64_t> online, present, capacity;
  std::optional<uint64_t> energy_now, energy_full, charge_now, charge_full;
};

// At most one entry, for all system batteries together (a laptop with two
// batteries shows their combined charge when both give energy or charge
// figures, else the first battery's). Empty when there is no system battery
// or its charge is unknown or above 100 %. Charging wins over everything;
// else a Mains or USB supply that is online means on mains.
std::vector<BatteryInfo> battery_from_supplies(const std::vector<PowerSupply>& supplies);

// The supplies in folder-name order.
std::vector<PowerSupply> read_power_supplies(const Roots& roots);

std::vector<BatteryInfo> collect_battery(const Roots& roots);

}  // namespace orvel::agent
