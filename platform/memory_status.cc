#include "platform/memory_status.h"

#include <algorithm>
#include <vector>

#include "common/base/meminfo.h"
#include "common/base/mountinfo.h"
#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel {

namespace {

// /proc/self/cgroup: one line per hierarchy.
constexpr size_t kMaxCgroupListBytes = 64 * 1024;
// memory.max and the like: one number.
constexpr size_t kMaxCgroupValueBytes = 4096;

// A cgroup's memory files, by hierarchy version.
struct CgroupFiles {
  const char* limit;
  const char* usage;
};
constexpr CgroupFiles kV2{"memory.max", "memory.current"};
constexpr CgroupFiles kV1{"memory.limit_in_bytes", "memory.usage_in_bytes"};

// Mount point (under root) and the mount's own root for one hierarchy.
struct Hierarchy {
  std::string mount_point;
  std::string mount_root;
  std::string cgroup_path;
  CgroupFiles files;
};

// Finds the memory hierarchies of this process: the v2 unified one and a v1
// "memory" controller, whichever exist.
std::vector<Hierarchy> find_hierarchies(const std::string& root) {
  std::string v2_path, v1_path;
  bool have_v2 = false, have_v1 = false;
  for (const std::string& line : split_lines(read_small_text(root + "/proc/self/cgroup", kMaxCgroupListBytes))) {
    const auto parts = split_at(line, ':');
    if (parts.size() < 3) continue;
    const size_t path_at = parts[0].size() + parts[1].size() + 2;
    const std::string path(std::string_view(line).substr(path_at));
    if (parts[0] == "0" && parts[1].empty()) {
      v2_path = path;
      have_v2 = true;
    }
    for (std::string_view c : split_at(parts[1], ',')) {
      if (c == "memory") {
        v1_path = path;
        have_v1 = true;
      }
    }
  }
  std::vector<Hierarchy> out;
  for (const MountEntry& m : parse_mountinfo(read_small_text(root + "/proc/self/mountinfo", kMaxMountinfoBytes))) {
    if (m.fs_type == "cgroup2" && have_v2) {
      out.push_back({m.mount_point, m.root, v2_path, kV2});
      have_v2 = false;
    } else if (m.fs_type == "cgroup" && have_v1) {
      for (std::string_view o : split_at(m.super_options, ',')) {
        if (o == "memory") {
          out.push_back({m.mount_point, m.root, v1_path, kV1});
          have_v1 = false;
        }
      }
    }
  }
  return out;
}

// The smallest room (limit - usage) over the cgroup and its ancestors.
std::optional<uint64_t> cgroup_room(const std::string& root, const Hierarchy& h) {
  std::string rel = h.cgroup_path;
  // Inside a cgroup namespace or a bind mount, the mount shows the tree from
  // its own root down.
  if (h.mount_root != "/" && rel.rfind(h.mount_root, 0) == 0) rel = rel.substr(h.mount_root.size());
  if (rel.find("..") != std::string::npos) return std::nullopt;
  std::optional<uint64_t> room;
  for (;;) {
    const std::string dir = root + h.mount_point + (rel == "/" ? "" : rel);
    const auto limit = parse_u64(read_small_text(dir + "/" + h.files.limit, kMaxCgroupValueBytes));  // "max" fails: no limit
    if (limit) {
      const uint64_t usage = parse_u64(read_small_text(dir + "/" + h.files.usage, kMaxCgroupValueBytes)).value_or(0);
      const uint64_t r = *limit > usage ? *limit - usage : 0;
      room = room ? std::min(*room, r) : r;
    }
    if (rel.empty() || rel == "/") break;
    const size_t slash = rel.rfind('/');
    rel = slash == 0 || slash == std::string::npos ? "/" : rel.substr(0, slash);
  }
  return room;
}

}  // namespace

std::optional<uint64_t> parse_mem_available(std::string_view meminfo) {
  const std::optional<uint64_t> kb = parse_meminfo_fields(meminfo).mem_available;
  if (!kb || *kb > UINT64_MAX / 1024) return std::nullopt;
  return *kb * 1024;
}

AvailableMemory read_available_memory(const std::string& root) {
  AvailableMemory m;
  const auto avail = parse_mem_available(read_small_text(root + "/proc/meminfo", kMaxMeminfoBytes));
  if (!avail) return m;
  m.ok = true;
  m.bytes = *avail;
  for (const Hierarchy& h : find_hierarchies(root)) {
    if (const auto room = cgroup_room(root, h)) m.bytes = std::min(m.bytes, *room);
  }
  return m;
}

}  // namespace orvel
