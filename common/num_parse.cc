/*
 * Converts C strings to numbers with the meaning of atoi, atof and strtoul, giving 0 for null
 * text. parse_int narrows parse_ll's result by clamping, and clamp_to_ll bounds a double before
 * its cast to an integer.
 */
#include "common/num_parse.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace orvel {

long long parse_ll(const char* text) {
  if (!text) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);  // saturates at LLONG_MIN/MAX
  return v;
}

int parse_int(const char* text) {
  long long v = parse_ll(text);
  // Saturates to the int range, e.g. "3000000000" gives INT_MAX instead of a wrapped value.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double parse_double(const char* text) {
  if (!text) return 0.0;
  return std::strtod(text, nullptr);
}

uint32_t parse_u32(const char* text) {
  if (!text) return 0;
  // 32-bit strtoul: an optional sign, the magnitude saturating at the largest
  // value, a '-' negating in unsigned arithmetic ("-1" gives 4294967295).
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // Without a digit after the optional sign the result is 0, e.g. "+x".
  if (*p < '0' || *p > '9') return 0;
  unsigned long long mag = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    mag = mag * 10 + static_cast<unsigned>(*p - '0');
    // Checked after every digit, so mag never exceeds 10 * UINT32_MAX + 9 and cannot overflow 64
    // bits; "4294967296" gives UINT32_MAX.
    if (mag > UINT32_MAX) return UINT32_MAX;
  }
  uint32_t v = static_cast<uint32_t>(mag);
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

long long clamp_to_ll(double v, long long lo, long long hi, long long nan_value) {
  if (std::isnan(v)) return nan_value;
  if (v <= static_cast<double>(lo)) return lo;
  // For hi = LLONG_MAX the double is 2^63, so a value the cast could not hold returns hi first.
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<long long>(v);
}

}  // namespace orvel
