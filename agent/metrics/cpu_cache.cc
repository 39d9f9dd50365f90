/*
 * read_cpu_caches collects one CpuCache per indexM folder of each given CPU, parsing sizes with
 * parse_cache_size. cache_summary folds that list into one text of per-level sums, each formatted
 * by cache_size_text. Duplicates are removed in the summary, not in the reader, so the reader
 * keeps every CPU's copy of a shared cache.
 */
#include "agent/metrics/cpu_cache.h"

#include <cstdio>
#include <limits>
#include <set>
#include <tuple>

#include "agent/metrics/sys_text.h"
#include "platform/small_file.h"

namespace orvel::agent {

std::optional<uint64_t> parse_cache_size(std::string_view text) {
  auto v = parse_u64(text);
  if (!v) return std::nullopt;
  // The unit is the first character after the digits and blanks. "48K" gives 48 << 10 = 49152; an
  // unknown letter, or none, leaves the number as is.
  size_t unit_at = text.find_first_not_of(" \t0123456789");
  char unit = unit_at == std::string_view::npos ? '\0' : text[unit_at];
  int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
  // Saturates at the largest uint64_t instead of letting the shift drop high bits.
  if (*v > (std::numeric_limits<uint64_t>::max() >> shift)) return std::numeric_limits<uint64_t>::max();
  return *v << shift;
}

std::string cache_size_text(uint64_t bytes) {
  char buf[32];
  // Sizes up to 1048575 bytes are shown in KB, truncated. For example, 49152 gives "48 KB" and
  // 2097152 gives "2 MB".
  if (bytes <= 1048575)
    std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>(bytes >> 10));
  else
    std::snprintf(buf, sizeof buf, "%llu MB", static_cast<unsigned long long>(bytes >> 20));
  return buf;
}

std::string cache_summary(const std::vector<CpuCache>& caches) {
  uint64_t sum[4] = {0, 0, 0, 0};  // by level
  std::set<std::tuple<int, std::string, std::string>> seen;
  for (const CpuCache& c : caches) {
    if (c.level < 1 || c.level > 3) continue;
    if (c.level == 1 && c.type != "Data") continue;
    // A cache is keyed by its id if it has one, else by its shared CPU list, else it counts as its
    // own. Together with level and type, this key decides what is a duplicate.
    std::string identity = !c.id.empty()                ? "id " + c.id
                           : !c.shared_cpu_list.empty() ? "cpus " + c.shared_cpu_list
                                                        // Nothing ties it to other CPUs' folders.
                                                        : "own " + std::to_string(c.cpu) + "/" + std::to_string(c.index);
    if (!seen.insert({c.level, c.type, identity}).second) continue;
    uint64_t& s = sum[c.level];
    // The sum saturates instead of wrapping around.
    s = s > std::numeric_limits<uint64_t>::max() - c.size_bytes ? std::numeric_limits<uint64_t>::max()
                                                                : s + c.size_bytes;
  }
  std::string text;
  const char* names[4] = {"", "L1d ", "L2 ", "L3 "};
  for (int level = 1; level <= 3; ++level) {
    if (sum[level] == 0) continue;
    if (!text.empty()) text += " \xC2\xB7 ";
    text += names[level] + cache_size_text(sum[level]);
  }
  return text;
}

std::vector<CpuCache> read_cpu_caches(const Roots& roots, const std::vector<int>& cpus) {
  std::vector<CpuCache> caches;
  for (int cpu : cpus) {
    std::string dir = roots.path("/sys/devices/system/cpu/cpu") + std::to_string(cpu) + "/cache/";
    for (const std::string& name : list_folder(dir)) {
      if (name.compare(0, 5, "index") != 0 || !is_all_digits(std::string_view(name).substr(5))) continue;
      std::string base = dir + name + "/";
      auto level = read_sys_u64(base + "level");
      auto size = parse_cache_size(read_sys_text(base + "size"));
      // Levels above 16 are skipped, which keeps the value within int when cast.
      if (!level || !size || *level > 16) continue;
      CpuCache c;
      c.cpu = cpu;
      // The index is masked to 16 bits so a long digit run still fits an int; a failed parse gives
      // 0.
      c.index = static_cast<int>(parse_u64(std::string_view(name).substr(5)).value_or(0) & 0xFFFF);
      c.level = static_cast<int>(*level);
      c.type = read_sys_text(base + "type");
      c.size_bytes = *size;
      c.id = read_sys_text(base + "id");
      c.shared_cpu_list = read_sys_text(base + "shared_cpu_list");
      caches.push_back(std::move(c));
    }
  }
  return caches;
}

}  // namespace orvel::agent
