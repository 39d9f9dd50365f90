// Decoding of URL-encoded text: the request query and form bodies. One escape
// rule holds everywhere: "%" followed by two hex digits (either case) is that
// byte, and any other '%' stays as written. The readers differ only in '+' and
// in how a parameter is found: query_param compares whole decoded names,
// query_value_first_match (the agent's routes) takes the first "name=" found
// anywhere in the raw query.
#pragma once

#include <string>
#include <string_view>

namespace orvel {

// '+' becomes a blank, "%XX" that byte; any other character, a malformed '%'
// included, stays. May yield NUL bytes.
std::string url_decode(std::string_view text);

// The decoded value of the first '&'-separated parameter of `query` whose
// decoded name equals `name` ("" for a bare name without '='); "" when none
// matches.
std::string query_param(std::string_view query, std::string_view name);

// The value after the first "name=" anywhere in the raw query (also inside a
// longer parameter name), up to the next '&'; "" when absent. "%XX" is
// decoded as in url_decode, but '+' stays.
std::string query_value_first_match(std::string_view query, std::string_view name);

}  // namespace orvel
