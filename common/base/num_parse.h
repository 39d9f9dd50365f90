// Locale-free number readers, in two families. The atoi-like prefix readers
// always give a number (0 when there is none); the optional readers say
// when there is no number. None has undefined behaviour: out-of-range
// integers saturate.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvel {

// Prefix readers with the meaning of atoi, atof and strtoul: leading white
// space, an optional sign, the longest valid prefix, 0 when there is none.

int parse_int(const char* text);              // atoi
double parse_double(const char* text);        // atof
uint32_t parse_u32(const char* text);         // strtoul(text, nullptr, 10) kept to 32 bits
long long parse_ll(const char* text);         // atoll

// The leading decimal digits of `text` (no blanks, no sign) as a number that
// saturates at `max`; 0 when `text` does not start with a digit.
uint64_t parse_digits_saturating(std::string_view text, uint64_t max = UINT64_MAX);

// Optional readers: nothing when there is no number. Unless its name says
// "whole", each skips leading blanks and TABs and reads a prefix.

// Decimal digits (no sign), saturating at UINT64_MAX.
std::optional<uint64_t> parse_u64(std::string_view text);

// A signed decimal number ("-1" for an unknown package id), saturating.
std::optional<int64_t> parse_i64(std::string_view text);

// A decimal number with an optional sign and fraction ("2100.000", "-.5"),
// independent of the locale; no exponent, no hex, no "nan" or "inf". Nothing
// when it is beyond the range of a double.
std::optional<double> parse_decimal(std::string_view text);

// parse_decimal with an optional exponent ("8.5e1"), for numbers this
// program wrote itself (energy.txt, the journal's times). Always finite;
// nothing when the value is beyond the range of a double either way
// ("1e999", "1e-400").
std::optional<double> parse_decimal_with_exponent(std::string_view text);

// The readers of numbers a person writes in a setting, each named for its
// rule. "White space" is what the standard conversions skip: space, TAB,
// LF, VT, FF and CR.

// The standard string-to-int conversion (strtol in base 10): leading white
// space, an optional sign, decimal digits, whatever follows ignored
// ("8080abc" is 8080, "0x10" is 0). Nothing when no digit starts the number
// or it leaves int32.
std::optional<int32_t> parse_strtol_int32_prefix(std::string_view text);

// The standard string-to-double conversion (strtod) of a prefix: leading
// white space, decimal, exponent and hexadecimal forms, whatever follows
// ignored ("0x10" is 16, "0.75 lei" is 0.75). Nothing when no number starts
// the text, when it is NaN or infinite, or when it is beyond a double's
// range either way ("1e999", "1e-400").
std::optional<double> parse_strtod_finite_prefix(std::string_view text);

// strtod over the whole text: leading white space allowed, nothing may
// follow the number, not even a blank; decimal, exponent and hexadecimal
// forms ("0x50" is 80). Nothing when no number is read, something follows
// it, or it is NaN or infinite. A value too small for a double reads as
// strtod gives it ("1e-400" is 0), for a range check to judge.
std::optional<double> parse_strtod_whole_finite(std::string_view text);

// Hex digits (either case) making up the whole text: no blanks, no sign, no
// "0x"; nothing when empty, when another character occurs or when the value
// does not fit 64 bits.
std::optional<uint64_t> parse_whole_hex(std::string_view text);

// strtod's reading of a prefix (leading white space, hex, "inf" and "nan"
// included, out-of-range values as strtod gives them); nothing when no
// number starts the text. For numbers our own programs wrote, where any
// reading strtod makes is as good as another.
std::optional<double> parse_strtod_prefix(std::string_view text);

// Converts a double to an integer range: NaN gives `nan_value`, values beyond
// the range saturate.
long long clamp_to_ll(double v, long long lo, long long hi, long long nan_value);

}  // namespace orvel
