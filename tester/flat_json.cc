/*
 * Pulls one string or number value out of a flat JSON line by plain text search, without parsing:
 * the first "key": anywhere in the line wins, nested or not.
 */
#include "tester/flat_json.h"

#include <cstdlib>

namespace {

// Position just after `"key":` plus `tail`, or npos.
size_t value_start(std::string_view line, std::string_view key, std::string_view tail) {
  std::string pattern;
  pattern.reserve(key.size() + 3 + tail.size());
  pattern += '"';
  pattern += key;
  pattern += "\":";
  pattern += tail;
  size_t at = line.find(pattern);
  return at == std::string_view::npos ? at : at + pattern.size();
}

}  // namespace

std::string json_get_string(std::string_view line, std::string_view key) {
  size_t i = value_start(line, key, "\"");
  std::string out;
  if (i == std::string_view::npos) return out;
  for (; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\') {
      if (++i == line.size()) break;
    }
    out += line[i];
  }
  return out;
}

double json_get_number(std::string_view line, std::string_view key, double fallback) {
  size_t i = value_start(line, key, "");
  if (i == std::string_view::npos) return fallback;
  std::string piece(line.substr(i));  // strtod needs a terminated text
  char* end = nullptr;
  double v = std::strtod(piece.c_str(), &end);
  // Text that strtod cannot read, such as a quoted "5", returns the fallback.
  return end == piece.c_str() ? fallback : v;
}
