/*
 * Parses kernel CPU lists such as "0-3,8" into sorted, distinct CPU numbers, and applies this to
 * the online file. Any malformed part makes the whole result empty rather than partial.
 */
#include "agent/metrics/cpu_list.h"

#include "agent/metrics/sys_text.h"
#include "common/base/text.h"

namespace orvel::agent {
namespace {

bool parse_cpu_number(std::string_view text, int* out) {
  // Signs, spaces and other characters fail here. Values above kMaxCpuId are refused, which also
  // caps the size of the bitmap.
  if (text.empty() || !is_all_digits(text)) return false;
  auto v = parse_u64(text);
  if (!v || *v > static_cast<uint64_t>(kMaxCpuId)) return false;
  *out = static_cast<int>(*v);
  return true;
}

}  // namespace

std::vector<int> parse_cpu_list(std::string_view text) {
  std::string trimmed = trim(text);
  // A bitmap, so repeated ranges in a corrupt file cost nothing extra.
  std::vector<bool> listed;
  std::string_view rest = trimmed;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t dash = part.find('-');
    int first = 0, last = 0;
    if (dash == std::string_view::npos) {
      if (!parse_cpu_number(part, &first)) return {};
      last = first;
    } else if (!parse_cpu_number(part.substr(0, dash), &first) ||
               !parse_cpu_number(part.substr(dash + 1), &last) || last < first) {
      return {};
    }
    if (listed.size() <= static_cast<size_t>(last)) listed.resize(static_cast<size_t>(last) + 1);
    for (int c = first; c <= last; ++c) listed[static_cast<size_t>(c)] = true;
    // For example, "0-3," splits off "0-3" and leaves rest empty after a found comma, so it is
    // refused. An empty text skips the loop and gives an empty list.
    if (comma != std::string_view::npos && rest.empty()) return {};  // a trailing comma
  }
  std::vector<int> cpus;
  // Reading the bitmap back gives ascending order with duplicates merged: "2,0-2" gives 0, 1, 2.
  for (size_t c = 0; c < listed.size(); ++c)
    if (listed[c]) cpus.push_back(static_cast<int>(c));
  return cpus;
}

std::vector<int> read_online_cpus(const Roots& roots) {
  return parse_cpu_list(read_sys_text(roots.path("/sys/devices/system/cpu/online")));
}

}  // namespace orvel::agent
