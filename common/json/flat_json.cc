#include "common/json/flat_json.h"

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "common/json/json_scan.h"

namespace orvel {

namespace {

// The first character of the value of the first member named `key` whose
// value begins with `lead` (any value when `lead` is 0), the white space
// after the colon skipped; npos when there is none. Strings are passed over
// whole, so a name is found only where it names a member, never inside a
// text; a string followed by a colon is a member's name at any depth.
size_t value_start(std::string_view line, std::string_view key, char lead) {
  // A name is matched by its bytes: a line without them has no such member,
  // and needs no walk.
  if (line.find(key) == std::string_view::npos) return std::string_view::npos;
  size_t i = 0;
  for (;;) {
    const size_t open = line.find('"', i);
    if (open == std::string_view::npos) return open;
    const size_t close = json_string_close(line, open + 1);
    if (close == std::string_view::npos) return close;  // torn inside a string
    const size_t colon = skip_json_space(line, close + 1);
    if (colon == line.size() || line[colon] != ':') {
      i = close + 1;  // a value, not a name
      continue;
    }
    const size_t value = skip_json_space(line, colon + 1);
    if (line.substr(open + 1, close - open - 1) == key && (lead == 0 || (value < line.size() && line[value] == lead)))
      return value;
    i = value;
  }
}

// Four hex digits at `i` as a number, or -1.
int hex4_at(std::string_view s, size_t i) {
  if (s.size() < i + 4) return -1;
  int v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int digit = hex_value(s[i + k]);
    if (digit < 0) return -1;
    v = v * 16 + digit;
  }
  return v;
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
    const int u = c == 'u' ? hex4_at(s, i + 1) : -1;
    if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'r') {
      out += '\r';
    } else if (u >= 0) {
      out += static_cast<char>(u & 0xFF);
      i += 4;
    } else {
      out += c;  // \" \\ \/ and a \u without four hex digits
    }
  }
  return out;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string json_get_text(std::string_view line, std::string_view key) {
  size_t i = value_start(line, key, '"');
  std::string out;
  if (i == std::string_view::npos) return out;
  for (++i; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    if (++i == line.size()) break;
    switch (line[i]) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const int hi = hex4_at(line, i + 1);
        if (hi < 0) {
          out += kUtf8Replacement;
          break;
        }
        i += 4;
        if (hi < 0xD800 || hi > 0xDFFF) {
          append_utf8(out, static_cast<uint32_t>(hi));
          break;
        }
        const int lo =
            hi < 0xDC00 && i + 2 < line.size() && line[i + 1] == '\\' && line[i + 2] == 'u' ? hex4_at(line, i + 3) : -1;
        if (lo < 0xDC00 || lo > 0xDFFF) {
          out += kUtf8Replacement;  // a lone surrogate
          break;
        }
        append_utf8(out, 0x10000 + ((static_cast<uint32_t>(hi) - 0xD800) << 10) + (static_cast<uint32_t>(lo) - 0xDC00));
        i += 6;
        break;
      }
      default: out += line[i];  // \" \\ \/
    }
  }
  return out;
}

std::string json_get_string(std::string_view line, std::string_view key) {
  size_t i = value_start(line, key, '"');
  std::string out;
  if (i == std::string_view::npos) return out;
  for (++i; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\') {
      if (++i == line.size()) break;
    }
    out += line[i];
  }
  return out;
}

std::optional<std::string> json_field(std::string_view line, std::string_view key) {
  const size_t start = value_start(line, key, 0);
  if (start == std::string_view::npos || start == line.size()) return std::nullopt;
  const std::string_view rest = line.substr(start);
  if (rest[0] == '"') return decode_string(rest.substr(1));
  std::string_view raw = rest.substr(0, rest.find_first_of(",}"));
  while (!raw.empty() && is_json_space(raw.back())) raw.remove_suffix(1);
  return std::string(raw);
}

double json_get_number(std::string_view line, std::string_view key, double fallback) {
  size_t i = value_start(line, key, 0);
  if (i == std::string_view::npos) return fallback;
  return parse_strtod_prefix(line.substr(i)).value_or(fallback);
}

std::map<int, uint64_t> json_get_count_map(std::string_view line, std::string_view name) {
  std::map<int, uint64_t> out;
  size_t i = value_start(line, name, '{');
  if (i == std::string_view::npos) return out;
  ++i;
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
    out[key] += parse_u64(line.substr(skip_json_space(line, colon + 1))).value_or(0);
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
