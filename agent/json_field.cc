/*
 * Finds the first `"key":` in a line by plain substring search, then reads the text after it. If
 * that text opens with a quote, decode_string reads it. Otherwise the text is cut at the next ','
 * or '}'. decode_string stops at the first unescaped quote or at the end of the view, so a torn
 * line still yields what was there.
 */
#include "agent/json_field.h"

#include <cstdlib>

namespace orvel::agent {
namespace {

std::string decode_string(std::string_view s) {
  std::string out;
  // An escaped quote never ends the loop, because the backslash branch consumes it with ++i before
  // the quote test runs again.
  for (size_t i = 0; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];  // a backslash that ends the line stays as it is
      continue;
    }
    const char c = s[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 'u' && s.size() - i > 4) {
      const char hex[5] = {s[i + 1], s[i + 2], s[i + 3], s[i + 4], '\0'};
      out += static_cast<char>(std::strtol(hex, nullptr, 16) & 0xff);
      i += 4;
    } else {
      out += c;  // \" \\ \/ and a \u too short to decode
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> json_field(std::string_view line, std::string_view key) {
  std::string pattern;
  pattern.reserve(key.size() + 3);
  pattern += '"';
  pattern += key;
  pattern += "\":";
  const size_t at = line.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + pattern.size();
  // Checked before substr so that rest[0] below is never read from an empty view.
  if (start == line.size()) return std::nullopt;
  const std::string_view rest = line.substr(start);
  if (rest[0] == '"') return decode_string(rest.substr(1));
  return std::string(rest.substr(0, rest.find_first_of(",}")));
}

}  // namespace orvel::agent
