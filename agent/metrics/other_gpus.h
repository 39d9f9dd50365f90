// Graphics cards that are not NVIDIA's (NVML reads those), from the DRM
// class of sysfs. The card list is built once per process, when the agent
// starts; every pass then reads each card's load and memory use.
//
// Sources: /sys/class/drm/cardN (not its connectors "cardN-DP-1", not
// renderD*), the PCI device behind it (vendor, device), amdgpu's
// product_name, gpu_busy_percent and mem_info_* files. i915 and xe give no
// load or memory use in sysfs: their util stays NaN and vram_used 0. The
// temperature and power of these cards are not read here; the hwmon layer
// lists their temperature sensors (sensors.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/metrics/no_value.h"
#include "agent/metrics/roots.h"

namespace orvel::agent {

// One graphics card, found once.
// The Windows name (a DXGI adapter there) is kept: the agent's notes and callers use it.
struct DxgiAdapter {
  std::string name;            // product_name, else the PCI id database, else "AMD GPU [1002:73bf]"
  uint32_t vendor_id = 0;      // PCI vendor id
  uint64_t dedicated_mem = 0;  // bytes of VRAM (amdgpu mem_info_vram_total); 0 when unknown
  uint64_t shared_mem = 0;     // bytes of system memory it may map (amdgpu mem_info_gtt_total); 0 when unknown
  std::string pci_address;     // "0000:03:00.0": the card's identity, in place of a LUID
  std::string device_path;     // live sysfs folder of the PCI device, read every pass
  bool integrated = false;
};

// One non-NVIDIA card in a pass.
struct OtherGpu {
  std::string vendor;           // "amd" (0x1002), "intel" (0x8086) or "other"
  std::string name;
  bool integrated = false;      // also: its memory is system memory
  double util = kNoValue;        // percent 0..100; NaN when the driver gives no load
  double temp = kNoValue;        // always NaN here
  double power_w = kNoValue;     // always NaN here
  uint64_t vram_used = 0;       // bytes; GTT use when integrated, VRAM use otherwise
  uint64_t vram_total = 0;      // shared_mem when integrated, dedicated_mem otherwise
};

// Whether a card counts as integrated, by its name and VRAM size:
// Intel is integrated unless its name has "arc" without "graphics"; AMD is
// discrete when its name has " rx " or "pro w", else integrated below 4 GiB
// of VRAM; every other vendor is discrete. Letter case does not matter.
bool is_integrated_gpu(uint32_t vendor_id, std::string_view name, uint64_t dedicated_mem);

// The card whose PCI device folder (live path) is `device_path`; vendor_id
// 0 when the folder has no PCI ids.
DxgiAdapter describe_gpu(const Roots& roots, const std::string& device_path);

// Every PCI graphics card of the DRM class except NVIDIA's, one per PCI
// address, in card order. Platform devices (a boot framebuffer) are left out.
// Named like DxgiAdapter, for the same reason.
std::vector<DxgiAdapter> enumerate_dxgi_adapters(const Roots& roots);

// The pass's record for every non-NVIDIA card of `adapters`, in their order.
std::vector<OtherGpu> collect_gpus_other(const Roots& roots, const std::vector<DxgiAdapter>& adapters);

}  // namespace orvel::agent
