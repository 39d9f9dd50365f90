/*
 * Turns sysfs block folders into disk descriptions and maps a mount back to the whole disk under
 * it. block_disk_entries filters the /sys/block listing and block_size_bytes reads each size.
 * describe_block_disk gathers the model, kind, removable flag and temperature file.
 * list_block_disks runs these once, while BlockDiskCache keeps entries and descriptions until the
 * listing changes and rereads only sizes. owning_disk resolves a mount to a block folder, then
 * climbs from a partition to its parent and from a stacked device to its first slave until neither
 * applies.
 */
#include "agent/metrics/block_devices.h"

#include "agent/metrics/sys_text.h"
#include "agent/metrics/sysfs_path.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

// For example, a size file of 1000215216 gives 512110190592 bytes.
constexpr uint64_t kSectorBytes = 512;  // /sys/block/X/size counts 512-byte units on every disk
// Bounds the climb in owning_disk; after eight hops without reaching a whole disk it returns an
// unknown owner.
constexpr int kMaxOwnerHops = 8;        // dm on md on a partition is three

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A substring test on the resolved path, so any folder below a usb node counts.
bool on_usb(std::string_view resolved_path) { return resolved_path.find("/usb") != std::string_view::npos; }

bool removable_flag(const Roots& roots, const std::string& dir) {
  return read_sys_text(roots.path(dir + "/removable")) == "1";
}

// virtio and some other buses fill `vendor` with a PCI id ("0x1af4"), which
// is no maker's name.
std::string vendor_name(const Roots& roots, const std::string& device) {
  std::string v = read_sys_text(roots.path(device + "/vendor"));
  // Ids starting with 0x and the generic "ATA" give an empty vendor, so join_disk_model returns
  // the product alone.
  if (starts_with(v, "0x") || v == "ATA") return "";
  return v;
}

std::string disk_model(const Roots& roots, const std::string& name, const std::string& device) {
  // NVMe models are returned as read, with no vendor prefix.
  if (starts_with(name, "nvme")) return read_sys_text(roots.path(device + "/model"));
  std::string product = read_sys_text(roots.path(device + "/model"));
  if (product.empty()) product = read_sys_text(roots.path(device + "/name"));  // MMC and SD cards
  return join_disk_model(vendor_name(roots, device), product);
}

std::string disk_kind(const Roots& roots, const std::string& name, const std::string& dir) {
  if (starts_with(name, "nvme")) return "SSD NVMe";
  // The USB test comes before rotational, so a USB hard disk reports "USB". A missing rotational
  // file gives "Disc".
  if (on_usb(dir)) return "USB";
  if (starts_with(name, "mmcblk")) return "card";
  std::string rotational = read_sys_text(roots.path(dir + "/queue/rotational"));
  if (rotational == "1") return "HDD";
  if (rotational == "0") return "SSD";
  return "Disc";
}

std::string first_hwmon_under(const Roots& roots, const std::string& folder) {
  for (const std::string& e : list_folder(roots.path(folder)))
    if (starts_with(e, "hwmon") && e.size() > 5) return folder + "/" + e + "/temp1_input";
  return "";
}

// The drive's temperature file. An NVMe controller carries its hwmon device
// directly; drivetemp puts one under the SCSI device's hwmon folder.
void find_temp(const Roots& roots, const std::string& name, const std::string& device, BlockDisk* d) {
  std::string path = first_hwmon_under(roots, device);
  if (!path.empty()) {
    d->temp_path = path;
    return;
  }
  path = first_hwmon_under(roots, device + "/hwmon");
  if (!path.empty()) {
    d->temp_path = path;
    // Only a non-NVMe drive found through the second lookup is marked slow.
    d->temp_is_slow = !starts_with(name, "nvme");
  }
}

// A sysfs block folder from the mount source: "/dev/sde1" -> class/block
// sde1; "/dev/mapper/vg-root" -> the dm-N whose dm/name is vg-root.
std::string block_dir_of_source(const Roots& roots, const std::string& source) {
  if (!starts_with(source, "/dev/")) return "";
  if (starts_with(source, "/dev/mapper/")) {
    // 12 is the length of "/dev/mapper/", so what remains is the mapper name.
    std::string dm_name = source.substr(12);
    for (const std::string& e : list_folder(roots.path("/sys/block")))
      if (starts_with(e, "dm-") && read_sys_text(roots.path("/sys/block/" + e + "/dm/name")) == dm_name)
        return follow_link(roots, "/sys/block/" + e);
    return "";
  }
  std::string link = "/sys/class/block/" + base_name(source);
  // The link is checked first, so a source without a class/block entry returns "".
  return read_link_text(roots.path(link)).empty() ? "" : follow_link(roots, link);
}

}  // namespace

std::string join_disk_model(std::string_view vendor_text, std::string_view product_text) {
  std::string vendor = trim(vendor_text);
  std::string product = trim(product_text);
  // For example, vendor "ACME" with product "ACME X1" gives "ACME X1", and vendor "ACME" with
  // product "X1" also gives "ACME X1".
  if (vendor.empty() || starts_with(product, vendor)) return product;
  return vendor + " " + product;
}

