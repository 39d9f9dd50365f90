// Texts the monitor thread builds from one NVML sample.
#pragma once

#include <string>
#include <vector>

#include "common/nvml/nvml_lib.h"

namespace orvel::tester {

// The /api/live body: one object per device in NVML order (nvml, name, bus,
// temp, clk, mem_clk, power, limit, util, fan, vram_used_mb, throttle,
// pstate); "[]" without devices.
std::string live_body(const std::vector<GpuTelemetry>& samples);

// The "sensor" event of the run GPU's reading.
std::string sensor_event(const GpuTelemetry& g);

}  // namespace orvel::tester
