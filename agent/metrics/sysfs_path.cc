/*
 * Resolves sysfs paths as text. normalize_path rebuilds a path from its components, and
 * parent_path and base_name split it. follow_link joins a link's text to its folder before
 * normalising.
 */
#include "agent/metrics/sysfs_path.h"

#include <vector>

#include "platform/small_file.h"

namespace orvel::agent {

std::string normalize_path(std::string_view absolute) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  // Using <= lets the component after the final slash be taken; "a/./b//c" gives "/a/b/c".
  while (i <= absolute.size()) {
    size_t slash = absolute.find('/', i);
    if (slash == std::string_view::npos) slash = absolute.size();
    std::string_view part = absolute.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

std::string parent_path(std::string_view absolute) {
  size_t slash = absolute.rfind('/');
  // A path without a slash, or directly under "/", has "/" as its parent.
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(absolute.substr(0, slash));
}

std::string base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string follow_link(const Roots& roots, std::string_view path) {
  std::string target = read_link_text(roots.path(path));
  // An empty link text, as for a path that is not a link, leaves the path itself.
  if (target.empty()) return normalize_path(path);
  if (target[0] == '/') return normalize_path(target);
  // Example: /sys/block/sda with link text "../devices/x/sda" gives "/sys/devices/x/sda".
  return normalize_path(parent_path(path) + "/" + target);
}

}  // namespace orvel::agent
