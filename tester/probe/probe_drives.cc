#include "tester/probe/probe_drives.h"

#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "platform/small_file.h"
#include "platform/write_probe.h"

namespace orvel::tester {

namespace fs = std::filesystem;

namespace {

// sysfs's "removable" and "size": one number each.
constexpr size_t kMaxSysValueBytes = 4096;

// True when `path` is `mount_point` or lies below it.
bool path_is_under(const std::string& path, const std::string& mount_point) {
  if (mount_point == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mount_point.size(), mount_point) != 0) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

std::string canonical_or_empty(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? std::string() : c.string();
}

// The sysfs folder of the mount's block device. Major 0 (btrfs and other
// anonymous device numbers) is not in /sys/dev/block, so the source's kernel
// name is tried as well.
std::string block_device_dir(const DriveProbeSources& src, const MountEntry& m) {
  std::string dir = canonical_or_empty(fs::path(src.sys_root) / "dev" / "block" / m.dev);
  if (!dir.empty()) return dir;
  std::string name = canonical_or_empty(m.source);
  name = fs::path(name.empty() ? m.source : name).filename().string();
  if (name.empty()) return "";
  return canonical_or_empty(fs::path(src.sys_root) / "class" / "block" / name);
}

bool device_is_removable(const std::string& dev_dir) {
  if (dev_dir.empty()) return false;
  if (dev_dir.find("/usb") != std::string::npos) return true;
  // A partition has no "removable" file of its own; its disk does.
  std::string flag = trim(read_small_text(dev_dir + "/removable", kMaxSysValueBytes));
  if (flag.empty()) flag = trim(read_small_text(fs::path(dev_dir).parent_path().string() + "/removable", kMaxSysValueBytes));
  return flag == "1";
}

std::string volume_label_of(const std::string& by_label_dir, const std::string& kernel_name) {
  if (kernel_name.empty()) return "";
  std::error_code ec;
  fs::directory_iterator it(by_label_dir, ec);
  if (ec) return "";
  std::string found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code link_ec;
    fs::path target = fs::read_symlink(it->path(), link_ec);
    if (link_ec || target.filename().string() != kernel_name) continue;
    // Directory order is arbitrary: take the smallest name so that the label
    // does not change from one probe to the next.
    std::string label = decode_udev_label(it->path().filename().string());
    if (found.empty() || label < found) found = label;
  }
  return found;
}

}  // namespace

std::string decode_udev_label(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex_value(name[i + 2]) >= 0 &&
        hex_value(name[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(name[i + 2]) * 16 + hex_value(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::string disk_label(const std::string& drive, const std::string& volume_label, bool removable) {
  std::string label = "Disc " + drive;
  if (!volume_label.empty()) label += " (" + volume_label + ")";
  if (removable) label += " (USB)";
  return label;
}

std::string system_test_folder(const std::string& tmpdir, const std::vector<MountEntry>& entries) {
  if (!tmpdir.empty() && tmpdir[0] == '/') {
    std::string path = tmpdir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const MountEntry* holder = nullptr;
    for (const MountEntry& m : entries) {
      // The longest mount point wins; at equal length the later mount hides
      // the earlier one.
      if (path_is_under(path, m.mount_point) &&
          (!holder || m.mount_point.size() >= holder->mount_point.size())) {
        holder = &m;
      }
    }
    if (holder && !holder->read_only && is_disk_fs_type(holder->fs_type) &&
        holder->source.compare(0, 5, "/dev/") == 0) {
      return path;
    }
  }
  return "/var/tmp";
}

std::vector<DiskInfo> probe_drives(const DriveProbeSources& src) {
  std::vector<MountEntry> all = parse_mountinfo(read_small_text(src.mountinfo_path, kMaxMountinfoBytes));
  std::string tmpdir = src.tmpdir;
  if (!tmpdir.empty()) {
    std::string real = canonical_or_empty(tmpdir);
    if (!real.empty()) tmpdir = real;
  }
  std::vector<DiskInfo> drives;
  for (const MountEntry& m : disk_mounts(all)) {
    DiskInfo d;
    d.drive = m.mount_point;
    if (m.mount_point == "/") {
      d.folder = system_test_folder(tmpdir, all);
    } else {
      if (!src.writable || !src.writable(m.mount_point)) continue;
      d.folder = m.mount_point;
    }
    std::string dev_dir = block_device_dir(src, m);
    std::string kernel_name = dev_dir.empty() ? std::string() : fs::path(dev_dir).filename().string();
    d.label = disk_label(d.drive, volume_label_of(src.by_label_dir, kernel_name), device_is_removable(dev_dir));
    d.device = kernel_name;
    // sysfs counts 512-byte sectors whatever the device's own sector size.
    if (!dev_dir.empty()) {
      const long long sectors = parse_ll(read_small_text(dev_dir + "/size", kMaxSysValueBytes).c_str());
      if (sectors > 0) d.size_bytes = static_cast<uint64_t>(sectors) * 512;
    }
    drives.push_back(std::move(d));
  }
  return drives;
}

std::vector<DiskInfo> probe_machine_drives() {
  DriveProbeSources src;
  const char* tmp = std::getenv("TMPDIR");
  src.tmpdir = tmp ? tmp : "";
  src.writable = folder_accepts_new_file;
  return probe_drives(src);
}

}  // namespace orvel::tester
