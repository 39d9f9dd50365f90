// Simulated NVIDIA Management Library for tests on machines without a GPU.
// Built as libnvidia-ml.so.1 (one folder per variant) and put in front of the
// real one with LD_LIBRARY_PATH, or loaded by path before the code under test
// opens the soname.
//
// Configuration, read again on every call so that a test can change values
// while a program runs:
//   ORVEL_SIM_NVML        entries "key=value" separated by ';' or newlines
//   ORVEL_SIM_NVML_STATE  a file with more entries, applied after the variable
//   ORVEL_SIM_LOG         a file to which init, shutdown and the clock lock and
//                         reset calls are appended, one line each
// A key applies to every device, or with a "devN." prefix to device N only;
// later entries win. See README.md next to this file for the keys.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Gives the exported functions C linkage and default visibility, so their plain names can be found
// with dlsym or the dynamic linker even in a build that hides symbols by default.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Return = int;
// Only these four codes come from the simulator itself; a configured failure returns whatever
// integer its fail rule gives.
constexpr Return kSuccess = 0;
constexpr Return kUninitialized = 1;
constexpr Return kInvalidArgument = 2;
constexpr Return kInsufficientSize = 7;

// Bounds the device count, the handle array and the per-device temperature state; keys for dev64
// and above are dropped.
constexpr int kMaxDevices = 64;

struct Utilization {
  unsigned gpu, memory;
};
struct Memory {
  unsigned long long total, free, used;
};
struct PciInfo {
  char bus_id_legacy[16];
  unsigned domain, bus, device, pci_device_id, pci_subsystem_id;
  char bus_id[32];
};
struct ProcessInfo {
  unsigned pid;
  unsigned long long used_gpu_memory;
  unsigned gpu_instance_id, compute_instance_id;
};
// Pins the layouts the caller reads through its pointers, e.g. PciInfo is 16 + 5×4 + 32 = 68 bytes
// with no padding, and ProcessInfo is 4 + 4 padding + 8 + 4 + 4 = 24.
static_assert(sizeof(Utilization) == 8 && sizeof(Memory) == 24);
static_assert(sizeof(PciInfo) == 68 && sizeof(ProcessInfo) == 24);

// Parsed form of one "pid:mem" item from the compute or graphics keys.
struct Process {
  unsigned pid;
  unsigned long long mem;
};

// Defaults used when no key sets a field; a fresh set is built by every load_config.
struct Device {
  std::string name = "Sim GPU";
  unsigned temp_c = 45;
  std::vector<unsigned> temps;  // one reading per call, the last one sticks
  std::string temps_text;
  unsigned util_gpu = 0, util_mem = 0;
  // 8 GiB total and 512 MiB used.
  unsigned long long mem_total = 8ULL << 30, mem_used = 512ULL << 20;
  unsigned power_mw = 30000, limit_mw = 200000;
  unsigned fan_pct = 30;
  unsigned clock_gpu_mhz = 1500, clock_mem_mhz = 7000;
  unsigned max_clock_gpu = 2100, max_clock_mem = 7500;
  unsigned pcie_gen_cur = 4, pcie_width_cur = 16, pcie_gen_max = 4, pcie_width_max = 16;
  unsigned long long reasons = 0;
  unsigned enc_util = 0, dec_util = 0;
  int pstate = 8;
  unsigned power_min_mw = 100000, power_max_mw = 250000, power_default_mw = 200000;
  std::string vbios = "95.00.00.00.01";
  // load_config sets bus to 0x2b plus the device index before applying entries, so a pci_bus key
  // still overrides it.
  unsigned bus = 0, pci_device = 0;
  std::vector<Process> compute, graphics;
  bool overcount = false;  // report a process count beyond the caller's array
  // Call name to return code for this device only, consulted before the global rules in Config.
  std::map<std::string, int> fail;
};

