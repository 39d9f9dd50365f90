// Locking and resetting a GPU's graphics clock through NVML, for the
// tester's fixed-clock steps. Only orvel-gpu links this unit; the agent
// reads telemetry through NvmlLib alone.
//
// Threads: fixed once bind() returns; the calls may run on any thread beside
// NvmlLib's sampling.
#pragma once

#include <cstdint>

#include "common/nvml/nvml_abi.h"
#include "common/nvml/nvml_lib.h"

namespace orvel {

class NvmlClocks {
 public:
  // Looks up the two clock entry points in `nvml`'s library. `nvml` must have
  // been initialised and must outlive this object. Without a library or an
  // entry point the calls below answer -1.
  void bind(const NvmlLib& nvml);

  // Locks the graphics clock of device `index` of the NvmlLib listing to
  // [min_mhz, max_mhz] / removes the lock. The library's result code (0 =
  // success), or -1 without any call when the index is outside the listing
  // or the entry point is missing.
  int32_t set_locked_clocks(int index, unsigned min_mhz, unsigned max_mhz) const;
  int32_t reset_locked_clocks(int index) const;

 private:
  const NvmlLib* nvml_ = nullptr;
  nvml::SetLockedClocksFn set_ = nullptr;
  nvml::ResetLockedClocksFn reset_ = nullptr;
};

}  // namespace orvel
