// The parts of the NVIDIA Management Library's C interface that NvmlLib uses,
// declared here from the library's published ABI (no vendor header is
// needed to build). Every structure's size is asserted, so a layout mistake
// fails the build instead of corrupting a reading.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvml {

// nvmlReturn_t: an enum, passed as int. 0 is success.
using Return = int;
// nvmlDevice_t: an opaque pointer owned by the library.
using Device = struct DeviceOpaque*;

inline constexpr Return kSuccess = 0;
inline constexpr Return kErrorNotSupported = 3;
inline constexpr Return kErrorNoPermission = 4;
inline constexpr Return kErrorInsufficientSize = 7;

inline constexpr int kTemperatureGpu = 0;  // nvmlTemperatureSensors_t
inline constexpr int kClockGraphics = 0;   // nvmlClockType_t
inline constexpr int kClockMem = 2;
inline constexpr int kPstateUnknown = 32;  // nvmlPstates_t

// Large enough for every text call used here (names, VBIOS, driver version).
inline constexpr unsigned kTextBufferSize = 96;

// usedGpuMemory of a process above this is the library's "not available".
inline constexpr uint64_t kMaxValidProcessMemory = (uint64_t{1} << 62) - 1;

struct Utilization {  // nvmlUtilization_t
  unsigned int gpu;
  unsigned int memory;
};
static_assert(sizeof(Utilization) == 8);

struct Memory {  // nvmlMemory_t
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};
static_assert(sizeof(Memory) == 24);

struct PciInfo {  // nvmlPciInfo_t, as filled by nvmlDeviceGetPciInfo_v3
  char bus_id_legacy[16];
  unsigned int domain;
  unsigned int bus;
  unsigned int device;
  unsigned int pci_device_id;
  unsigned int pci_subsystem_id;
  char bus_id[32];
};
static_assert(sizeof(PciInfo) == 68);

struct ProcessInfo {  // nvmlProcessInfo_t of the _v3 process calls
  unsigned int pid;
  unsigned long long used_gpu_memory;
  unsigned int gpu_instance_id;
  unsigned int compute_instance_id;
};
static_assert(sizeof(ProcessInfo) == 24);
static_assert(offsetof(ProcessInfo, used_gpu_memory) == 8);

// Entry point signatures.
using InitFn = Return (*)();
using ShutdownFn = Return (*)();
using GetCountFn = Return (*)(unsigned int* count);
using GetHandleByIndexFn = Return (*)(unsigned int index, Device* device);
using GetTextFn = Return (*)(Device device, char* text, unsigned int length);
using GetTemperatureFn = Return (*)(Device device, int sensor, unsigned int* temp);
using GetUtilizationFn = Return (*)(Device device, Utilization* util);
using GetMemoryFn = Return (*)(Device device, Memory* memory);
using GetUintFn = Return (*)(Device device, unsigned int* value);
using GetClockFn = Return (*)(Device device, int type, unsigned int* mhz);
using GetReasonsFn = Return (*)(Device device, unsigned long long* reasons);
using GetCodecUtilFn = Return (*)(Device device, unsigned int* util,
                                  unsigned int* sampling_period_us);
using GetPstateFn = Return (*)(Device device, int* pstate);
using GetLimitConstraintsFn = Return (*)(Device device, unsigned int* min_mw,
                                         unsigned int* max_mw);
using SystemGetTextFn = Return (*)(char* text, unsigned int length);
using GetProcessesFn = Return (*)(Device device, unsigned int* count,
                                  ProcessInfo* infos);
using SetLockedClocksFn = Return (*)(Device device, unsigned int min_mhz,
                                     unsigned int max_mhz);
using ResetLockedClocksFn = Return (*)(Device device);
using GetPciInfoFn = Return (*)(Device device, PciInfo* pci);

}  // namespace nvml
