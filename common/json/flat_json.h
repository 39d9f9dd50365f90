// Readers of single members of flat JSON text, such as one worker line. They
// look for the first member named "key" and read its value; they never parse
// the whole text. A name is one where JSON puts a member's name: a string
// followed by its colon, with the white space JSON allows before and after
// the colon (and around commas and braces); a text that holds `"key":` is
// passed over. A key that also names a member of a nested object earlier on
// is found there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// The string value of the first member "key" whose value is a string:
// characters up to the next quote that has no backslash before it, or to the
// end. A backslash is dropped and the character after it copied as it is (no
// \n or \u decoding). "" when absent.
std::string json_get_string(std::string_view line, std::string_view key);

// The same string value decoded as JSON decodes it, as a page's JSON.parse
// reads it: every escape, \uXXXX as UTF-8 and a surrogate pair as one
// character; a lone surrogate, or a \u without four hex digits, as U+FFFD.
std::string json_get_text(std::string_view line, std::string_view key);

// The value of the first member "key", decoded, for texts that must read
// back byte for byte (the agent's alert file); nullopt when the key is absent
// or the colon ends the line. A string value runs to its closing quote (or
// the end of a torn line): \n \t \r, \uXXXX (four hex digits) as the low byte
// of its value (which gives back each control byte the writer escaped), any
// other escaped character, or a \u without four hex digits, as itself, a
// backslash that ends the line kept. Any other value is the raw text up to
// the next ',' or '}' (or the end), without the white space around it.
std::optional<std::string> json_field(std::string_view line, std::string_view key);

// The value of the first member "key" read as strtod reads it; `fallback`
// when the key is absent or no number follows (null, a string).
double json_get_number(std::string_view line, std::string_view key, double fallback);

// The value of the first member "name" whose value is an object,
// {"<int>":<count>,...}, as a map from the keys (read as atoi reads them) to
// the counts (unsigned decimal digits after optional white space; anything
// else, a sign included, counts 0); a key given twice sums. The scan stops
// at the closing brace or at the first piece that is missing its quote,
// colon or separator. Empty when the name is absent.
std::map<int, uint64_t> json_get_count_map(std::string_view line, std::string_view name);

// A number read by json_get_number as the integer its callers need, without
// undefined behaviour: truncated toward zero and saturated; NaN gives
// `nan_value`. Counts below zero read as 0.
int number_to_int(double v, int nan_value);
uint64_t number_to_count(double v);

}  // namespace orvel
