/*
 * Checks by recursive descent that a text is exactly one JSON object. A Checker keeps one cursor
 * `i`: value() dispatches on the first byte, container() loops over members or elements and
 * recurses through value(), and every step returns false at the first byte outside the grammar;
 * object_document also requires nothing but white space after the object.
 */
#include "common/json_check.h"

#include <cstddef>

namespace {

// The top object is depth 0, so 256 nested containers pass and the next one fails before its
// bracket is taken.
constexpr int kMaxDepth = 256;

class Checker {
 public:
  explicit Checker(std::string_view t) : s(t) {}

  bool object_document() {
    skip_ws();
    if (!at('{') || !value(0)) return false;
    skip_ws();
    return i == s.size();
  }

 private:
  std::string_view s;
  size_t i = 0;

  bool at(char c) const { return i < s.size() && s[i] == c; }
  bool is_digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

  void skip_ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }

  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }

  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // Bytes of the string are not checked for UTF-8: the writers of these
  // texts copy names and messages byte for byte.
  bool string() {
    // Entered only with the cursor on a quote: value() checks it in its switch, container() with
    // at('"').
    ++i;  // opening quote
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= s.size()) return false;
        char e = s[i];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (i + k >= s.size() || !hex(s[i + k])) return false;
          }
          i += 4;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                   e != 't') {
          return false;
        }
      }
      ++i;
    }
    return false;
  }

  bool number() {
    if (at('-')) ++i;
    if (at('0')) {
      ++i;
    } else if (is_digit()) {
      while (is_digit()) ++i;
    } else {
      return false;
    }
    if (at('.')) {
      ++i;
      if (!is_digit()) return false;
      while (is_digit()) ++i;
    }
    if (at('e') || at('E')) {
      ++i;
      if (at('+') || at('-')) ++i;
      if (!is_digit()) return false;
      while (is_digit()) ++i;
    }
    return true;
  }

  bool value(int depth) {
    skip_ws();
    // Checked here because the switch reads s[i]: an empty text after a colon or comma fails.
    if (i >= s.size()) return false;
    switch (s[i]) {
      case '{':
        return container(depth, '}');
      case '[':
        return container(depth, ']');
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool container(int depth, char close) {
    if (depth >= kMaxDepth) return false;
    ++i;
    skip_ws();
    if (at(close)) {
      ++i;
      return true;
    }
    for (;;) {
      if (close == '}') {
        skip_ws();
        if (!at('"') || !string()) return false;
        skip_ws();
        if (!at(':')) return false;
        ++i;
      }
      if (!value(depth + 1)) return false;
      skip_ws();
      // A comma always demands another member or element, so {"a":1,} fails at the quote check.
      if (at(',')) {
        ++i;
        continue;
      }
      if (at(close)) {
        ++i;
        return true;
      }
      return false;
    }
  }
};

}  // namespace

bool is_json_object(std::string_view text) { return Checker(text).object_document(); }
