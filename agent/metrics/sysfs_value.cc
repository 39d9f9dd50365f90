/*
 * Reads small /proc and /sys files under the given roots and turns their text into numbers.
 * read_sysfs_int reads the file and hands the text to parse_sysfs_int, and number_in_name reuses
 * parse_counter on the middle of a name. Every parser requires the whole input to be consumed, so
 * trailing characters give nullopt.
 */
#include "agent/metrics/sysfs_value.h"

#include <charconv>
#include <limits>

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
  // from_chars does not accept a leading '+', so it is dropped here; a lone "+" leaves an empty
  // view, which fails below.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return value;
}

std::optional<uint64_t> parse_counter(std::string_view digits) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

std::optional<int> number_in_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The name must be strictly longer than prefix plus suffix, so "temp_input" with nothing between
  // "temp" and "_input" is refused before any parsing.
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return std::nullopt;
  std::optional<uint64_t> n = parse_counter(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  if (!n || *n > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<int64_t> read_sysfs_int(const Roots& roots, std::string_view path) {
  std::string text;
  if (!read_small_file(roots.path(path), &text)) return std::nullopt;
  return parse_sysfs_int(text);
}

}  // namespace orvel::agent
