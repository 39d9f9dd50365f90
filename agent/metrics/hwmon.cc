/*
 * Finds hwmon chips of known CPU, GPU and Super I/O families and records their temperature and fan
 * channels. Those channels are then read into sensor rows. read() reruns discover() on first use,
 * after kRediscover_s, or when now_s steps back. It then reads every chip, except that slow
 * embedded-controller chips reuse their last rows for kSlowChipInterval_s. discover() also names
 * GPU chips from the given adapter list or from sysfs, and numbers CPU chips in package order. A
 * chip's rows are rebuilt on each read, so a channel that fails to read is absent from that pass.
 */
#include "agent/metrics/hwmon.h"

#include <algorithm>
#include <optional>

#include "agent/metrics/sysfs_path.h"
#include "agent/metrics/sys_text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

// Both bounds are exclusive, so a critical value of exactly 50 or 150 is dropped.
constexpr double kMinCrit_c = 50;   // exclusive; below is no real critical value
constexpr double kMaxCrit_c = 150;  // exclusive

enum class ChipFamily { kNone, kCoretemp, kAmdCpu, kSuperIo, kGpuAmd, kGpuIntel, kGpuNouveau };

ChipFamily family_of(const std::string& name) {
  if (name == "coretemp") return ChipFamily::kCoretemp;
  if (name == "k10temp" || name == "zenpower") return ChipFamily::kAmdCpu;
  if (name == "amdgpu" || name == "radeon") return ChipFamily::kGpuAmd;
  if (name == "i915" || name == "xe") return ChipFamily::kGpuIntel;
  if (name == "nouveau") return ChipFamily::kGpuNouveau;
  // These names match by prefix; "asus" names are already caught here, so only the two exact names
  // remain for the next line.
  for (std::string_view p : {"nct", "it8", "f71", "w83", "asus"})
    if (name.starts_with(p)) return ChipFamily::kSuperIo;
  if (name == "dell_smm" || name == "thinkpad") return ChipFamily::kSuperIo;
  return ChipFamily::kNone;
}

// Embedded-controller chips: each read is a slow round trip to the EC or WMI.
bool is_slow_chip(const std::string& name) {
  return name == "dell_smm" || name == "thinkpad" || name.starts_with("asus");
}

}  // namespace

HwmonSensors::HwmonSensors(Roots roots, std::vector<DxgiAdapter> gpus)
    : roots_(std::move(roots)), gpus_(std::move(gpus)) {}

