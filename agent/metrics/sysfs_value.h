// One bounded read of a small /proc or /sys file, as text or as a number.
// A file that is missing, unreadable (EIO, ENODATA, EAGAIN from a broken
// driver) or not a number gives "no value"; nothing is retried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// The file's text trimmed of blanks, tabs, CR and LF; "" when unreadable.
std::string read_sysfs_text(const Roots& roots, std::string_view path);

// A whole decimal integer (optional sign, surrounding white space allowed);
// nullopt for anything else, including out-of-range values.
std::optional<int64_t> parse_sysfs_int(std::string_view text);
std::optional<int64_t> read_sysfs_int(const Roots& roots, std::string_view path);

// Digits only, as /proc counters are printed: "12345" -> 12345; nullopt for
// anything else.
std::optional<uint64_t> parse_counter(std::string_view digits);

// The number after `prefix` in a name: ("temp12_input", "temp", "_input")
// -> 12, ("package-1", "package-", "") -> 1; nullopt when the name has
// another shape or the number is negative or beyond int.
std::optional<int> number_in_name(std::string_view name, std::string_view prefix, std::string_view suffix);

}  // namespace orvel::agent