// Rebuilt from the environment and state file on every call and discarded afterwards; only the
// globals below persist.
struct Config {
  std::string driver = "550.54.14";
  std::map<std::string, int> fail;  // calls that fail on every device
  std::vector<Device> devices;
};

// Every exported function takes this lock, which guards g_init_count and the temperature queue
// state.
std::mutex g_mutex;
// Counts nested inits; each shutdown undoes one, and calls other than init return kUninitialized
// while it is zero.
int g_init_count = 0;
// Per-device progress through the temperature queue, kept across calls.
[[maybe_unused]] std::string g_temp_queue[kMaxDevices];
// Index of the next reading to hand out from that device's temps list.
[[maybe_unused]] size_t g_temp_pos[kMaxDevices];
// Handles are addresses inside this array, stable across re-reads.
char g_handles[kMaxDevices];

// "na" yields all ones (0xFFFFFFFF after the unsigned casts in apply); non-numeric text yields 0,
// and base 0 accepts a 0x prefix.
unsigned long long to_ull(const std::string& v, int base = 10) {
  if (v == "na") return ~0ULL;
  return std::strtoull(v.c_str(), nullptr, base);
}

// Keeps empty pieces: "a;;b" gives "a", "", "b", and an empty text gives one empty string.
std::vector<std::string> split(const std::string& text, const char* seps) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of(seps, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

std::string strip(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// "100:4096+200:0" gives two processes; items without a colon are skipped and an empty value
// clears the list.
std::vector<Process> parse_processes(const std::string& v) {
  std::vector<Process> out;
  if (v.empty()) return out;
  for (const std::string& item : split(v, "+")) {
    size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    out.push_back({static_cast<unsigned>(to_ull(item.substr(0, colon))), to_ull(item.substr(colon + 1))});
  }
  return out;
}

// "name:code[,name:code...]" into a fail map.
void add_fail(std::map<std::string, int>& fail, const std::string& v) {
  for (const std::string& rule : split(v, ",")) {
    size_t colon = rule.find(':');
    if (colon == std::string::npos) continue;
    fail[strip(rule.substr(0, colon))] = std::atoi(rule.c_str() + colon + 1);
  }
}

// Unknown keys are ignored without notice.
void apply(Device& d, const std::string& key, const std::string& v) {
  // Truncates to 32 bits, as every unsigned field is narrower than to_ull's result.
  auto u = [&] { return static_cast<unsigned>(to_ull(v)); };
  if (key == "name") d.name = v;
  else if (key == "temp_c") d.temp_c = u();
  else if (key == "temps") {
    // A temps key replaces the whole sequence rather than appending to it.
    d.temps.clear();
    for (const std::string& t : split(v, "+")) d.temps.push_back(static_cast<unsigned>(to_ull(t)));
    // The raw text lets the temperature call tell a changed sequence from the same one read again.
    d.temps_text = v;
  }
  else if (key == "util_gpu") d.util_gpu = u();
  else if (key == "util_mem") d.util_mem = u();
  else if (key == "mem_total") d.mem_total = to_ull(v);
  else if (key == "mem_used") d.mem_used = to_ull(v);
  else if (key == "power_mw") d.power_mw = u();
  else if (key == "limit_mw") d.limit_mw = u();
  else if (key == "fan_pct") d.fan_pct = u();
  else if (key == "clock_gpu_mhz") d.clock_gpu_mhz = u();
  else if (key == "clock_mem_mhz") d.clock_mem_mhz = u();
  else if (key == "max_clock_gpu") d.max_clock_gpu = u();
  else if (key == "max_clock_mem") d.max_clock_mem = u();
  else if (key == "pcie_gen_cur") d.pcie_gen_cur = u();
  else if (key == "pcie_width_cur") d.pcie_width_cur = u();
  else if (key == "pcie_gen_max") d.pcie_gen_max = u();
  else if (key == "pcie_width_max") d.pcie_width_max = u();
  else if (key == "reasons") d.reasons = std::strtoull(v.c_str(), nullptr, 0);
  else if (key == "enc_util") d.enc_util = u();
  else if (key == "dec_util") d.dec_util = u();
  else if (key == "pstate") d.pstate = std::atoi(v.c_str());
  else if (key == "power_min_mw") d.power_min_mw = u();
  else if (key == "power_max_mw") d.power_max_mw = u();
  else if (key == "power_default_mw") d.power_default_mw = u();
  else if (key == "vbios") d.vbios = v;
  else if (key == "pci_bus") d.bus = static_cast<unsigned>(to_ull(v, 0));
  else if (key == "pci_dev") d.pci_device = static_cast<unsigned>(to_ull(v, 0));
  else if (key == "compute") d.compute = parse_processes(v);
  else if (key == "graphics") d.graphics = parse_processes(v);
  else if (key == "overcount") d.overcount = v == "1";
  else if (key == "fail") add_fail(d.fail, v);
}

struct Entry {
  // Keys with a valid devN. prefix carry N here with the prefix removed.
  int device;  // -1: every device
  std::string key, value;
};

Config load_config() {
  std::string text;
  // Entries from the variable come first, so any state-file entry for the same key wins.
  if (const char* env = std::getenv("ORVEL_SIM_NVML")) text = env;
  if (const char* path = std::getenv("ORVEL_SIM_NVML_STATE")) {
    // The "e" mode flag opens with close-on-exec; a missing file is skipped.
    if (FILE* f = std::fopen(path, "rbe")) {
      // Separates the variable's last entry from the file's first.
      text += ';';
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
  }
  std::vector<Entry> entries;
  int count = -1, highest = -1;
  for (const std::string& raw : split(text, ";\n")) {
    std::string item = strip(raw);
    size_t eq = item.find('=');
    // Items without '=' are skipped, including blank lines.
    if (eq == std::string::npos) continue;
    Entry e{-1, strip(item.substr(0, eq)), strip(item.substr(eq + 1))};
    size_t dot = e.key.find('.');
    // "dev3.temp_c" matches with dot 4 and device 3; "dev.x" and "devx.y" fail the test and remain
    // global keys under their full names.
    if (e.key.rfind("dev", 0) == 0 && dot != std::string::npos && dot > 3 &&
        e.key.find_first_not_of("0123456789", 3) == dot) {
      e.device = std::atoi(e.key.c_str() + 3);
      e.key = e.key.substr(dot + 1);
      // Such an entry is dropped and does not raise the device count.
      if (e.device >= kMaxDevices) continue;
      if (e.device > highest) highest = e.device;
    }
    // An explicit devices entry sets the count; the last one wins.
    if (e.device < 0 && e.key == "devices") count = std::atoi(e.value.c_str());
    entries.push_back(std::move(e));
  }
  // Without it the count is the highest device index plus one, at least 1: only dev2 keys give 3
  // devices, and no keys give 1.
  if (count < 0) count = highest + 1 > 1 ? highest + 1 : 1;
  if (count > kMaxDevices) count = kMaxDevices;

  Config cfg;
  cfg.devices.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) cfg.devices[static_cast<size_t>(i)].bus = static_cast<unsigned>(0x2b + i);
  // Entries apply in text order whatever their scope, so "dev0.temp_c=50;temp_c=60" leaves device
  // 0 at 60.
  for (const Entry& e : entries) {
    if (e.device < 0) {
      if (e.key == "driver") cfg.driver = e.value;
      else if (e.key == "fail") add_fail(cfg.fail, e.value);
      else if (e.key != "devices") {
        for (Device& d : cfg.devices) apply(d, e.key, e.value);
      }
    } else if (e.device < count) {
      apply(cfg.devices[static_cast<size_t>(e.device)], e.key, e.value);
    }
  }
  return cfg;
}

// Opens and closes the file for each line and writes the line in one call, with O_APPEND, so lines
// from several processes do not overwrite each other; an unset or empty variable and open errors
// are ignored.
void log_line(const std::string& line) {
  const char* path = std::getenv("ORVEL_SIM_LOG");
  if (path == nullptr || *path == '\0') return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t n;
  do {
    n = write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  close(fd);
}

// Position of a handle in g_handles, -1 for a pointer that is not a handle.
int handle_index(void* handle) {
  // Handles are byte addresses, so &g_handles[3] maps back to 3 by subtracting the array base.
  uintptr_t h = reinterpret_cast<uintptr_t>(handle);
  uintptr_t base = reinterpret_cast<uintptr_t>(g_handles);
  if (h < base || h >= base + kMaxDevices) return -1;
  return static_cast<int>(h - base);
}

// A configured failure of a call; 0 when the call should succeed.
int failure(const Config& cfg, const Device* d, const char* call) {
  // A per-device rule takes precedence over a global rule for the same call.
  if (d != nullptr) {
    auto it = d->fail.find(call);
    if (it != d->fail.end()) return it->second;
  }
  auto it = cfg.fail.find(call);
  return it == cfg.fail.end() ? 0 : it->second;
}

// Runs one device call under the lock with the current configuration: checks
// initialisation, the handle and configured failures first.
template <typename Body>
Return device_call(const char* call, void* handle, Body body) {
  // The lock is held through the body as well, which keeps the temperature queue state consistent.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_init_count == 0) return kUninitialized;
  Config cfg = load_config();
  int i = handle_index(handle);
  // Checked against the current count, so a handle taken while more devices were configured
  // becomes invalid once the count drops.
  if (i < 0 || static_cast<size_t>(i) >= cfg.devices.size()) return kInvalidArgument;
  size_t index = static_cast<size_t>(i);
  Device& d = cfg.devices[index];
  // Any non-zero configured code is returned as is, before the body runs.
  if (int rc = failure(cfg, &d, call)) return rc;
  return body(d, index);
}

// The device index of a handle for the log, "?" for a foreign pointer.
[[maybe_unused]] std::string handle_text(void* handle) {
  int index = handle_index(handle);
  return index < 0 ? "?" : std::to_string(index);
}

// Copies like strncpy: a text as long as the buffer is left without a
// terminator, the way a careless library would.
[[maybe_unused]] void copy_text(char* dst, unsigned len, const std::string& src) {
  if (len == 0) return;
  // For "Sim GPU" with len 64, 8 bytes are copied including the terminator; with len 4 only "Sim "
  // is copied.
  size_t n = src.size() + 1 < len ? src.size() + 1 : len;
  std::memcpy(dst, src.c_str(), n);
}

[[maybe_unused]] Return get_processes(const std::vector<Process>& list, bool overcount, unsigned* count,
                     ProcessInfo* infos) {
  // *count is read as the capacity of infos and written back as the number of processes.
  if (count == nullptr) return kInvalidArgument;
  unsigned capacity = *count;
  *count = static_cast<unsigned>(list.size());
  // With 3 processes and a capacity of 2, the call fails with count 3 and writes nothing; with
  // overcount set it writes two entries, reports 3 and succeeds.
  if (list.size() > capacity && !overcount) return kInsufficientSize;
  for (size_t i = 0; i < list.size() && i < capacity; ++i) {
    infos[i] = ProcessInfo{list[i].pid, list[i].mem, 0, 0};
  }
  return kSuccess;
}

}  // namespace

SIM_EXPORT Return nvmlShutdown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Logs every call, including one made while not initialised.
  log_line("nvmlShutdown");
  if (g_init_count == 0) return kUninitialized;
  --g_init_count;
  return kSuccess;
}

SIM_EXPORT Return nvmlDeviceGetCount_v2(unsigned* count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_init_count == 0) return kUninitialized;
  Config cfg = load_config();
  // Only global fail rules apply here, as no device is involved.
  if (int rc = failure(cfg, nullptr, "nvmlDeviceGetCount_v2")) return rc;
  *count = static_cast<unsigned>(cfg.devices.size());
  return kSuccess;
}

