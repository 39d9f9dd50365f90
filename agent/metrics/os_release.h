// The system's edition text: PRETTY_NAME of os-release
// ("Debian GNU/Linux 12 (bookworm)").
#pragma once

#include <string>
#include <string_view>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// PRETTY_NAME of an os-release text with its shell-style quoting removed
// (double quotes with backslash escapes, or single quotes); "" when absent.
std::string parse_os_release_pretty_name(std::string_view text);

// From /etc/os-release, else /usr/lib/os-release; "" when neither names it.
std::string read_os_edition(const Roots& roots);

}  // namespace orvel::agent
