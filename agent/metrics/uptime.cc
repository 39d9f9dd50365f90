/*
 * Reads at most 256 bytes of /proc/uptime and converts them with parse_decimal, giving NaN when no
 * value comes back.
 */
#include "agent/metrics/uptime.h"

#include <cmath>

#include "agent/metrics/sys_text.h"
#include "platform/small_file.h"

namespace orvel::agent {

double parse_uptime(std::string_view text) { return parse_decimal(text).value_or(NAN); }

double uptime_seconds(const Roots& roots) { return parse_uptime(read_small_text(roots.path("/proc/uptime"), 256)); }

}  // namespace orvel::agent