SIM_EXPORT Return nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_init_count == 0) return kUninitialized;
  Config cfg = load_config();
  if (index >= cfg.devices.size()) return kInvalidArgument;
  // Per-device rules for this call apply too; the handle's address depends only on the index, so
  // it stays stable when the configuration is re-read.
  if (int rc = failure(cfg, &cfg.devices[index], "nvmlDeviceGetHandleByIndex_v2")) return rc;
  *device = &g_handles[index];
  return kSuccess;
}

#ifndef SIM_NVML_NO_INIT
// Builds defining SIM_NVML_NO_INIT export no init function. A configured failure is logged with
// its code and leaves the count unchanged.
SIM_EXPORT Return nvmlInit_v2() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Config cfg = load_config();
  int rc = failure(cfg, nullptr, "nvmlInit_v2");
  log_line("nvmlInit_v2 -> " + std::to_string(rc));
  if (rc != 0) return rc;
  ++g_init_count;
  return kSuccess;
}
#endif

#ifndef SIM_NVML_ONLY_REQUIRED

SIM_EXPORT Return nvmlDeviceGetName(void* dev, char* name, unsigned len) {
  // The name is copied with copy_text, so a name as long as len reaches the caller without a
  // terminator.
  return device_call("nvmlDeviceGetName", dev, [&](Device& d, size_t) {
    copy_text(name, len, d.name);
    return kSuccess;
  });
}

