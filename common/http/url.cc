/*
 * Undoes percent escapes and picks named values out of a query string, one way with decoded names
 * and one way by a raw text search.
 */
#include "common/http/url.h"

#include "common/base/text.h"

namespace orvel {
namespace {

// Decodes every "%XX" of `text`; '+' becomes a blank when `plus_is_blank`.
std::string decode_escapes(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_blank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string url_decode(std::string_view text) { return decode_escapes(text, true); }

std::string query_param(std::string_view query, std::string_view name) {
  std::string_view rest = query;
  for (;;) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    size_t eq = piece.find('=');
    // Names are compared after decoding. A piece without '=' matches with an empty value.
    if (url_decode(piece.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : url_decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return "";
    rest.remove_prefix(amp + 1);
  }
}

std::string query_value_first_match(std::string_view query, std::string_view name) {
  std::string needle = std::string(name) + "=";
  // Finds the first "name=" anywhere in the raw query. '+' is left as it is.
  size_t at = query.find(needle);
  if (at == std::string_view::npos) return "";
  std::string_view raw = query.substr(at + needle.size());
  return decode_escapes(raw.substr(0, raw.find('&')), false);
}

}  // namespace orvel
