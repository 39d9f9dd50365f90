/*
 * Implements the byte-level text helpers: splitters that copy lines or return views into the
 * caller's text, and ASCII-only lowering and trimming. It also holds a UTF-8 checker built on
 * utf8_step, which is_valid_utf8 and sanitize_utf8 both walk through the text one step at a time.
 */
#include "common/base/text.h"

namespace orvel {

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    lines.emplace_back(text.substr(pos, lf - pos));
    // Moving past the LF means "a\n" gives one line, while "\n\n" gives two empty ones.
    pos = lf + 1;
  }
  return lines;
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::vector<std::string_view> split_at(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    // The last piece runs to the end (an npos length), which is why "" and a trailing sep each
    // give an empty piece.
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_view(std::string_view text) {
  const char* ws = " \t\r\n";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

Utf8Step utf8_step(std::string_view text, size_t pos) {
  // pos must be below text.size(), since p[0] is read before any length check.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t left = text.size() - pos;
  const unsigned char c = p[0];
  if (c < 0x80) return {1, true};
  size_t len;
  // The allowed range of the second byte keeps out overlong forms,
  // surrogates and code points past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  // A missing or out-of-range second byte counts as one bad byte. A later bad byte ends the step
  // just before it, so "\xE2\x82" at the end of the text is one two-byte invalid step and so one
  // U+FFFD.
  if (left < 2 || p[1] < lo || p[1] > hi) return {1, false};
  for (size_t i = 2; i < len; ++i)
    if (i >= left || (p[i] & 0xC0) != 0x80) return {i, false};
  return {len, true};
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Step step = utf8_step(text, pos);
    if (!step.valid) return false;
    pos += step.bytes;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  // Valid text is copied unchanged. Otherwise each invalid step of one to three bytes becomes the
  // three bytes of U+FFFD.
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Step step = utf8_step(text, pos);
    if (step.valid) out.append(text.substr(pos, step.bytes));
    else out += kUtf8Replacement;
    pos += step.bytes;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace orvel
