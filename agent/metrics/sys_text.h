// The small text values of /proc and /sys: one bounded read per file, the
// numbers read through common/base/num_parse.h. Nothing here reports an
// error: an unreadable file or a field that is not a number is "missing", and
// the caller decides what missing means for its value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/num_parse.h"  // parse_u64, parse_i64, parse_decimal

namespace orvel::agent {

// The file's text with blanks, tabs, CR and LF trimmed from both ends; ""
// when it cannot be read. For one-value sysfs files ("48K", "Battery").
std::string read_sys_text(const std::string& path);

// The cap of a /proc or /sys file read whole (platform's read_small_text)
// when the reader names none of its own.
inline constexpr size_t kMaxProcTextBytes = 1 << 20;

// read_sys_text followed by parse_u64: a sysfs counter such as energy_now.
std::optional<uint64_t> read_sys_u64(const std::string& path);

// read_sys_text followed by parse_i64: a value that may be negative (hwmon
// millidegrees, a link speed of -1).
std::optional<int64_t> read_sys_i64(const std::string& path);

// True when `name` is a non-empty run of decimal digits (a /proc pid folder).
bool is_all_digits(std::string_view name);

// The number between `prefix` and `suffix` in a name, digits only:
// ("temp12_input", "temp", "_input") -> 12, ("package-1", "package-", "")
// -> 1; missing when the name has another shape or the number is beyond int.
std::optional<int> number_in_name(std::string_view name, std::string_view prefix, std::string_view suffix);

}  // namespace orvel::agent
