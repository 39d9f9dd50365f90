/*
 * Loads the management library at run time, looks up its entry points and lists the devices,
 * caching each handle, name, VBIOS text and bus text in parallel vectors indexed by listing
 * position. sample() then reads live values for each cached handle through whichever entry points
 * were found, leaving a field at its default when its entry point is missing or the call fails.
 * init() must run before sample() and the other accessors, which read only what init() stored. The
 * destructor shuts the library down and unloads it only when init() got as far as keeping the
 * library.
 */
#include "common/nvml/nvml_lib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace orvel {

namespace {

constexpr const char* kLibraryName = "libnvidia-ml.so.1";
// Capacity of the array that read_processes hands to each process call.
constexpr unsigned kMaxProcesses = 64;

// A slot left null is treated by init() as an entry point the library lacks, and every later use
// checks for null first.
template <typename Fn>
void bind(DynLibHandle lib, Fn& slot, const char* name) {
  slot = dynlib_function<Fn>(lib, name);
}

// A text buffer as the library left it. The last byte is forced to NUL
// because a library that fills the whole buffer leaves no terminator.
std::string buffer_text(char (&buf)[nvml::kTextBufferSize]) {
  buf[nvml::kTextBufferSize - 1] = '\0';
  return std::string(buf);
}

// Only bus and device go into the text, and the function is always 0: bus 0x65, device 0 gives
// "65:00.0".
std::string format_bus(unsigned bus, unsigned device) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x:%02x.0", bus, device);
  return text;
}

}  // namespace

NvmlLib::~NvmlLib() {
  // lib_ is kept only after nvmlInit succeeded, so shutdown is called only for a library that was
  // initialised.
  if (lib_ == nullptr) return;
  if (fn_.shutdown != nullptr) fn_.shutdown();
  dynlib_close(lib_);
}

