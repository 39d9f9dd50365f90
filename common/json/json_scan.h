// Lexical steps over JSON text, for the readers that pick pieces out of it
// without parsing it whole (flat_json.h, json_shorten.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace orvel {

// JSON's white space: blank, TAB, LF and CR.
inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first position from `i` on that holds no white space; s.size() when
// there is none.
inline size_t skip_json_space(std::string_view s, size_t i) {
  while (i < s.size() && is_json_space(s[i])) ++i;
  return i;
}

// The position of the quote that closes the string whose text begins at `i`
// (just past its opening quote), a backslash escaping the character after
// it; npos when the text ends inside the string.
inline size_t json_string_close(std::string_view s, size_t i) {
  // Byte by byte: find_first_of would search its set once per byte.
  for (; i < s.size(); ++i) {
    if (s[i] == '"') return i;
    if (s[i] == '\\') ++i;  // and the character it escapes
  }
  return std::string_view::npos;
}

}  // namespace orvel
