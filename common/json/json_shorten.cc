#include "common/json/json_shorten.h"

#include <algorithm>
#include <vector>

#include "common/json/json_check.h"
#include "common/json/json_scan.h"

namespace orvel {

namespace {

constexpr size_t kMaxTokenBytes = 64;

// The end of the string whose opening quote is at `i`: just past its
// closing quote.
size_t string_end(std::string_view s, size_t i) {
  const size_t close = json_string_close(s, i + 1);
  return close == std::string_view::npos ? s.size() : close + 1;
}

// The end of the value that starts at `i` (the text is valid JSON).
size_t value_end(std::string_view s, size_t i) {
  if (s[i] == '"') return string_end(s, i);
  if (s[i] != '{' && s[i] != '[') {
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_json_space(s[i])) ++i;
    return i;
  }
  int depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = string_end(s, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return s.size();
}

struct Member {
  std::string_view name;  // with its quotes
  std::string_view value;
};

// The members of the object that starts at `i`.
std::vector<Member> members_of(std::string_view s, size_t i) {
  std::vector<Member> out;
  i = skip_json_space(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    const size_t name_end = string_end(s, i);
    const size_t v = skip_json_space(s, skip_json_space(s, name_end) + 1);  // past the colon
    const size_t end = value_end(s, v);
    out.push_back({s.substr(i, name_end - i), s.substr(v, end - v)});
    i = skip_json_space(s, end);
    if (i < s.size() && s[i] == ',') i = skip_json_space(s, i + 1);
  }
  return out;
}

// The bytes of one character or escape of a string's text at `i`.
size_t char_bytes(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == '\\') return i + 1 < text.size() && text[i + 1] == 'u' ? 6 : 2;
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// A string value (with its quotes) cut to kShortenedTextBytes of its text.
std::string cut_text(std::string_view quoted) {
  const std::string_view text = quoted.substr(1, quoted.size() - 2);
  if (text.size() <= kShortenedTextBytes) return std::string(quoted);
  size_t n = 0;
  while (n + char_bytes(text, n) <= kShortenedTextBytes) n += char_bytes(text, n);
  std::string out;
  out.reserve(n + 5);
  out += '"';
  out.append(text.data(), n);
  out += "\xE2\x80\xA6\"";
  return out;
}

bool named_in(std::string_view name, std::initializer_list<std::string_view> names) {
  const std::string_view bare = name.substr(1, name.size() - 2);
  return std::find(names.begin(), names.end(), bare) != names.end();
}

std::string shorten_at(std::string_view s, size_t i, size_t max_bytes, std::initializer_list<std::string_view> first,
                       bool nested) {
  const std::vector<Member> members = members_of(s, i);
  std::string out = "{";
  for (const bool named : {true, false}) {
    for (const Member& m : members) {
      if (named_in(m.name, first) != named || m.name.size() > kMaxTokenBytes + 2) continue;
      const size_t head = out.size() + (out.size() > 1 ? 1 : 0) + m.name.size() + 1;
      std::string value;
      const char c = m.value.empty() ? 0 : m.value[0];
      if (c == '"') {
        value = cut_text(m.value);
      } else if (c == '{') {
        // Room for this member and the closing brace of ours.
        if (nested || head + 3 > max_bytes) continue;
        value = shorten_at(s, static_cast<size_t>(m.value.data() - s.data()), max_bytes - head - 1, first, true);
      } else if (c != '[' && m.value.size() <= kMaxTokenBytes) {
        value = std::string(m.value);
      } else {
        continue;
      }
      if (head + value.size() + 1 > max_bytes) continue;
      if (out.size() > 1) out += ',';
      out.append(m.name).append(":").append(value);
    }
  }
  return out + "}";
}

}  // namespace

std::string shorten_json_object(std::string_view object, size_t max_bytes,
                                std::initializer_list<std::string_view> first) {
  if (!is_json_object(object)) return "{}";
  if (object.size() <= max_bytes) return std::string(object);
  return shorten_at(object, skip_json_space(object, 0), max_bytes, first, false);
}

}  // namespace orvel