bool NvmlLib::init() {
  // A repeated call answers the earlier result. A failed first call leaves lib_ null, so a later
  // call tries again.
  if (lib_ != nullptr) return ok_;
  DynLibHandle lib = dynlib_open(kLibraryName);
  if (lib == nullptr) return false;

  // Entry points are bound into a local set and copied into fn_ only after every lookup is done.
  EntryPoints fn;
  bind(lib, fn.init, "nvmlInit_v2");
  bind(lib, fn.shutdown, "nvmlShutdown");
  bind(lib, fn.get_count, "nvmlDeviceGetCount_v2");
  bind(lib, fn.get_handle_by_index, "nvmlDeviceGetHandleByIndex_v2");
  // These four are required. The short-circuit calls init() only when all four were found; any
  // failure unloads the library and leaves lib_ null.
  if (fn.init == nullptr || fn.shutdown == nullptr || fn.get_count == nullptr ||
      fn.get_handle_by_index == nullptr || fn.init() != nvml::kSuccess) {
    dynlib_close(lib);
    return false;
  }
  // Kept from here on, so the destructor shuts the library down even when no device gets listed.
  lib_ = lib;

  bind(lib, fn.get_name, "nvmlDeviceGetName");
  bind(lib, fn.get_temperature, "nvmlDeviceGetTemperature");
  bind(lib, fn.get_utilization_rates, "nvmlDeviceGetUtilizationRates");
  bind(lib, fn.get_memory_info, "nvmlDeviceGetMemoryInfo");
  bind(lib, fn.get_power_usage, "nvmlDeviceGetPowerUsage");
  bind(lib, fn.get_enforced_power_limit, "nvmlDeviceGetEnforcedPowerLimit");
  bind(lib, fn.get_fan_speed, "nvmlDeviceGetFanSpeed");
  bind(lib, fn.get_clock_info, "nvmlDeviceGetClockInfo");
  bind(lib, fn.get_max_clock_info, "nvmlDeviceGetMaxClockInfo");
  bind(lib, fn.get_curr_pcie_link_generation, "nvmlDeviceGetCurrPcieLinkGeneration");
  bind(lib, fn.get_curr_pcie_link_width, "nvmlDeviceGetCurrPcieLinkWidth");
  bind(lib, fn.get_max_pcie_link_generation, "nvmlDeviceGetMaxPcieLinkGeneration");
  bind(lib, fn.get_max_pcie_link_width, "nvmlDeviceGetMaxPcieLinkWidth");
  bind(lib, fn.get_clock_event_reasons, "nvmlDeviceGetCurrentClocksEventReasons");
  // Drivers before the rename export the same call under its older name.
  if (fn.get_clock_event_reasons == nullptr) {
    bind(lib, fn.get_clock_event_reasons, "nvmlDeviceGetCurrentClocksThrottleReasons");
  }
  bind(lib, fn.get_encoder_utilization, "nvmlDeviceGetEncoderUtilization");
  bind(lib, fn.get_decoder_utilization, "nvmlDeviceGetDecoderUtilization");
  bind(lib, fn.get_performance_state, "nvmlDeviceGetPerformanceState");
  bind(lib, fn.get_power_limit_constraints, "nvmlDeviceGetPowerManagementLimitConstraints");
  bind(lib, fn.get_power_default_limit, "nvmlDeviceGetPowerManagementDefaultLimit");
  bind(lib, fn.get_vbios_version, "nvmlDeviceGetVbiosVersion");
  bind(lib, fn.get_driver_version, "nvmlSystemGetDriverVersion");
  bind(lib, fn.get_compute_processes, "nvmlDeviceGetComputeRunningProcesses_v3");
  bind(lib, fn.get_graphics_processes, "nvmlDeviceGetGraphicsRunningProcesses_v3");
  // Needed only while listing, so it is not kept in fn_.
  nvml::GetPciInfoFn get_pci_info = nullptr;
  bind(lib, get_pci_info, "nvmlDeviceGetPciInfo_v3");
  fn_ = fn;

  if (fn.get_driver_version != nullptr) {
    char buf[nvml::kTextBufferSize] = {};
    if (fn.get_driver_version(buf, sizeof buf) == nvml::kSuccess) {
      driver_version_ = buffer_text(buf);
    }
  }

  unsigned count = 0;
  // A failed count is treated as no devices, which leaves ok_ false.
  if (fn.get_count(&count) != nvml::kSuccess) count = 0;
  for (unsigned i = 0; i < count; ++i) {
    nvml::Device device = nullptr;
    // A device without a handle is left out, so every later device moves up one position in the
    // listing.
    if (fn.get_handle_by_index(i, &device) != nvml::kSuccess) continue;

    char name[nvml::kTextBufferSize] = "NVIDIA GPU";
    // A failing call leaves the preset name.
    if (fn.get_name != nullptr) fn.get_name(device, name, sizeof name);

    std::string vbios;
    if (fn.get_vbios_version != nullptr) {
      char buf[nvml::kTextBufferSize] = {};
      if (fn.get_vbios_version(device, buf, sizeof buf) == nvml::kSuccess) {
        vbios = buffer_text(buf);
      }
    }

    std::string bus;
    if (get_pci_info != nullptr) {
      nvml::PciInfo pci{};
      if (get_pci_info(device, &pci) == nvml::kSuccess) bus = format_bus(pci.bus, pci.device);
    }

    // The four vectors grow together, so one index names the same device in each; sample() and
    // index_of_bus depend on this.
    handles_.push_back(device);
    names_.push_back(buffer_text(name));
    vbios_.push_back(std::move(vbios));
    buses_.push_back(std::move(bus));
  }
  ok_ = !handles_.empty();
  return ok_;
}

