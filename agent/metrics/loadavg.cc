/*
 * Reads /proc/loadavg under the given roots, at most 256 bytes, and parses its first three words
 * into the 1, 5 and 15 minute averages.
 */
#include "agent/metrics/loadavg.h"

#include <cmath>
#include <optional>
#include <vector>

#include "agent/metrics/sys_text.h"
#include "common/base/text.h"
#include "platform/small_file.h"

namespace orvel::agent {

LoadAverages parse_loadavg(std::string_view text) {
  const std::vector<std::string_view> words = split_words(trim_view(text));
  LoadAverages out{NAN, NAN, NAN};
  if (words.size() < 3) return out;
  for (size_t i = 0; i < 3; ++i) {
    std::optional<double> v = parse_decimal(words[i]);
    // One bad word voids all three, so a partial result is never returned: "0.2 x 0.4" gives NaN,
    // NaN, NaN.
    if (!v) return LoadAverages{NAN, NAN, NAN};
    out[i] = *v;
  }
  return out;
}

LoadAverages read_loadavg(const Roots& roots) {
  return parse_loadavg(read_small_text(roots.path("/proc/loadavg"), 256));
}

}  // namespace orvel::agent
