// NVIDIA GPU telemetry through the NVIDIA Management Library, loaded at run
// time as "libnvidia-ml.so.1"; nothing of it is linked. A machine without the
// library (or without a usable GPU) has an NvmlLib whose ok() is false and
// whose samples are empty.
//
// Reading only: locking GPU clocks is the tester's alone and lives in
// NvmlClocks (nvml_clocks.h), a unit that only orvel-gpu links.
//
// Threads: no lock of its own. Every field is fixed once init() returns and
// the library itself is thread-safe, so sample() and the clock operations may
// run on different threads; init() and destruction must not overlap any other
// call.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/nvml/nvml_abi.h"
#include "platform/dynlib.h"

namespace orvel {

struct GpuProcess {
  uint32_t pid = 0;
  uint64_t mem = 0;  // used GPU memory in bytes; 0 when the library does not know it
};

// One reading of one GPU. A value the library did not deliver keeps its
// default: -1 for the doubles and signed fields, 0 for memory figures and
// reasons, empty texts and list. Fields marked "full" are read only by a full
// sample.
struct GpuTelemetry {
  std::string name;
  double util_gpu = -1;       // percent
  double util_mem = -1;       // percent
  double temp_c = -1;
  double power_w = -1;
  double limit_w = -1;        // enforced power limit
  double fan_pct = -1;
  double clock_gpu_mhz = -1;
  double clock_mem_mhz = -1;
  uint64_t mem_used = 0;      // bytes
  uint64_t mem_total = 0;     // bytes
  double max_clock_gpu = -1;  // MHz, full
  double max_clock_mem = -1;  // MHz, full
  double enc_util = -1;       // percent, full
  double dec_util = -1;       // percent, full
  double power_max_w = -1;    // largest allowed power limit, full
  double power_default_w = -1;  // full
  int32_t pcie_gen_cur = -1;    // full
  int32_t pcie_width_cur = -1;  // full
  int32_t pcie_gen_max = -1;    // full
  int32_t pcie_width_max = -1;  // full
  int32_t pstate = -1;          // 0..31
  uint64_t clock_event_reasons = 0;  // throttle reason bits
  bool has_reasons = false;
  std::string vbios;
  std::string bus;  // "%02x:%02x.0" of PCI bus and device; empty when unknown
  std::vector<GpuProcess> processes;  // compute and graphics, full
};

// A telemetry double as a figure: a value not delivered (below 0) is NaN.
inline double telemetry_or_nan(double v) { return v < 0 ? NAN : v; }

class NvmlLib {
 public:
  NvmlLib() = default;
  ~NvmlLib();  // shuts the library down and unloads it
  NvmlLib(const NvmlLib&) = delete;
  NvmlLib& operator=(const NvmlLib&) = delete;

  // Loads and initialises the library and lists its devices. True when at
  // least one device handle was obtained. Call once.
  bool init();

  // One record per listed device, in listing order; empty without devices.
  // A full sample adds the fields marked "full".
  std::vector<GpuTelemetry> sample(bool full) const;

  // Device positions below are indexes into the listing (which skips devices
  // whose handle could not be obtained), not the library's own ordinals.

  // Position of the first device whose bus text equals bus; -1 when none
  // does. An empty text never matches.
  int index_of_bus(std::string_view bus) const;

  bool ok() const { return ok_; }
  int device_count() const { return static_cast<int>(handles_.size()); }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<std::string>& vbios() const { return vbios_; }
  const std::vector<std::string>& buses() const { return buses_; }
  const std::string& driver_version() const { return driver_version_; }

  // For a unit that binds further entry points of the same library: the
  // loaded library (null when none) and the listed device handles.
  DynLibHandle library() const { return lib_; }
  const std::vector<nvml::Device>& devices() const { return handles_; }

 private:
  struct EntryPoints {
    nvml::InitFn init = nullptr;
    nvml::ShutdownFn shutdown = nullptr;
    nvml::GetCountFn get_count = nullptr;
    nvml::GetHandleByIndexFn get_handle_by_index = nullptr;
    nvml::GetTextFn get_name = nullptr;
    nvml::GetTemperatureFn get_temperature = nullptr;
    nvml::GetUtilizationFn get_utilization_rates = nullptr;
    nvml::GetMemoryFn get_memory_info = nullptr;
    nvml::GetUintFn get_power_usage = nullptr;
    nvml::GetUintFn get_enforced_power_limit = nullptr;
    nvml::GetUintFn get_fan_speed = nullptr;
    nvml::GetClockFn get_clock_info = nullptr;
    nvml::GetClockFn get_max_clock_info = nullptr;
    nvml::GetUintFn get_curr_pcie_link_generation = nullptr;
    nvml::GetUintFn get_curr_pcie_link_width = nullptr;
    nvml::GetUintFn get_max_pcie_link_generation = nullptr;
    nvml::GetUintFn get_max_pcie_link_width = nullptr;
    nvml::GetReasonsFn get_clock_event_reasons = nullptr;
    nvml::GetCodecUtilFn get_encoder_utilization = nullptr;
    nvml::GetCodecUtilFn get_decoder_utilization = nullptr;
    nvml::GetPstateFn get_performance_state = nullptr;
    nvml::GetLimitConstraintsFn get_power_limit_constraints = nullptr;
    nvml::GetUintFn get_power_default_limit = nullptr;
    nvml::GetTextFn get_vbios_version = nullptr;
    nvml::SystemGetTextFn get_driver_version = nullptr;
    nvml::GetProcessesFn get_compute_processes = nullptr;
    nvml::GetProcessesFn get_graphics_processes = nullptr;
  };

  void read_processes(nvml::GetProcessesFn fn, nvml::Device device,
                      std::vector<GpuProcess>& out) const;

  bool ok_ = false;
  DynLibHandle lib_ = nullptr;
  std::vector<nvml::Device> handles_;
  std::vector<std::string> names_;
  std::vector<std::string> vbios_;
  std::vector<std::string> buses_;
  std::string driver_version_;
  EntryPoints fn_;
};

}  // namespace orvel
