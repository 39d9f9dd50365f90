#include "agent/metrics/sysfs_value.h"

#include <charconv>

#include "common/text.h"
#include "platform/small_file.h"

namespace orvel::agent {

std::string read_sysfs_text(const Roots& roots, std::string_view path) {
  std::string text;
  if (!read_small_file(roots.path(path), &text)) return "";
  return trim(text);
}

std::optional<int64_t> parse_sysfs_int(std::string_view text) {
  std::string t = trim(text);
  std::string_view v = t;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return value;
}

std::optional<int64_t> read_sysfs_int(const Roots& roots, std::string_view path) {
  std::string text;
  if (!read_small_file(roots.path(path), &text)) return std::nullopt;
  return parse_sysfs_int(text);
}

}  // namespace orvel::agent
