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

}  // namespace orvel::agent