std::vector<BlockEntry> block_disk_entries(const Roots& roots, const std::vector<std::string>& listing) {
  std::vector<BlockEntry> out;
  for (const std::string& name : listing) {
    std::string dir = follow_link(roots, "/sys/block/" + name);
    // Only the presence of the link is tested here; its target is resolved later in
    // describe_block_disk.
    if (read_link_text(roots.path(dir + "/device")).empty()) continue;
    if (read_sys_text(roots.path(dir + "/hidden")) == "1") continue;
    out.push_back({name, dir});
  }
  return out;
}

uint64_t block_size_bytes(const Roots& roots, const BlockEntry& entry) {
  std::optional<int64_t> sectors = read_sys_i64(roots.path(entry.dir + "/size"));
  // A missing, zero or negative count reads as 0, which callers take as no medium.
  return sectors && *sectors > 0 ? static_cast<uint64_t>(*sectors) * kSectorBytes : 0;
}

BlockDisk describe_block_disk(const Roots& roots, const BlockEntry& entry, uint64_t size_bytes) {
  std::string device = follow_link(roots, entry.dir + "/device");
  BlockDisk d;
  d.name = entry.name;
  d.size = size_bytes;
  d.model = disk_model(roots, entry.name, device);
  d.kind = disk_kind(roots, entry.name, entry.dir);
  // Removable is judged from the block folder's path and flag, not from the device folder.
  d.removable = on_usb(entry.dir) || removable_flag(roots, entry.dir);
  find_temp(roots, entry.name, device, &d);
  return d;
}

std::vector<BlockDisk> list_block_disks(const Roots& roots) {
  std::vector<BlockDisk> out;
  for (const BlockEntry& e : block_disk_entries(roots, list_folder(roots.path("/sys/block")))) {
    uint64_t size = block_size_bytes(roots, e);
    if (size > 0) out.push_back(describe_block_disk(roots, e, size));
  }
  return out;
}

BlockOwner owning_disk(const Roots& roots, const MountEntry& mount) {
  std::string dir;
  // Device numbers with major 0 are anonymous and are not looked up in /sys/dev/block, so they go
  // straight to the source lookup.
  if (!starts_with(mount.dev, "0:")) {
    std::string link = "/sys/dev/block/" + mount.dev;
    if (!read_link_text(roots.path(link)).empty()) dir = follow_link(roots, link);
  }
  if (dir.empty()) dir = block_dir_of_source(roots, mount.source);
  if (dir.empty()) return {};
  for (int hop = 0; hop < kMaxOwnerHops; ++hop) {
    // A partition's parent folder is its disk: .../block/sda/sda1 climbs to .../block/sda.
    if (path_exists(roots.path(dir + "/partition"))) {
      dir = parent_path(dir);
      continue;
    }
    std::vector<std::string> slaves = list_folder(roots.path(dir + "/slaves"));
    if (!slaves.empty()) {
      // Only the first slave is followed, so a volume spread over several disks is credited to one
      // of them.
      dir = follow_link(roots, dir + "/slaves/" + slaves.front());
      continue;
    }
    // Neither a partition nor stacked on another device, so this folder is the whole disk.
    return {base_name(dir), on_usb(dir) || removable_flag(roots, dir)};
  }
  return {};
}

}  // namespace orvel::agent

namespace orvel::agent {

BlockDiskCache::BlockDiskCache(Roots roots) : roots_(std::move(roots)) {}

const std::vector<BlockDisk>& BlockDiskCache::disks() {
  std::vector<std::string> listing = list_folder(roots_.path("/sys/block"));
  // read_once_ forces the first pass to fill entries_ even when the first listing equals the empty
  // initial listing_.
  if (listing != listing_ || !read_once_) {
    read_once_ = true;
    listing_ = std::move(listing);
    entries_.clear();
    for (BlockEntry& e : block_disk_entries(roots_, listing_)) entries_.push_back({std::move(e), std::nullopt});
    // Owners are dropped together with the entries, since a device that comes or goes can change
    // any mount's disk.
    owners_.clear();
  }
  disks_.clear();
  for (Entry& e : entries_) {
    uint64_t size = block_size_bytes(roots_, e.entry);
    if (size == 0) continue;  // an empty card reader: described once a card is in
    // Each entry is described once, at the first pass with a non-zero size. Later passes copy that
    // description and overwrite only the size.
    if (!e.disk) e.disk = describe_block_disk(roots_, e.entry, size);
    e.disk->size = size;
    disks_.push_back(*e.disk);
  }
  return disks_;
}

BlockOwner BlockDiskCache::owner(const MountEntry& mount) {
  // The newline separates dev from source inside the one map key.
  std::string key = mount.dev + '\n' + mount.source;
  auto it = owners_.find(key);
  // A miss calls owning_disk once and stores even an empty result, so an unknown owner is not
  // retried until the listing changes.
  if (it == owners_.end()) it = owners_.emplace(key, owning_disk(roots_, mount)).first;
  return it->second;
}

}  // namespace orvel::agent
