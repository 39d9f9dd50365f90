/*
 * Tests the battery rules of battery_from_supplies on hand-built PowerSupply records, then
 * collect_battery on small fixture trees and captured machine trees. The helpers build minimal
 * records that each case adjusts: a system battery named BAT0 and a mains supply named AC. A case
 * expects either no entry or exactly one combined entry with a given percent and status.
 */
#include "agent/metrics/battery.h"

#include <gtest/gtest.h>

#include "tests/agent/fixture_tree.h"

namespace orvel::agent {
namespace {

// Only status and capacity are set; every other field stays at its default.
PowerSupply battery(std::string status, std::optional<uint64_t> capacity) {
  PowerSupply s;
  s.name = "BAT0";
  s.type = "Battery";
  s.status = std::move(status);
  s.capacity = capacity;
  return s;
}

// The type defaults to "Mains"; passing "USB" checks that a USB-C charger is treated the same way.
PowerSupply mains(uint64_t online, const char* type = "Mains") {
  PowerSupply s;
  s.name = "AC";
  s.type = type;
  s.online = online;
  return s;
}

TEST(BatteryRules, StatusAndCharge) {
  PowerSupply mouse = battery("Discharging", 10);
  mouse.name = "hidpp_battery_0";
  // Scope "Device" marks a peripheral's battery, which the cases expect to be left out.
  mouse.scope = "Device";
  PowerSupply empty_slot = battery("Unknown", 0);
  // present = 0 marks an empty slot, which must produce no entry.
  empty_slot.present = 0;
  PowerSupply gauge = battery("Discharging", std::nullopt);
  // With no capacity the percent comes from energy: 31920000 / 56000000 = 0.57, so 57.
  gauge.energy_now = 31920000;
  gauge.energy_full = 56000000;
  PowerSupply over_full = battery("Full", std::nullopt);
  // 5100000 / 5000000 would be 102 %; the case expects it capped at 100.
  over_full.charge_now = 5100000;
  over_full.charge_full = 5000000;

  struct Case {
    const char* what;
    std::vector<PowerSupply> supplies;
    // A negative pct means the case expects an empty list, and status is not checked.
    double pct;  // < 0: no entry
    const char* status;
  } cases[] = {
      {"57 % on mains, not charging", {mains(1), battery("Not charging", 57)}, 57, kBatteryOnMains},
      {"charging wins over the mains state", {mains(0), battery("Charging", 57)}, 57, kBatteryCharging},
      {"on battery", {mains(0), battery("Discharging", 80)}, 80, kBatteryDischarging},
      {"a USB-C charger counts as mains", {mains(1, "USB"), battery("Not charging", 90)}, 90, kBatteryOnMains},
      {"a desktop with a wireless mouse", {mains(1), mouse}, -1, ""},
      {"the mouse is not the system battery", {mouse, battery("Discharging", 70)}, 70, kBatteryDischarging},
      {"an empty battery slot", {empty_slot}, -1, ""},
      {"no capacity file: energy figures", {gauge}, 57, kBatteryDischarging},
      {"a gauge above full reads 100", {over_full}, 100, kBatteryDischarging},
      {"an impossible capacity", {battery("Discharging", 255)}, -1, ""},
      {"no figures at all", {battery("Discharging", std::nullopt)}, -1, ""},
      {"no supplies", {}, -1, ""},
  };
  for (const Case& c : cases) {
    std::vector<BatteryInfo> list = battery_from_supplies(c.supplies);
    if (c.pct < 0) {
      EXPECT_TRUE(list.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(list[0].pct, c.pct) << c.what;
    EXPECT_EQ(list[0].status, c.status) << c.what;
    // No case supplies the figures for health or power, so both must come back NaN.
    EXPECT_TRUE(std::isnan(list[0].health));
    EXPECT_TRUE(std::isnan(list[0].power_w));
  }
}

// The combined charge is total energy over total full energy, (20000000 + 12000000) / (20000000 +
// 60000000) = 40 %, not the average of 100 and 20, which would be 60.
TEST(BatteryRules, TwoBatteriesGiveTheirCombinedCharge) {
  PowerSupply a = battery("Discharging", 100), b = battery("Discharging", 20);
  b.name = "BAT1";
  a.energy_now = 20000000, a.energy_full = 20000000;
  b.energy_now = 12000000, b.energy_full = 60000000;
  auto list = battery_from_supplies({a, b});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_DOUBLE_EQ(list[0].pct, 40.0);
  // Without matching figures the first battery speaks for both.
  b.energy_now.reset();
  // With one energy figure missing the sums cannot be formed, so BAT0's capacity of 100 is
  // reported.
  EXPECT_DOUBLE_EQ(battery_from_supplies({a, b})[0].pct, 100.0);
}

// The class entries are links into /sys/devices, so the collector must follow them to reach the
// files; the keyboard battery has scope Device, leaving BAT0 as the only entry.
TEST(CollectBattery, ReadsSupplyFoldersThroughTheirLinks) {
  FixtureTree tree({
      file("/sys/devices/pnp/BAT0/type", "Battery\n"),
      file("/sys/devices/pnp/BAT0/status", "Charging\n"),
      file("/sys/devices/pnp/BAT0/capacity", "42\n"),
      link("/sys/class/power_supply/BAT0", "../../devices/pnp/BAT0"),
      file("/sys/devices/usb/kbd/type", "Battery\n"),
      file("/sys/devices/usb/kbd/scope", "Device\n"),
      file("/sys/devices/usb/kbd/capacity", "5\n"),
      link("/sys/class/power_supply/hid-kbd-battery", "../../devices/usb/kbd"),
  });
  auto list = collect_battery(tree.roots());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].pct, 42);
  EXPECT_EQ(list[0].status, kBatteryCharging);
  // An empty tree has no power_supply folder at all and must give an empty list.
  EXPECT_TRUE(collect_battery(FixtureTree().roots()).empty());
}

TEST(CollectBattery, MachineTrees) {
  EXPECT_TRUE(collect_battery(machine_roots("desktop")).empty());  // only a mouse's battery
  EXPECT_TRUE(collect_battery(machine_roots("vm")).empty());
  std::vector<BatteryInfo> battery = collect_battery(machine_roots("laptop"));
  ASSERT_EQ(battery.size(), 1u);
  EXPECT_EQ(battery[0].pct, 57);
  EXPECT_EQ(battery[0].status, kBatteryOnMains);
}

}  // namespace
}  // namespace orvel::agent