// Only sensor 0 is accepted. With temps=70+80+90, successive calls return 70, 80, 90, 90 and so
// on.
SIM_EXPORT Return nvmlDeviceGetTemperature(void* dev, int sensor, unsigned* temp) {
  return device_call("nvmlDeviceGetTemperature", dev, [&](Device& d, size_t i) {
    if (sensor != 0) return kInvalidArgument;
    if (d.temps.empty()) {
      *temp = d.temp_c;
      return kSuccess;
    }
    // Restarts the sequence only when its text changes; clearing temps and then setting the same
    // text again continues from the saved position, which is clamped to the last reading.
    if (g_temp_queue[i] != d.temps_text) {
      g_temp_queue[i] = d.temps_text;
      g_temp_pos[i] = 0;
    }
    size_t pos = g_temp_pos[i] < d.temps.size() ? g_temp_pos[i] : d.temps.size() - 1;
    *temp = d.temps[pos];
    ++g_temp_pos[i];
    return kSuccess;
  });
}

SIM_EXPORT Return nvmlDeviceGetUtilizationRates(void* dev, Utilization* util) {
  return device_call("nvmlDeviceGetUtilizationRates", dev, [&](Device& d, size_t) {
    *util = Utilization{d.util_gpu, d.util_mem};
    return kSuccess;
  });
}