// The single v is reused: each successful call overwrites it before its value is stored, and a
// failed call leaves the field at its default.
std::vector<GpuTelemetry> NvmlLib::sample(bool full) const {
  std::vector<GpuTelemetry> out;
  out.reserve(handles_.size());
  const auto ok = [](nvml::Return r) { return r == nvml::kSuccess; };
  for (size_t i = 0; i < handles_.size(); ++i) {
    nvml::Device d = handles_[i];
    GpuTelemetry t;
    t.name = names_[i];
    unsigned v = 0;
    if (fn_.get_temperature && ok(fn_.get_temperature(d, nvml::kTemperatureGpu, &v))) t.temp_c = v;
    nvml::Utilization util{};
    if (fn_.get_utilization_rates && ok(fn_.get_utilization_rates(d, &util))) {
      t.util_gpu = util.gpu;
      t.util_mem = util.memory;
    }
    nvml::Memory mem{};
    if (fn_.get_memory_info && ok(fn_.get_memory_info(d, &mem))) {
      t.mem_used = mem.used;
      t.mem_total = mem.total;
    }
    // The library reports milliwatts; 215500 gives 215.5 W.
    if (fn_.get_power_usage && ok(fn_.get_power_usage(d, &v))) t.power_w = v / 1000.0;
    if (fn_.get_enforced_power_limit && ok(fn_.get_enforced_power_limit(d, &v))) t.limit_w = v / 1000.0;
    if (fn_.get_fan_speed && ok(fn_.get_fan_speed(d, &v))) t.fan_pct = v;
    if (fn_.get_clock_info && ok(fn_.get_clock_info(d, nvml::kClockGraphics, &v))) t.clock_gpu_mhz = v;
    if (fn_.get_clock_info && ok(fn_.get_clock_info(d, nvml::kClockMem, &v))) t.clock_mem_mhz = v;
    unsigned long long reasons = 0;
    if (fn_.get_clock_event_reasons && ok(fn_.get_clock_event_reasons(d, &reasons))) {
      t.clock_event_reasons = reasons;
      t.has_reasons = true;
    }
    int pstate = 0;
    // Values above 31, including kPstateUnknown (32), leave pstate at -1.
    if (fn_.get_performance_state && ok(fn_.get_performance_state(d, &pstate)) && pstate <= 31) {
      t.pstate = pstate;
    }
    t.vbios = vbios_[i];
    t.bus = buses_[i];
    if (full) {
      if (fn_.get_max_clock_info && ok(fn_.get_max_clock_info(d, nvml::kClockGraphics, &v))) t.max_clock_gpu = v;
      if (fn_.get_max_clock_info && ok(fn_.get_max_clock_info(d, nvml::kClockMem, &v))) t.max_clock_mem = v;
      // Reads one unsigned value into an int32 field, leaving the field at -1 when the entry point
      // is missing or the call fails.
      const auto read_int = [&](nvml::GetUintFn fn, int32_t& field) {
        unsigned value = 0;
        if (fn && ok(fn(d, &value))) field = static_cast<int32_t>(value);
      };
      read_int(fn_.get_curr_pcie_link_generation, t.pcie_gen_cur);
      read_int(fn_.get_curr_pcie_link_width, t.pcie_width_cur);
      read_int(fn_.get_max_pcie_link_generation, t.pcie_gen_max);
      read_int(fn_.get_max_pcie_link_width, t.pcie_width_max);
      unsigned period_us = 0;
      if (fn_.get_encoder_utilization && ok(fn_.get_encoder_utilization(d, &v, &period_us))) t.enc_util = v;
      if (fn_.get_decoder_utilization && ok(fn_.get_decoder_utilization(d, &v, &period_us))) t.dec_util = v;
      unsigned min_mw = 0, max_mw = 0;
      if (fn_.get_power_limit_constraints && ok(fn_.get_power_limit_constraints(d, &min_mw, &max_mw))) {
        // Only the upper constraint is kept; min_mw is read but not stored.
        t.power_max_w = max_mw / 1000.0;
      }
      if (fn_.get_power_default_limit && ok(fn_.get_power_default_limit(d, &v))) t.power_default_w = v / 1000.0;
      // Compute and graphics processes go into one list; read_processes merges entries by pid, so
      // a process listed by both appears once.
      read_processes(fn_.get_compute_processes, d, t.processes);
      read_processes(fn_.get_graphics_processes, d, t.processes);
    }
    out.push_back(std::move(t));
  }
  return out;
}

void NvmlLib::read_processes(nvml::GetProcessesFn fn, nvml::Device device,
                             std::vector<GpuProcess>& out) const {
  if (fn == nullptr) return;
  nvml::ProcessInfo infos[kMaxProcesses] = {};
  // Passed in as the array's capacity; on success the library writes back how many entries it
  // filled.
  unsigned count = kMaxProcesses;
  // A failure (typically more processes than the array holds) adds nothing.
  if (fn(device, &count, infos) != nvml::kSuccess) return;
  // Bounds the loop to the array even if the count written back is larger.
  count = std::min(count, kMaxProcesses);
  for (unsigned k = 0; k < count; ++k) {
    const uint64_t used = infos[k].used_gpu_memory;
    // A figure above kMaxValidProcessMemory is the library's "not available" and is recorded as 0.
    const bool known = used <= nvml::kMaxValidProcessMemory;
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const GpuProcess& p) { return p.pid == infos[k].pid; });
    if (it == out.end()) {
      out.push_back({infos[k].pid, known ? used : 0});
    } else if (known) {
      // A pid already in the list keeps the larger known figure. For example, 512 MiB from the
      // compute list stays when the graphics list reports "not available" for the same pid.
      it->mem = std::max(it->mem, used);
    }
  }
}

int NvmlLib::index_of_bus(std::string_view bus) const {
  // Devices without PCI information hold an empty bus text, so an empty query must not match them.
  if (bus.empty()) return -1;
  for (size_t i = 0; i < buses_.size(); ++i) {
    if (buses_[i] == bus) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace orvel
