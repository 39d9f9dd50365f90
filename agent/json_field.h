// Reading one member of a flat JSON line written by JsonWriter (the alert
// file), without parsing the whole line. The first `"key":` wins, so a key
// that occurs inside an earlier string value would be found there; lines the
// writer produced escape every quote, so that cannot happen to them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::agent {

// The value after the first `"key":`; nullopt when the key is absent or the
// colon ends the line.
// A string value is decoded up to its closing quote (or the end of a torn
// line): \n \t \r, \uXXXX as the low byte of its value (which gives back each
// control byte the writer escaped), any other escaped character as itself.
// Any other value is the raw text up to the next ',' or '}' (or the end),
// untrimmed.
std::optional<std::string> json_field(std::string_view line, std::string_view key);

}  // namespace orvel::agent
