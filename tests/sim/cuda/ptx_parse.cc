/*
 * Reads the few facts the simulated driver needs from a PTX text. tokenize turns the text into
 * words, numbers and single punctuation marks, dropping comments and quoted strings. parse_ptx
 * walks those tokens and counts braces, so only top-level directives are read: .version, .target,
 * .address_size, and for each .entry its name, the byte width of each parameter group and the
 * product of a .maxntid or .reqntid list. A malformed directive, unbalanced braces, or a missing
 * .version or .target makes it return false with a message.
 */
#include "tests/sim/cuda/ptx_parse.h"

#include <cctype>

namespace simcuda {

namespace {

// '.', '$' and '%' count as word characters, so ".entry", "%r" and a number like "7.8" each stay
// one token; .version relies on "7.8" arriving whole.
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' ||
         c == '%';
}

// Words, numbers and single punctuation characters; comments and strings
// are dropped.
std::vector<std::string_view> tokenize(std::string_view t) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (t.compare(i, 2, "//") == 0) {
      size_t e = t.find('\n', i);
      i = e == std::string_view::npos ? t.size() : e;
    } else if (t.compare(i, 2, "/*") == 0) {
      size_t e = t.find("*/", i + 2);
      i = e == std::string_view::npos ? t.size() : e + 2;
    } else if (c == '"') {
      size_t e = t.find('"', i + 1);
      i = e == std::string_view::npos ? t.size() : e + 1;
    } else if (word_char(c)) {
      size_t b = i;
      while (i < t.size() && word_char(t[i])) ++i;
      out.push_back(t.substr(b, i - b));
    } else {
      out.push_back(t.substr(i, 1));
      ++i;
    }
  }
  return out;
}

unsigned type_bytes(std::string_view tok) {
  // Only ".u", ".s", ".b" or ".f" followed by 8, 16, 32 or 64 counts: ".b8" gives 1 and ".u64"
  // gives 8, while ".pred", ".ptr" or ".align" give 0.
  if (tok.size() != 4 && tok.size() != 3) return 0;
  if (tok[0] != '.') return 0;
  char k = tok[1];
  if (k != 'u' && k != 's' && k != 'b' && k != 'f') return 0;
  std::string_view bits = tok.substr(2);
  if (bits == "8") return 1;
  if (bits == "16") return 2;
  if (bits == "32") return 4;
  if (bits == "64") return 8;
  return 0;
}

bool parse_uint(std::string_view s, unsigned long& v) {
  // Nine digits at most keep the value below 10^9, so v cannot overflow; an empty string, a sign
  // or any other character fails.
  if (s.empty() || s.size() > 9) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  return true;
}

}  // namespace

// Linear search that returns the first entry with that name; the pointer is only good while
// entries is not changed.
const PtxEntry* PtxModule::find(std::string_view name) const {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

bool parse_ptx(std::string_view text, PtxModule& m, std::string& error) {
  // The module is reset first; after a failure it holds whatever was parsed up to that point.
  m = PtxModule{};
  std::vector<std::string_view> tok = tokenize(text);
  // Past the end this yields an empty view, so a directive at the very end of the text fails its
  // checks instead of reading out of bounds.
  auto at = [&](size_t i) { return i < tok.size() ? tok[i] : std::string_view(); };
  int depth = 0;
  for (size_t i = 0; i < tok.size(); ++i) {
    std::string_view t = tok[i];
    if (t == "{") {
      ++depth;
      continue;
    }
    if (t == "}") {
      --depth;
      continue;
    }
    // Entry bodies, including nested blocks like "{ .reg .b32 inner; }", are skipped through brace
    // depth alone.
    if (depth != 0) continue;
    if (t == ".version") {
      std::string_view v = at(++i);
      size_t dot = v.find('.');
      unsigned long major = 0, minor = 0;
      if (dot == std::string_view::npos || !parse_uint(v.substr(0, dot), major) ||
          !parse_uint(v.substr(dot + 1), minor)) {
        error = "bad .version";
        return false;
      }
      m.version_major = static_cast<int>(major);
      m.version_minor = static_cast<int>(minor);
    } else if (t == ".target") {
      std::string_view v = at(++i);
      unsigned long sm = 0;
      // For "sm_61" the digit run ends at index 5, so "61" is parsed. The "sm_" test comes first,
      // which keeps substr(3) from running on a token shorter than three characters.
      size_t digits = 3;
      while (digits < v.size() && std::isdigit(static_cast<unsigned char>(v[digits]))) ++digits;
      if (v.substr(0, 3) != "sm_" || !parse_uint(v.substr(3, digits - 3), sm)) {
        error = "bad .target";
        return false;
      }
      m.target_sm = static_cast<int>(sm);
    } else if (t == ".address_size") {
      unsigned long bits = 0;
      if (!parse_uint(at(++i), bits)) {
        error = "bad .address_size";
        return false;
      }
      m.address_size = static_cast<int>(bits);
    } else if (t == ".entry") {
      PtxEntry e;
      e.name = std::string(at(++i));
      if (e.name.empty() || at(++i) != "(") {
        error = "bad .entry " + e.name;
        return false;
      }
      // Parameters: groups separated by commas up to ")".
      ++i;
      if (at(i) != ")") {
        for (;;) {
          unsigned bytes = 0;
          size_t group_start = i;
          // The last width type in a group wins: ".param .u64 .ptr .global .align 8 x" gives 8. A
          // "[" after the group's first token multiplies by the count that follows, so ".b8
          // blob[24]" gives 1 * 24 = 24.
          while (i < tok.size() && tok[i] != "," && tok[i] != ")") {
            if (unsigned b = type_bytes(tok[i]); b != 0) bytes = b;
            if (tok[i] == "[" && i > group_start) {
              unsigned long n = 0;
              if (!parse_uint(at(i + 1), n)) {
                error = "bad parameter array in " + e.name;
                return false;
              }
              bytes *= static_cast<unsigned>(n);
            }
            ++i;
          }
          // A group that runs to the end of the tokens, as in ".entry x(" followed by "{", does
          // not start with .param, or has no width type is refused.
          if (i >= tok.size() || at(group_start) != ".param" || bytes == 0) {
            error = "bad parameter list of " + e.name;
            return false;
          }
          e.param_bytes.push_back(bytes);
          if (tok[i] == ")") break;
          ++i;
        }
      }
      // Performance directives up to the body.
      while (i + 1 < tok.size() && tok[i + 1] != "{" && tok[i + 1] != ";") {
        ++i;
        if (tok[i] == ".maxntid" || tok[i] == ".reqntid") {
          unsigned long product = 1;
          for (;;) {
            unsigned long n = 0;
            if (!parse_uint(at(i + 1), n)) break;
            product *= n;
            i += 1;
            if (at(i + 1) != ",") break;
            i += 1;
          }
          e.max_threads = static_cast<unsigned>(product);
        }
      }
      m.entries.push_back(std::move(e));
    }
  }
  if (depth != 0) {
    error = "unbalanced braces";
    return false;
  }
  // .address_size is optional, but a zero major version or SM number counts as missing.
  if (m.version_major == 0 || m.target_sm == 0) {
    error = "missing .version or .target";
    return false;
  }
  return true;
}

}  // namespace simcuda
