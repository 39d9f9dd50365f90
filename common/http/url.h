// Decoding of URL-encoded text: the request query and form bodies. Two
// rules decode "%XX": the strict one (url_decode, query_param) and the
// lenient one the agent's routes were built on (url_decode_lenient,
// query_value_first_match).
#pragma once

#include <string>
#include <string_view>

namespace orvel {

// '+' becomes a blank, "%XX" (two hex digits, either case) that byte; any
// other character, a malformed '%' included, stays. May yield NUL bytes.
std::string url_decode(std::string_view text);

// The decoded value of the first '&'-separated parameter of `query` whose
// decoded name equals `name` ("" for a bare name without '='); "" when none
// matches.
std::string query_param(std::string_view query, std::string_view name);

// '+' becomes a blank; every '%' with at least two characters after it takes
// those two as one byte, the number strtol reads from them in base 16 ("%zz"
// gives NUL, "%4z" gives 0x04); a '%' nearer the end stays.
std::string url_decode_lenient(std::string_view text);

// The value after the first "name=" anywhere in the raw query (also inside a
// longer parameter name), up to the next '&'; "" when absent. Each '%' with
// two characters after it takes them as one byte, the value of their leading
// hex digits (0 when there is none); '+' stays.
std::string query_value_first_match(std::string_view query, std::string_view name);

}  // namespace orvel
