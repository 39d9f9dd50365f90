/*
 * Renders an HttpResp as the HTTP/1.1 status line and headers, appending the body only when it is
 * held in memory.
 */
#include "common/http/http_message.h"

namespace orvel {

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 502: return "Bad Gateway";
    // Any status not listed, such as 500, still gets a phrase: "Error".
    default: return "Error";
  }
}

std::string format_response(const HttpResp& resp, bool is_head) {
  std::string out;
  const bool streamed = resp.body_source != nullptr;
  out.reserve(256 + (is_head || streamed ? 0 : resp.body.size()));
  out += "HTTP/1.1 ";
  out += std::to_string(resp.status);
  out += ' ';
  out += reason_phrase(resp.status);
  out += "\r\nContent-Type: ";
  out += resp.content_type;
  out += "\r\nContent-Length: ";
  // A HEAD answer still carries the body's length. A streamed body's length comes from its source,
  // and its bytes are not part of the returned text.
  out += std::to_string(streamed ? resp.body_source->size() : resp.body.size());
  out +=
      "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n";
  for (const auto& [name, value] : resp.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  if (!is_head && !streamed) out += resp.body;
  return out;
}

}  // namespace orvel
