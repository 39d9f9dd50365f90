/*
 * Checks by recursive descent that a text is one JSON object. A Checker moves one cursor `i`
 * through the text; each grammar step advances it past what it accepts and returns false at the
 * first byte outside the grammar, and whole_object fails unless only white space follows the
 * object.
 */
#include "common/json/json_check.h"

namespace orvel {

namespace {

// The top object is depth 0, so 64 nested containers pass and a 65th fails, which also bounds the
// recursion of value().
constexpr int kMaxDepth = 64;

class Checker {
 public:
  explicit Checker(std::string_view t) : s(t) {}

  bool whole_object() {
    skip_ws();
    if (peek() != '{') return false;
    if (!value(0)) return false;
    skip_ws();
    return i == s.size();
  }

 private:
  std::string_view s;
  size_t i = 0;

  // '\0' past the end matches no grammar step, so each step fails at the end without a bounds
  // check of its own.
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  void skip_ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }

  bool string() {
    if (peek() != '"') return false;
    ++i;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i++]);
      if (c == '"') return true;
      // Bytes from 0x80 up are accepted unchecked; only raw control bytes fail.
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i >= s.size()) return false;
      char e = s[i++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i) {
          if (i >= s.size() || !hex(s[i])) return false;
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        return false;
      }
    }
    return false;
  }

  bool number() {
    if (peek() == '-') ++i;
    // A leading 0 ends the integer part: in [01] number() takes 0 and succeeds, then value() finds
    // 1 where ',' or ']' must be and fails.
    if (peek() == '0') {
      ++i;
    } else if (digit(peek())) {
      while (digit(peek())) ++i;
    } else {
      return false;
    }
    if (peek() == '.') {
      ++i;
      if (!digit(peek())) return false;
      while (digit(peek())) ++i;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i;
      if (peek() == '+' || peek() == '-') ++i;
      if (!digit(peek())) return false;
      while (digit(peek())) ++i;
    }
    return true;
  }

  bool value(int depth) {
    skip_ws();
    char c = peek();
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return false;
      const char close = c == '{' ? '}' : ']';
      ++i;
      skip_ws();
      if (peek() == close) {
        ++i;
        return true;
      }
      for (;;) {
        if (close == '}') {
          skip_ws();
          if (!string()) return false;
          skip_ws();
          if (peek() != ':') return false;
          ++i;
        }
        if (!value(depth + 1)) return false;
        skip_ws();
        // A comma always demands another element or member, so [1,] fails in number() on ']'.
        if (peek() == ',') {
          ++i;
          continue;
        }
        if (peek() != close) return false;
        ++i;
        return true;
      }
    }
    if (c == '"') return string();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }
};

}  // namespace

bool is_json_object(std::string_view text) { return Checker(text).whole_object(); }

}  // namespace orvel
