#include "agent/metrics/sys_text.h"

#include <charconv>
#include <limits>

#include "common/text.h"
#include "platform/small_file.h"

namespace orvel::agent {
namespace {

std::string_view skip_blanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return text.substr(i);
}

}  // namespace

std::string read_sys_text(const std::string& path) {
  std::string text;
  if (!read_small_file(path, &text, 64 * 1024)) return "";
  return trim(text);
}

std::string read_proc_text(const std::string& path, size_t max_bytes) {
  std::string text;
  if (!read_small_file(path, &text, max_bytes)) return "";
  return text;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  text = skip_blanks(text);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
    v = v * 10 + digit;
  }
  return v;
}

std::optional<int64_t> parse_i64(std::string_view text) {
  text = skip_blanks(text);
  bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) text.remove_prefix(1);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  auto mag = parse_u64(text);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) return *mag > kMax ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*mag);
  return *mag > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(*mag);
}

std::optional<double> parse_decimal(std::string_view text) {
  text = skip_blanks(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // from_chars also reads "nan" and "inf", which no kernel file means.
  size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
  if (first >= text.size() || !((text[first] >= '0' && text[first] <= '9') || text[first] == '.')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return v;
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
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!is_all_digits(digits)) return std::nullopt;
  std::optional<uint64_t> n = parse_u64(digits);
  if (*n > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace orvel::agent