SIM_EXPORT Return nvmlDeviceGetMemoryInfo(void* dev, Memory* mem) {
  return device_call("nvmlDeviceGetMemoryInfo", dev, [&](Device& d, size_t) {
    *mem = Memory{d.mem_total, d.mem_total - d.mem_used, d.mem_used};
    return kSuccess;
  });
}

// #fn makes the function name the fail key, so "fail=nvmlDeviceGetFanSpeed:3" makes that call
// return 3.
#define SIM_UINT_GETTER(fn, field)                                         \
  SIM_EXPORT Return fn(void* dev, unsigned* value) {                       \
    return device_call(#fn, dev, [&](Device& d, size_t) {                  \
      *value = d.field;                                                    \
      return kSuccess;                                                     \
    });                                                                    \
  }

// Each of these reports one Device field unchanged.
SIM_UINT_GETTER(nvmlDeviceGetPowerUsage, power_mw)
SIM_UINT_GETTER(nvmlDeviceGetEnforcedPowerLimit, limit_mw)
SIM_UINT_GETTER(nvmlDeviceGetFanSpeed, fan_pct)
SIM_UINT_GETTER(nvmlDeviceGetCurrPcieLinkGeneration, pcie_gen_cur)
SIM_UINT_GETTER(nvmlDeviceGetCurrPcieLinkWidth, pcie_width_cur)
SIM_UINT_GETTER(nvmlDeviceGetMaxPcieLinkGeneration, pcie_gen_max)
SIM_UINT_GETTER(nvmlDeviceGetMaxPcieLinkWidth, pcie_width_max)
SIM_UINT_GETTER(nvmlDeviceGetPowerManagementDefaultLimit, power_default_mw)

