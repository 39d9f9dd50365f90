/*
 * Builds the graphics card list from /sys/class/drm and reads each non-NVIDIA card's load and
 * memory. enumerate_dxgi_adapters resolves each cardN link to its PCI device folder and calls
 * describe_gpu. describe_gpu reads the ids and amdgpu's memory totals and name, then falls back to
 * the PCI id database and finally to a hex-id name. collect_gpus_other later rereads load and GTT
 * or VRAM use from each adapter's saved device_path.
 */
#include "agent/metrics/other_gpus.h"

#include <cctype>
#include <optional>
#include <cmath>
#include <set>

#include "agent/metrics/pci_ids.h"
#include "agent/metrics/sys_text.h"
#include "agent/metrics/sysfs_path.h"
#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

constexpr uint32_t kVendorAmd = 0x1002;
constexpr uint32_t kVendorIntel = 0x8086;
constexpr uint32_t kVendorNvidia = 0x10de;
constexpr uint64_t kFourGiB = 4ull << 30;
// The place of an Intel integrated GPU on every chipset since 2010.
constexpr std::string_view kIntelIgpuAddress = "0000:00:02.0";

// Accepts only "card" followed by one or more digits, so connectors like card0-DP-1 and a bare
// "card" fail.
bool is_card_name(std::string_view name) {
  if (name.size() <= 4 || name.substr(0, 4) != "card") return false;
  for (char c : name.substr(4))
    if (c < '0' || c > '9') return false;
  return true;
}

// "0000:03:00.0": domain, bus, device and function in hex.
bool is_pci_address(std::string_view s) {
  if (s.size() != 12 || s[4] != ':' || s[7] != ':' || s[10] != '.') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11})
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// sysfs prints PCI ids as "0x1002".
uint32_t parse_hex_id(std::string_view text) {
  // Strips an optional 0x prefix. Unparsable or out-of-range text yields 0, which
  // enumerate_dxgi_adapters treats as no vendor and skips.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  const std::optional<uint64_t> v = parse_whole_hex(text);
  return v && *v <= UINT32_MAX ? static_cast<uint32_t>(*v) : 0;
}

uint64_t read_byte_count(const Roots& roots, const std::string& path) {
  std::optional<int64_t> v = read_sys_i64(roots.path(path));
  // Missing, unreadable, zero or negative values all read as 0 bytes.
  return v && *v > 0 ? static_cast<uint64_t>(*v) : 0;
}

std::string short_vendor(uint32_t vendor_id) {
  if (vendor_id == kVendorAmd) return "AMD";
  if (vendor_id == kVendorIntel) return "Intel";
  // Other vendors get "", so the caller uses the database's vendor name instead.
  return "";
}

// "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]" -> "Radeon RX 6800/6800 XT /
// 6900 XT": the marketing name in brackets reads better than the code name.
std::string marketing_part(const std::string& device) {
  size_t open = device.find('[');
  size_t close = device.rfind(']');
  // Returns the whole string when the brackets are missing or empty. The first '[' and last ']'
  // are used, so nested brackets stay inside.
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) return device;
  return device.substr(open + 1, close - open - 1);
}

char hex_digit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// Four lowercase hex digits of the low 16 bits: 0x73bf gives "73bf".
std::string hex4(uint32_t v) {
  return {hex_digit(v >> 12), hex_digit(v >> 8), hex_digit(v >> 4), hex_digit(v)};
}

}  // namespace

bool is_integrated_gpu(uint32_t vendor_id, std::string_view name, uint64_t dedicated_mem) {
  // Matching is on the lowercased name. For Intel, "Intel Arc A770" is discrete, while "Intel Arc
  // Graphics" and any name without "arc" are integrated.
  std::string n = lower_ascii(name);
  if (vendor_id == kVendorIntel) {
    if (n.find("arc") == std::string::npos) return true;
    return n.find("graphics") != std::string::npos;
  }
  if (vendor_id == kVendorAmd) {
    // " rx " needs blanks on both sides, so "Radeon RX 6800" is discrete by name. Other AMD names
    // fall to the VRAM rule, where an unknown size of 0 counts as integrated.
    if (n.find(" rx ") != std::string::npos || n.find("pro w") != std::string::npos) return false;
    return dedicated_mem < kFourGiB;
  }
  return false;
}

