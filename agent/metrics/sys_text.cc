/*
 * Helpers for one-value /proc and /sys files: a trimmed bounded read, its numeric forms, and the
 * digit checks used on folder and file names.
 */
#include "agent/metrics/sys_text.h"

#include <limits>

#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {

std::string read_sys_text(const std::string& path) {
  std::string text;
  // Files are read up to 64 KiB.
  if (!read_small_file(path, &text, 64 * 1024)) return "";
  return trim(text);
}

std::optional<uint64_t> read_sys_u64(const std::string& path) { return parse_u64(read_sys_text(path)); }

std::optional<int64_t> read_sys_i64(const std::string& path) { return parse_i64(read_sys_text(path)); }

bool is_all_digits(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int> number_in_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // At least one character must lie between prefix and suffix: "intel-rapl:" alone is rejected,
  // and "intel-rapl:0:1" fails the digit check below.
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!is_all_digits(digits)) return std::nullopt;
  std::optional<uint64_t> n = parse_u64(digits);
  // Values past int's maximum give none rather than a wrapped int.
  if (*n > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace orvel::agent
