// Decoding of URL-encoded text: the request query and form bodies.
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

}  // namespace orvel
