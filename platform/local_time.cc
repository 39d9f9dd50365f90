/*
 * Formats Unix seconds as local time: localtime_r, then strftime into a 128-byte buffer.
 */
#include "platform/local_time.h"

#include <ctime>

namespace orvel {

std::string format_local_time(long long unix_seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return "";
  char buf[128];
  // strftime returns 0 when the result does not fit, giving an empty string.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace orvel
