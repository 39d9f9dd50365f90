#include "common/json/flat_json.h"

#include "common/base/num_parse.h"
#include "common/base/text.h"

namespace orvel {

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

bool is_hex4(std::string_view four) {
  for (char c : four)
    if (hex_value(c) < 0) return false;
  return true;
}

// A string value after its opening quote, escapes decoded.
std::string decode_string(std::string_view s) {
  std::string out;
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
    } else if (c == 'u' && s.size() - i > 4 && is_hex4(s.substr(i + 1, 4))) {
      out += static_cast<char>(hex_value(s[i + 3]) * 16 + hex_value(s[i + 4]));
      i += 4;
    } else {
      out += c;  // \" \\ \/ and a \u without four hex digits
    }
  }
  return out;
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

std::optional<std::string> json_field(std::string_view line, std::string_view key) {
  const size_t start = value_start(line, key, "");
  if (start == std::string_view::npos || start == line.size()) return std::nullopt;
  const std::string_view rest = line.substr(start);
  if (rest[0] == '"') return decode_string(rest.substr(1));
  return std::string(rest.substr(0, rest.find_first_of(",}")));
}

double json_get_number(std::string_view line, std::string_view key, double fallback) {
  size_t i = value_start(line, key, "");
  if (i == std::string_view::npos) return fallback;
  return parse_strtod_prefix(line.substr(i)).value_or(fallback);
}

std::map<int, uint64_t> json_get_count_map(std::string_view line, std::string_view name) {
  std::map<int, uint64_t> out;
  size_t i = value_start(line, name, "{");
  if (i == std::string_view::npos) return out;
  while (i < line.size()) {
    if (line[i] == '}') break;
    if (line[i] != '"') {
      ++i;
      continue;
    }
    size_t key_end = line.find('"', i + 1);
    if (key_end == std::string_view::npos) break;
    size_t colon = line.find(':', key_end + 1);
    if (colon == std::string_view::npos) break;
    const int key = parse_int(std::string(line.substr(i + 1, key_end - i - 1)).c_str());
    out[key] += parse_u64(line.substr(colon + 1)).value_or(0);
    size_t next = line.find_first_of(",}", colon + 1);
    if (next == std::string_view::npos || line[next] == '}') break;
    i = next + 1;
  }
  return out;
}

int number_to_int(double v, int nan_value) {
  return static_cast<int>(clamp_to_ll(v, INT32_MIN, INT32_MAX, nan_value));
}

uint64_t number_to_count(double v) { return static_cast<uint64_t>(clamp_to_ll(v, 0, INT64_MAX, 0)); }

}  // namespace orvel