SIM_EXPORT Return nvmlDeviceGetClockInfo(void* dev, int type, unsigned* mhz) {
  return device_call("nvmlDeviceGetClockInfo", dev, [&](Device& d, size_t) {
    // Type 0 reads the GPU clock, type 2 the memory clock; every other type is rejected.
    if (type == 0) *mhz = d.clock_gpu_mhz;
    else if (type == 2) *mhz = d.clock_mem_mhz;
    else return kInvalidArgument;
    return kSuccess;
  });
}

SIM_EXPORT Return nvmlDeviceGetMaxClockInfo(void* dev, int type, unsigned* mhz) {
  return device_call("nvmlDeviceGetMaxClockInfo", dev, [&](Device& d, size_t) {
    // Uses the same type numbering as nvmlDeviceGetClockInfo.
    if (type == 0) *mhz = d.max_clock_gpu;
    else if (type == 2) *mhz = d.max_clock_mem;
    else return kInvalidArgument;
    return kSuccess;
  });
}

#ifndef SIM_NVML_OLD_REASONS
// Builds defining SIM_NVML_OLD_REASONS lack this symbol; it and the throttle variant below report
// the same reasons field.
SIM_EXPORT Return nvmlDeviceGetCurrentClocksEventReasons(void* dev, unsigned long long* reasons) {
  return device_call("nvmlDeviceGetCurrentClocksEventReasons", dev, [&](Device& d, size_t) {
    *reasons = d.reasons;
    return kSuccess;
  });
}
#endif

SIM_EXPORT Return nvmlDeviceGetCurrentClocksThrottleReasons(void* dev, unsigned long long* reasons) {
  return device_call("nvmlDeviceGetCurrentClocksThrottleReasons", dev, [&](Device& d, size_t) {
    *reasons = d.reasons;
    return kSuccess;
  });
}

SIM_EXPORT Return nvmlDeviceGetEncoderUtilization(void* dev, unsigned* util, unsigned* period_us) {
  // The period is fixed at 167000 for every device.
  return device_call("nvmlDeviceGetEncoderUtilization", dev, [&](Device& d, size_t) {
    *util = d.enc_util;
    *period_us = 167000;
    return kSuccess;
  });
}

SIM_EXPORT Return nvmlDeviceGetDecoderUtilization(void* dev, unsigned* util, unsigned* period_us) {
  return device_call("nvmlDeviceGetDecoderUtilization", dev, [&](Device& d, size_t) {
    *util = d.dec_util;
    *period_us = 167000;
    return kSuccess;
  });
}

SIM_EXPORT Return nvmlDeviceGetPerformanceState(void* dev, int* pstate) {
  return device_call("nvmlDeviceGetPerformanceState", dev, [&](Device& d, size_t) {
    *pstate = d.pstate;
    return kSuccess;
  });
}

SIM_EXPORT Return nvmlDeviceGetPowerManagementLimitConstraints(void* dev, unsigned* min_mw,
                                                               unsigned* max_mw) {
  return device_call("nvmlDeviceGetPowerManagementLimitConstraints", dev, [&](Device& d, size_t) {
    *min_mw = d.power_min_mw;
    *max_mw = d.power_max_mw;
    return kSuccess;
  });
}

