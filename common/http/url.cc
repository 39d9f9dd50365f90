#include "common/http/url.h"

#include <cstdlib>

#include "common/text.h"

namespace orvel {

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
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

std::string query_param(std::string_view query, std::string_view name) {
  std::string_view rest = query;
  for (;;) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    size_t eq = piece.find('=');
    if (url_decode(piece.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : url_decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return "";
    rest.remove_prefix(amp + 1);
  }
}

std::string url_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      const char hex[3] = {text[i + 1], text[i + 2], '\0'};
      out += static_cast<char>(std::strtol(hex, nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string query_value_first_match(std::string_view query, std::string_view name) {
  std::string needle = std::string(name) + "=";
  size_t at = query.find(needle);
  if (at == std::string_view::npos) return "";
  std::string_view raw = query.substr(at + needle.size());
  raw = raw.substr(0, raw.find('&'));
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      int value = 0;
      for (size_t k = i + 1; k <= i + 2; ++k) {
        int d = hex_value(raw[k]);
        if (d < 0) break;
        value = value * 16 + d;
      }
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace orvel
