/*
 * Reads the kernel's memory summary into MeminfoFields line by line. Each line splits at its first
 * colon, the text after the colon goes through parse_u64, and only seven known keys fill a field.
 */
#include "common/base/meminfo.h"

#include <string>

#include "common/base/num_parse.h"
#include "common/base/text.h"

namespace orvel {

MeminfoFields parse_meminfo_fields(std::string_view text) {
  MeminfoFields f;
  for (const std::string& line : split_lines(text)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, colon);
    // parse_u64 skips the blanks and stops at the unit, so "MemTotal:   16384 kB" gives 16384.
    const std::optional<uint64_t> value = parse_u64(std::string_view(line).substr(colon + 1));
    if (!value) continue;
    if (key == "MemTotal") f.mem_total = value;
    else if (key == "MemFree") f.mem_free = value;
    else if (key == "MemAvailable") f.mem_available = value;
    else if (key == "Buffers") f.buffers = value;
    else if (key == "Cached") f.cached = value;
    else if (key == "SwapTotal") f.swap_total = value;
    else if (key == "SwapFree") f.swap_free = value;
  }
  return f;
}

}  // namespace orvel
