// The fields of /proc/meminfo that the programs use, as the kernel writes
// them (KiB). The one parser of that file: the tester's memory budget and the
// agent's memory figures both start here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvel {

// The most of /proc/meminfo read (a few KiB on any machine).
inline constexpr size_t kMaxMeminfoBytes = 64 * 1024;

// KiB; missing when the line is absent or its value is not a number.
struct MeminfoFields {
  std::optional<uint64_t> mem_total;
  std::optional<uint64_t> mem_free;
  std::optional<uint64_t> mem_available;  // kernels since 3.14
  std::optional<uint64_t> buffers;
  std::optional<uint64_t> cached;
  std::optional<uint64_t> swap_total;
  std::optional<uint64_t> swap_free;
};

// Lines "Key:   value kB"; the value is read as parse_u64 reads it (digits
// after the blanks, saturating). Other lines and keys are skipped; a key
// given twice keeps its last value.
MeminfoFields parse_meminfo_fields(std::string_view text);

}  // namespace orvel
