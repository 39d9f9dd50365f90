// The agent's own sensor layer in place of the sensor service: hwmon chips
// give the same rows the sensor file would (sensors_file.h).
//
//   coretemp            "Cpu", one chip per package: "Package id N", "Core k"
//   k10temp, zenpower   "Cpu", packages in the order of the chips' PCI
//                       addresses: Tctl, Tdie, Tccd*; Tctl is left out when
//                       Tdie exists (Tctl may carry a fan-control offset)
//   SuperIO and EC      "SuperIO": board temperatures and fans
//   (nct*, it87, f71*, w83*, asus*, dell_smm, thinkpad)
//   amdgpu, radeon      "GpuAmd"; i915, xe "GpuIntel"; nouveau "GpuNouveau";
//                       hw_name = the card's name
//   nvme, drivetemp, acpitz and the rest: no rows (disks and thermal zones
//   are listed by their own collectors)
//
// Temperatures carry the chip's tempN_crit when it lies within 50..150 C.
// hwmonN numbers follow module load order and change across boots, so a chip
// is known by its name and device; chips and files are found again every
// 60 s (modules load late). Embedded-controller chips answer slowly and are
// read at most every 5 s. One thread uses a HwmonSensors.
#pragma once

#include <string>
#include <vector>

#include "agent/metrics/other_gpus.h"
#include "agent/metrics/roots.h"
#include "agent/metrics/sensors_file.h"

namespace orvel::agent {

class HwmonSensors {
 public:
  static constexpr double kRediscover_s = 60;
  static constexpr double kSlowChipInterval_s = 5;

  // `gpus` names the graphics cards whose hwmon chips are found.
  HwmonSensors(Roots roots, std::vector<DxgiAdapter> gpus);

  // The rows of this moment; `now_s` is steady-clock seconds.
  std::vector<SensorRow> read(double now_s);

 private:
  struct Channel {
    std::string input;  // live path of tempN_input or fanN_input
    std::string label;
    double crit = 0;
  };
  struct Chip {
    std::string hw_type;
    std::string hw_name;
    int hw_index = 0;
    bool slow = false;
    std::vector<Channel> temps;
    std::vector<Channel> fans;
    double read_at_s = 0;
    std::vector<SensorRow> rows;  // the last reading, reused by a slow chip
  };

  void discover();
  void read_chip(Chip& chip);

  Roots roots_;
  std::vector<DxgiAdapter> gpus_;
  std::vector<Chip> chips_;
  bool discovered_ = false;
  double discovered_at_s_ = 0;
};

}  // namespace orvel::agent