SIM_EXPORT Return nvmlDeviceGetVbiosVersion(void* dev, char* text, unsigned len) {
  // The vbios key's value is copied with copy_text, with the same truncation rule as the name.
  return device_call("nvmlDeviceGetVbiosVersion", dev, [&](Device& d, size_t) {
    copy_text(text, len, d.vbios);
    return kSuccess;
  });
}

SIM_EXPORT Return nvmlSystemGetDriverVersion(char* text, unsigned len) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_init_count == 0) return kUninitialized;
  Config cfg = load_config();
  // Only global fail rules apply, as the driver version belongs to no device.
  if (int rc = failure(cfg, nullptr, "nvmlSystemGetDriverVersion")) return rc;
  copy_text(text, len, cfg.driver);
  return kSuccess;
}

SIM_EXPORT Return nvmlDeviceGetComputeRunningProcesses_v3(void* dev, unsigned* count,
                                                          ProcessInfo* infos) {
  return device_call("nvmlDeviceGetComputeRunningProcesses_v3", dev, [&](Device& d, size_t) {
    // The compute and graphics calls share one overcount flag.
    return get_processes(d.compute, d.overcount, count, infos);
  });
}

SIM_EXPORT Return nvmlDeviceGetGraphicsRunningProcesses_v3(void* dev, unsigned* count,
                                                           ProcessInfo* infos) {
  return device_call("nvmlDeviceGetGraphicsRunningProcesses_v3", dev, [&](Device& d, size_t) {
    return get_processes(d.graphics, d.overcount, count, infos);
  });
}

SIM_EXPORT Return nvmlDeviceSetGpuLockedClocks(void* dev, unsigned min_mhz, unsigned max_mhz) {
  // Nothing is stored; device_call runs the init, handle and fail checks. It takes the mutex
  // itself, and std::mutex is not recursive, so the lock for logging is taken only after it
  // returns.
  Return rc = device_call("nvmlDeviceSetGpuLockedClocks", dev, [](Device&, size_t) { return kSuccess; });
  std::lock_guard<std::mutex> lock(g_mutex);
  // The result code is logged even when the call was rejected, e.g. before init or for a foreign
  // handle.
  log_line("nvmlDeviceSetGpuLockedClocks " + handle_text(dev) + " " + std::to_string(min_mhz) + " " +
           std::to_string(max_mhz) + " -> " + std::to_string(rc));
  return rc;
}

SIM_EXPORT Return nvmlDeviceResetGpuLockedClocks(void* dev) {
  // Same pattern as nvmlDeviceSetGpuLockedClocks, including the logging of rejected calls.
  Return rc = device_call("nvmlDeviceResetGpuLockedClocks", dev, [](Device&, size_t) { return kSuccess; });
  std::lock_guard<std::mutex> lock(g_mutex);
  log_line("nvmlDeviceResetGpuLockedClocks " + handle_text(dev) + " -> " + std::to_string(rc));
  return rc;
}

SIM_EXPORT Return nvmlDeviceGetPciInfo_v3(void* dev, PciInfo* pci) {
  return device_call("nvmlDeviceGetPciInfo_v3", dev, [&](Device& d, size_t) {
    *pci = PciInfo{};
    pci->bus = d.bus;
    pci->device = d.pci_device;
    // Bus 0x2b and device 0 give "00000000:2B:00.0" here and "0000:2B:00.0" in the legacy field;
    // snprintf truncates to each buffer's size.
    std::snprintf(pci->bus_id, sizeof pci->bus_id, "00000000:%02X:%02X.0", d.bus, d.pci_device);
    std::snprintf(pci->bus_id_legacy, sizeof pci->bus_id_legacy, "0000:%02X:%02X.0", d.bus,
                  d.pci_device);
    return kSuccess;
  });
}

#endif  // SIM_NVML_ONLY_REQUIRED
