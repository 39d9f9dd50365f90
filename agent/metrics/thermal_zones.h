// ACPI and platform thermal zones (/sys/class/thermal/thermal_zoneN), the
// last part of the temperature list on every machine.
#pragma once

#include <vector>

#include "agent/metrics/roots.h"
#include "agent/metrics/sensor_readings.h"

namespace orvel::agent {

// One entry per zone whose temperature reads within -20..130 C (exclusive),
// group "Placă (ACPI)", labelled by the zone's type ("acpitz",
// "x86_pkg_temp"). A zone whose read fails (EIO, ENODATA) is left out.
std::vector<TempReading> read_thermal_zones(const Roots& roots);

}  // namespace orvel::agent