DxgiAdapter describe_gpu(const Roots& roots, const std::string& device_path) {
  DxgiAdapter a;
  a.vendor_id = parse_hex_id(read_sys_text(roots.path(device_path + "/vendor")));
  uint32_t device_id = parse_hex_id(read_sys_text(roots.path(device_path + "/device")));
  // The folder's last component is the PCI address, which enumerate_dxgi_adapters also uses to
  // skip duplicates.
  a.pci_address = base_name(device_path);
  a.device_path = device_path;
  a.dedicated_mem = read_byte_count(roots, device_path + "/mem_info_vram_total");
  a.shared_mem = read_byte_count(roots, device_path + "/mem_info_gtt_total");
  // A driver-given product_name takes priority over the database.
  a.name = read_sys_text(roots.path(device_path + "/product_name"));
  bool name_known = !a.name.empty();
  if (!name_known) {
    PciName pci = lookup_pci_name(roots, a.vendor_id, device_id);
    if (!pci.device.empty()) {
      std::string vendor = short_vendor(a.vendor_id);
      if (vendor.empty()) vendor = pci.vendor;
      // AMD and Intel get the short vendor, others the database's vendor, followed by the
      // bracketed marketing name. For example, 0x1002 with "Navi 21 [Radeon RX 6800/6800 XT / 6900
      // XT]" gives "AMD Radeon RX 6800/6800 XT / 6900 XT".
      a.name = vendor.empty() ? marketing_part(pci.device) : vendor + " " + marketing_part(pci.device);
      name_known = true;
    }
  }
  if (name_known) {
    a.integrated = is_integrated_gpu(a.vendor_id, a.name, a.dedicated_mem);
  } else {
    std::string vendor = short_vendor(a.vendor_id);
    // Vendor 0x1002 with device 0x73bf gives "AMD GPU [1002:73bf]"; an unknown vendor gives "GPU
    // [xxxx:yyyy]" with no prefix.
    a.name = (vendor.empty() ? "" : vendor + " ") + "GPU [" + hex4(a.vendor_id) + ":" + hex4(device_id) + "]";
    // Without a name only the VRAM rule and the Intel slot can tell.
    a.integrated = a.vendor_id == kVendorIntel ? a.pci_address == kIntelIgpuAddress
                                               : is_integrated_gpu(a.vendor_id, a.name, a.dedicated_mem);
  }
  return a;
}

std::vector<DxgiAdapter> enumerate_dxgi_adapters(const Roots& roots) {
  std::vector<DxgiAdapter> out;
  std::set<std::string> seen;
  for (const std::string& entry : list_folder(roots.path("/sys/class/drm"))) {
    if (!is_card_name(entry)) continue;
    // Both links resolve through roots, so the device folder's base name is its PCI address.
    // Devices whose folder is not named like one are left out, and several cardN nodes on one PCI
    // device are listed once.
    std::string card = follow_link(roots, "/sys/class/drm/" + entry);
    std::string dev = follow_link(roots, card + "/device");
    if (!is_pci_address(base_name(dev)) || !seen.insert(base_name(dev)).second) continue;
    DxgiAdapter a = describe_gpu(roots, dev);
    // Cards without a readable vendor and NVIDIA cards are dropped only after being described;
    // their address stays in seen.
    if (a.vendor_id == 0 || a.vendor_id == kVendorNvidia) continue;
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<OtherGpu> collect_gpus_other(const Roots& roots, const std::vector<DxgiAdapter>& adapters) {
  std::vector<OtherGpu> out;
  for (const DxgiAdapter& a : adapters) {
    // NVIDIA entries are skipped even when the given list holds them.
    if (a.vendor_id == kVendorNvidia) continue;
    OtherGpu g{};
    g.vendor = a.vendor_id == kVendorAmd ? "amd" : a.vendor_id == kVendorIntel ? "intel" : "other";
    g.name = a.name;
    g.integrated = a.integrated;
    std::optional<int64_t> busy = read_sys_i64(roots.path(a.device_path + "/gpu_busy_percent"));
    // A missing or negative load gives NaN; values above 100 are capped at 100.
    g.util = busy && *busy >= 0 ? std::fmin(100.0, static_cast<double>(*busy)) : kNoValue;
    // Integrated cards report GTT use, the system memory they map, against shared_mem. Discrete
    // cards report VRAM use against dedicated_mem. Missing files give 0.
    if (a.integrated) {
      g.vram_total = a.shared_mem;
      g.vram_used = read_byte_count(roots, a.device_path + "/mem_info_gtt_used");
    } else {
      g.vram_total = a.dedicated_mem;
      g.vram_used = read_byte_count(roots, a.device_path + "/mem_info_vram_used");
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace orvel::agent
