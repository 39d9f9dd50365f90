// Following sysfs links by text. A link such as /sys/block/sda points into
// /sys/devices; its target is joined to the link's folder and normalised
// without asking the real "/", so the same code walks a fixture tree under a
// Roots prefix. Paths here are live paths ("/sys/..."), never prefixed.
#pragma once

#include <string>
#include <string_view>

#include "agent/metrics/roots.h"

namespace orvel::agent {

// Removes "." and empty components and applies "..": "/sys/block/../dev" ->
// "/sys/dev". ".." above "/" stays at "/".
std::string normalize_path(std::string_view absolute);

// The folder part of an absolute path: "/sys/block/sda" -> "/sys/block".
std::string parent_path(std::string_view absolute);

// The last component: "/sys/block/sda" -> "sda".
std::string base_name(std::string_view path);

// Where `path` leads when its last component is a link: the link text joined
// to the link's folder (an absolute target is taken from the root), then
// normalised. A path that is not a link comes back normalised. The folders
// above the last component must be real folders (they are in sysfs once the
// class link itself was followed).
std::string follow_link(const Roots& roots, std::string_view path);

}  // namespace orvel::agent
