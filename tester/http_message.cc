/*
 * Turns received bytes into an HttpReq, and an HttpResp into bytes. parse_request_head is called
 * on whatever has arrived so far. It finds the blank line, splits the request line and header
 * lines, checks Content-Length against kMaxBodyBytes and leaves any bytes already read after the
 * head in request.body. format_response writes the status line, the fixed and extra headers and
 * the body. url_decode and query_param read form-style query strings.
 */
#include "tester/http_message.h"

#include "common/num_parse.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte-wise, so no locale can change what a header name becomes.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The method is the text before the first space, and the target lies between the first and the
// last space. So "GET /a?b=1 HTTP/1.1" gives method "GET", path "/a" and query "b=1". With one
// space or none, first >= last and nothing is set.
void parse_request_line(std::string_view line, HttpReq& req) {
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first >= last) return;
  req.method = std::string(line.substr(0, first));
  std::string_view target = line.substr(first + 1, last - first - 1);
  size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
}

}  // namespace

size_t find_head_end(std::string_view received, size_t from) {
  size_t at = received.find("\r\n\r\n", from);
  // Adding 4 makes the result point at the first body byte; npos passes through unchanged.
  return at == std::string_view::npos ? at : at + 4;
}

HeadParse parse_request_head(std::string_view received) {
  HeadParse out;
  size_t end = find_head_end(received);
  if (end == std::string_view::npos) {
    // Without a blank line, more than kMaxHeadBytes already received means the head can never fit.
    out.status = received.size() > kMaxHeadBytes ? HeadStatus::kBad : HeadStatus::kNeedMore;
    return out;
  }
  // The head without its final CR LF CR LF, so the last header line runs to the end of the view
  // instead of ending at a CR LF.
  std::string_view head = received.substr(0, end - 4);
  HttpReq& req = out.request;

  size_t eol = head.find(kCrLf);
  // With no CR LF the whole head is the request line, and the header loop below does not run.
  parse_request_line(head.substr(0, eol), req);
  while (eol != std::string_view::npos) {
    size_t start = eol + 2;
    eol = head.find(kCrLf, start);
    std::string_view line = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    size_t skip = value.find_first_not_of(' ');
    value.remove_prefix(skip == std::string_view::npos ? value.size() : skip);
    req.headers[lower_ascii(line.substr(0, colon))] = std::string(value);
  }

  auto cl = req.headers.find("content-length");
  if (cl != req.headers.end()) {
    uint32_t length = parse_u32(cl->second.c_str());
    // A value over the limit makes the whole request bad rather than cutting its body short.
    if (length > kMaxBodyBytes) {
      out.status = HeadStatus::kBad;
      return out;
    }
    out.content_length = length;
  }
  // Only the body bytes read together with the head land here; the caller reads the rest up to
  // content_length.
  req.body = std::string(received.substr(end));
  out.status = HeadStatus::kComplete;
  return out;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    default: return "Error";
  }
}

std::string format_response(const HttpResp& resp, bool is_head) {
  std::string out;
  out.reserve(256 + (is_head ? 0 : resp.body.size()));
  out += "HTTP/1.1 ";
  out += std::to_string(resp.status);
  out += ' ';
  out += reason_phrase(resp.status);
  out += "\r\nContent-Type: ";
  out += resp.content_type;
  out += "\r\nContent-Length: ";
  // Content-Length is the body's size even for HEAD, where the body itself is left out.
  out += std::to_string(resp.body.size());
  out +=
      "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n";
  for (const auto& [name, value] : resp.headers) {
    out += name;
    out += ": ";
    out += value;
    out += kCrLf;
  }
  out += kCrLf;
  if (!is_head) out += resp.body;
  return out;
}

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

std::string query_param(const HttpReq& req, std::string_view name) {
  std::string_view rest = req.query;
  for (;;) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    size_t eq = piece.find('=');
    // Names are compared after decoding, so "a%62=1" matches "ab". The first match wins and later
    // duplicates are never read.
    if (url_decode(piece.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : url_decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return "";
    rest.remove_prefix(amp + 1);
  }
}
