/*
 * Implements the number readers in two layers. The atoi-style readers wrap strtoll, strtod or
 * hand-written digit loops. The optional readers share three helpers: read_strtod for the strtod
 * family, parse_digits_saturating for integer digits and read_decimal for the from_chars family.
 * They differ mainly in which readings they refuse, and the integer paths saturate before they can
 * overflow.
 */
#include "common/base/num_parse.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/base/text.h"

namespace orvel {

long long parse_ll(const char* text) {
  if (!text) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);  // saturates at LLONG_MIN/MAX
  return v;
}

int parse_int(const char* text) {
  long long v = parse_ll(text);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double parse_double(const char* text) {
  if (!text) return 0.0;
  return std::strtod(text, nullptr);
}

namespace {

// What strtod makes of a text: its value, how many characters it read (0
// when no number starts the text) and whether it reported a range error.
struct StrtodReading {
  double value = 0;
  size_t used = 0;
  bool range_error = false;
};

StrtodReading read_strtod(std::string_view text) {
  const std::string terminated(text);  // strtod needs a terminated text
  char* end = nullptr;
  // errno is cleared first so that an ERANGE seen afterwards comes from this strtod call; used is
  // counted on the copy, which holds the same characters as text.
  errno = 0;
  StrtodReading r;
  r.value = std::strtod(terminated.c_str(), &end);
  r.range_error = errno == ERANGE;
  r.used = static_cast<size_t>(end - terminated.c_str());
  return r;
}

}  // namespace

std::optional<double> parse_strtod_prefix(std::string_view text) {
  const StrtodReading r = read_strtod(text);
  if (r.used == 0) return std::nullopt;
  return r.value;
}

std::optional<double> parse_strtod_finite_prefix(std::string_view text) {
  const StrtodReading r = read_strtod(text);
  // ERANGE covers underflow as well as overflow, so "1e-400" is refused here even though strtod
  // gives a finite value for it.
  if (r.used == 0 || r.range_error || !std::isfinite(r.value)) return std::nullopt;
  return r.value;
}

std::optional<double> parse_strtod_whole_finite(std::string_view text) {
  const StrtodReading r = read_strtod(text);
  // An underflow is no refusal here: the tiny value strtod gives is judged
  // by the caller's range.
  if (r.used == 0 || r.used != text.size() || !std::isfinite(r.value)) return std::nullopt;
  return r.value;
}

std::optional<int32_t> parse_strtol_int32_prefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // This digit check makes "+" or " -x" give nothing, where parse_digits_saturating alone would
  // give 0.
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  // Saturating just past int32, so that any longer number is refused.
  const uint64_t magnitude = parse_digits_saturating(text.substr(i), uint64_t{1} << 32);
  // The magnitude is at most 2^32, so the negation fits int64. "-2147483648" lands exactly on
  // INT32_MIN, while "2147483648" is refused.
  const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

uint32_t parse_u32(const char* text) {
  if (!text) return 0;
  // 32-bit strtoul: an optional sign, the magnitude saturating at the largest
  // value, a '-' negating in unsigned arithmetic ("-1" gives 4294967295).
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (*p < '0' || *p > '9') return 0;
  unsigned long long mag = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    mag = mag * 10 + static_cast<unsigned>(*p - '0');
    // Stopping as soon as the value passes UINT32_MAX keeps mag*10+9 inside unsigned long long; a
    // negative overflow such as "-99999999999" also gives UINT32_MAX.
    if (mag > UINT32_MAX) return UINT32_MAX;
  }
  uint32_t v = static_cast<uint32_t>(mag);
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

uint64_t parse_digits_saturating(std::string_view text, uint64_t max) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // v > (max - d) / 10 is the test v*10 + d > max done without overflow. With max 100, v 10 and
    // d 1 it sees 10 > 9 and saturates, and once v is at max every further digit keeps it there.
    v = v > (max - d) / 10 ? max : v * 10 + d;
  }
  return v;
}

namespace {

std::string_view skip_blanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return text.substr(i);
}

}  // namespace

std::optional<uint64_t> parse_whole_hex(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    const int digit = hex_value(c);
    // Refusing when v is above max>>4 keeps the shift from dropping high bits: sixteen digits
    // always fit, and a seventeenth fits only after leading zeros.
    if (digit < 0 || v > (std::numeric_limits<uint64_t>::max() >> 4)) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(digit);
  }
  return v;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  text = skip_blanks(text);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  return parse_digits_saturating(text);
}

std::optional<int64_t> parse_i64(std::string_view text) {
  text = skip_blanks(text);
  bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) text.remove_prefix(1);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  auto mag = parse_u64(text);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A magnitude of exactly 2^63 also maps to INT64_MIN, so "-9223372036854775808" is read exactly
  // while any larger magnitude saturates there.
  if (negative) return *mag > kMax ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*mag);
  return *mag > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(*mag);
}

namespace {

// The number in `format` that starts `text` after blanks, with `*end` set to
// where it stops. from_chars alone would also take "nan" and "inf" and
// refuse a leading '+'.
std::optional<double> read_decimal(std::string_view text, std::chars_format format, const char** end) {
  text = skip_blanks(text);
  const bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  const size_t first = !plus && !text.empty() && text[0] == '-' ? 1 : 0;
  // The character after the sign must be a digit or a point, which keeps out "nan", "inf" and a
  // second sign such as "+-1" before from_chars sees them.
  if (first >= text.size() || !((text[first] >= '0' && text[first] <= '9') || text[first] == '.')) return std::nullopt;
  double v = 0;
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), v, format);
  // A value outside a double's range makes from_chars report an error, which becomes nothing here;
  // end is set only on success.
  if (ec != std::errc() || stop == text.data()) return std::nullopt;
  *end = stop;
  return v;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  const char* end = nullptr;
  return read_decimal(text, std::chars_format::fixed, &end);
}

std::optional<double> parse_decimal_with_exponent(std::string_view text) {
  const char* end = nullptr;
  return read_decimal(text, std::chars_format::general, &end);
}

long long clamp_to_ll(double v, long long lo, long long hi, long long nan_value) {
  if (std::isnan(v)) return nan_value;
  // hi converted to double may round up (LLONG_MAX becomes 2^63), so the <= and >= tests catch the
  // edge values before the cast, which would be undefined out of range.
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<long long>(v);
}

}  // namespace orvel
