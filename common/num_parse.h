// Numeric conversions with the meaning of atoi, atof and strtoul (leading
// white space, optional sign, longest valid prefix, 0 when there is none) but
// without undefined behaviour: out-of-range values saturate.
#pragma once

#include <cstdint>

namespace orvel {

int parse_int(const char* text);              // atoi
double parse_double(const char* text);        // atof
uint32_t parse_u32(const char* text);         // strtoul(text, nullptr, 10) kept to 32 bits
long long parse_ll(const char* text);         // atoll

// Converts a double to an integer range: NaN gives `nan_value`, values beyond
// the range saturate.
long long clamp_to_ll(double v, long long lo, long long hi, long long nan_value);

}  // namespace orvel