void HwmonSensors::discover() {
  struct Found {
    Chip chip;
    ChipFamily family;
    std::string device;  // live path of the chip's device
    int package_id = 0;  // coretemp: the physical package
  };
  std::vector<Found> found;
  for (const std::string& entry : list_folder(roots_.path("/sys/class/hwmon"))) {
    std::string dir = follow_link(roots_, "/sys/class/hwmon/" + entry);
    std::string name = read_sys_text(roots_.path(dir + "/name"));
    ChipFamily family = family_of(name);
    if (family == ChipFamily::kNone) continue;
    Found f;
    f.family = family;
    // The device stays empty when the chip has no device link. An empty device gives no PCI
    // address to match and no sysfs GPU lookup.
    f.device = read_link_text(roots_.path(dir + "/device")).empty() ? "" : follow_link(roots_, dir + "/device");
    f.chip.hw_name = name;
    f.chip.slow = is_slow_chip(name);

    std::vector<std::pair<int, Channel>> temps, fans;
    for (const std::string& file : list_folder(roots_.path(dir))) {
      // Only files named temp<N>_input or fan<N>_input become channels; their label and crit files
      // are looked up by the same N.
      if (std::optional<int> n = number_in_name(file, "temp", "_input")) {
        std::string base = dir + "/temp" + std::to_string(*n);
        Channel c;
        c.input = dir + "/" + file;
        c.label = read_sys_text(roots_.path(base + "_label"));
        if (c.label.empty()) c.label = "temp" + std::to_string(*n);
        // The file holds millidegrees: 100000 gives 100.0, which is kept. 0 or 255000 fall outside
        // 50..150 and leave crit unset.
        if (std::optional<int64_t> crit = read_sys_i64(roots_.path(base + "_crit"))) {
          double crit_c = static_cast<double>(*crit) / 1000.0;
          if (crit_c > kMinCrit_c && crit_c < kMaxCrit_c) c.crit = crit_c;
        }
        temps.emplace_back(*n, std::move(c));
      } else if (std::optional<int> m = number_in_name(file, "fan", "_input")) {
        Channel c;
        c.input = dir + "/" + file;
        c.label = read_sys_text(roots_.path(dir + "/fan" + std::to_string(*m) + "_label"));
        // Fans without a label get the chip name in theirs, unlike unlabelled temperatures.
        if (c.label.empty()) c.label = name + " fan" + std::to_string(*m);
        fans.emplace_back(*m, std::move(c));
      }
    }
    // File names sort as text (temp10 before temp2); channels go by number.
    auto by_number = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(temps.begin(), temps.end(), by_number);
    std::sort(fans.begin(), fans.end(), by_number);
    bool has_tdie = std::any_of(temps.begin(), temps.end(), [](const auto& t) { return t.second.label == "Tdie"; });
    for (auto& [n, c] : temps) {
      // On AMD CPU chips that have a Tdie channel, the Tctl channel is left out.
      if (family == ChipFamily::kAmdCpu && has_tdie && c.label == "Tctl") continue;
      // A label such as "Package id 1" sets package_id to 1; if several labels match, the last one
      // wins.
      if (std::optional<int> id = number_in_name(c.label, "Package id ", "")) f.package_id = *id;
      f.chip.temps.push_back(std::move(c));
    }
    for (auto& [n, c] : fans) f.chip.fans.push_back(std::move(c));

    switch (family) {
      case ChipFamily::kCoretemp:
      case ChipFamily::kAmdCpu:
        f.chip.hw_type = "Cpu";
        break;
      case ChipFamily::kSuperIo:
        f.chip.hw_type = "SuperIO";
        break;
      case ChipFamily::kGpuAmd:
      case ChipFamily::kGpuIntel:
      case ChipFamily::kGpuNouveau: {
        f.chip.hw_type = family == ChipFamily::kGpuAmd     ? "GpuAmd"
                         : family == ChipFamily::kGpuIntel ? "GpuIntel"
                                                           : "GpuNouveau";
        // The last component of the device path is compared with each adapter's pci_address.
        std::string address = base_name(f.device);
        auto gpu = std::find_if(gpus_.begin(), gpus_.end(),
                                [&](const DxgiAdapter& a) { return a.pci_address == address; });
        if (gpu != gpus_.end()) {
          f.chip.hw_name = gpu->name;
        } else if (!f.device.empty()) {
          DxgiAdapter a = describe_gpu(roots_, f.device);
          // Only a nonzero vendor_id replaces the driver name with the described GPU name.
          if (a.vendor_id != 0) f.chip.hw_name = a.name;
        }
        break;
      }
      case ChipFamily::kNone:
        break;
    }
    found.push_back(std::move(f));
  }

  // Package positions: coretemp chips by their physical package id, AMD
  // chips by their PCI address (one data-fabric function per package).
  for (ChipFamily family : {ChipFamily::kCoretemp, ChipFamily::kAmdCpu}) {
    std::vector<Found*> cpus;
    for (Found& f : found)
      if (f.family == family) cpus.push_back(&f);
    // stable_sort keeps discovery order among ties. Coretemp chips sort by package id, AMD chips
    // by device path text.
    std::stable_sort(cpus.begin(), cpus.end(), [&](const Found* a, const Found* b) {
      return family == ChipFamily::kCoretemp ? a->package_id < b->package_id : a->device < b->device;
    });
    // hw_index counts 0, 1, ... separately within each of the two families.
    for (size_t i = 0; i < cpus.size(); ++i) cpus[i]->chip.hw_index = static_cast<int>(i);
  }

  // The chip list is replaced whole. Old rows and read times are lost, so slow chips are read
  // afresh after each discovery.
  chips_.clear();
  for (Found& f : found) chips_.push_back(std::move(f.chip));
}

void HwmonSensors::read_chip(Chip& chip) {
  chip.rows.clear();
  // A channel whose file cannot be read adds no row.
  auto add = [&](const Channel& c, const char* sensor_type, double scale) {
    std::optional<int64_t> raw = read_sys_i64(roots_.path(c.input));
    if (!raw) return;
    SensorRow r;
    r.hw_type = chip.hw_type;
    r.hw_index = chip.hw_index;
    r.hw_name = chip.hw_name;
    r.sensor_type = sensor_type;
    r.sensor_name = c.label;
    r.value = static_cast<double>(*raw) * scale;
    r.crit = c.crit;
    chip.rows.push_back(std::move(r));
  };
  // Temperatures are read in millidegrees, so a raw 45000 becomes 45.0; fan values are used as
  // read.
  for (const Channel& c : chip.temps) add(c, "Temperature", 0.001);  // millidegrees
  for (const Channel& c : chip.fans) add(c, "Fan", 1.0);
}

std::vector<SensorRow> HwmonSensors::read(double now_s) {
  // The check now_s < discovered_at_s_ catches a clock that stepped back, which would otherwise
  // delay rediscovery.
  if (!discovered_ || now_s - discovered_at_s_ >= kRediscover_s || now_s < discovered_at_s_) {
    discover();
    discovered_ = true;
    discovered_at_s_ = now_s;
  }
  std::vector<SensorRow> out;
  for (Chip& chip : chips_) {
    // A fresh chip also needs non-empty rows, so a slow chip that returned nothing is retried on
    // every pass.
    bool fresh = chip.slow && !chip.rows.empty() && now_s >= chip.read_at_s &&
                 now_s - chip.read_at_s < kSlowChipInterval_s;
    if (!fresh) {
      read_chip(chip);
      chip.read_at_s = now_s;
    }
    out.insert(out.end(), chip.rows.begin(), chip.rows.end());
  }
  return out;
}

}  // namespace orvel::agent
