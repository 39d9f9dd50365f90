// Where the collectors find the system's files. In production the prefix is
// "" and paths are the real /proc, /sys, /etc/os-release and
// /var/lib/Orvel/sensors.tsv; tests put the prefix on a fixture tree.
#pragma once

#include <string>
#include <string_view>

namespace orvel::agent {

struct Roots {
  std::string prefix;  // "" on a live system

  // `absolute` is the path on a live system ("/proc/stat").
  std::string path(std::string_view absolute) const { return prefix + std::string(absolute); }
};

}  // namespace orvel::agent
