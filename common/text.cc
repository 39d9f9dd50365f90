/*
 * Stateless text helpers for splitting, ASCII case and edge trimming, a UTF-8 check, whole-file
 * reading and hex digit values. Each works on its argument alone and signals trouble only through
 * an empty, false or -1 result, never by an error.
 */
#include "common/text.h"

#include <cstdio>
#include <memory>

namespace orvel {

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    lines.emplace_back(text.substr(pos, lf - pos));
    // Stepping past the LF ends the loop once pos reaches the end, so "a\n" gives ["a"] while
    // "a\n\nb" gives ["a", "", "b"].
    pos = lf + 1;
  }
  return lines;
}

// The words are views into `line` and stay valid only while that storage lives; only blank and TAB
// separate them, so "a\t b" gives "a" and "b".
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // When trailing blanks end the line, the inner scan finds nothing, and this check keeps that
    // empty piece out.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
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
  // Empty or all-white text gives an empty view rather than a reversed range.
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t len;
    // The allowed range of the second byte keeps out overlong forms,
    // surrogates and code points past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes C0 and C1 could only start overlong two-byte forms. F5 to FF, and continuation
    // bytes seen as a lead, fall to the final else.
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
      return false;
    }
    // The length check comes first, so p[1] is never read past the end. For example, E0 80 80
    // fails because lo is A0, and ED A0 80 fails because hi is 9F.
    if (static_cast<size_t>(end - p) < len || p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i < len; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += len;
  }
  return true;
}

std::string read_whole_file(const char* path) {
  std::string data;
  // "e": close-on-exec, so a child started meanwhile never inherits it.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rbe"), std::fclose);
  if (!f) return data;
  char buf[8192];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    // fread returns 0 both at the end and on a read error, so an error partway through yields the
    // bytes read so far.
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

// Any character that is not a hex digit gives -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace orvel
