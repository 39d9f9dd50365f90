/*
 * Makes one HTTP/1.0 request over IPv4 and hands back the raw body of a complete status-200
 * answer. The URL is split into host, port and target, and a request text is built from them. The
 * request is sent on a fresh connection, and the reply is read until the connection closes, the
 * size cap is hit or the deadline passes. The head's framing then decides whether the body arrived
 * whole. No state is kept between calls.
 */
#include "agent/core/http_client.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/base/num_parse.h"
#include "common/base/text.h"
#include "platform/socket.h"
#include "platform/tcp_client.h"

namespace orvel::agent {

bool parse_http_url(std::string_view url, HttpUrl* out) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view rest = url.substr(kScheme.size());
  size_t slash = rest.find('/');
  std::string_view host_part = rest.substr(0, slash);
  HttpUrl u;
  u.host_part = std::string(host_part);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  size_t colon = host_part.find(':');
  u.host = std::string(host_part.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view port = host_part.substr(colon + 1);
    // At most five digits keeps the value below 100000, so it cannot overflow before the 65535
    // check.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    u.port = static_cast<uint16_t>(value);
  }
  if (u.host.empty()) return false;
  *out = std::move(u);
  return true;
}

std::string build_request_text(std::string_view method, const HttpUrl& url,
                               std::string_view extra_headers, std::string_view body) {
  std::string text;
  text.reserve(160 + extra_headers.size() + body.size());
  text.append(method).append(" ").append(url.target).append(" HTTP/1.0\r\nHost: ").append(url.host_part);
  if (method == "POST") text += "\r\nX-Orvel: 1";
  text.append(extra_headers);
  if (!body.empty()) text += "\r\nContent-Type: application/x-www-form-urlencoded";
  text.append("\r\nContent-Length: ").append(std::to_string(body.size()));
  text.append("\r\nConnection: close\r\n\r\n").append(body);
  return text;
}

namespace {

// How the head says the body ends.
struct BodyFraming {
  bool valid = true;      // false: a length that is no number, or two that differ
  bool chunked = false;   // Transfer-Encoding names chunked (then any length is ignored)
  bool has_length = false;
  uint64_t length = 0;
};

// Scanning begins after the first CRLF, so the status line is skipped. The last header runs to the
// end of `head`, which ends before the blank line.
BodyFraming body_framing(std::string_view head) {
  BodyFraming f;
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    const size_t start = at + 2;
    at = head.find("\r\n", start);
    std::string_view line = head.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    const size_t colon = line.find(':');
    // Lines without a colon are ignored.
    if (colon == std::string_view::npos) continue;
    const std::string name = lower_ascii(trim_view(line.substr(0, colon)));
    const std::string_view value = trim_view(line.substr(colon + 1));
    if (name == "transfer-encoding") {
      if (lower_ascii(value).find("chunked") != std::string::npos) f.chunked = true;
    } else if (name == "content-length") {
      uint64_t n = 0;
      // Eighteen decimal digits stay below 10^18, which fits in uint64_t. An empty value is not a
      // number and marks the framing invalid.
      bool digits = !value.empty() && value.size() <= 18;
      for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        else n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      // A repeated Content-Length with the same value is accepted; a different one invalidates the
      // framing.
      if (!digits || (f.has_length && n != f.length)) f.valid = false;
      f.has_length = true;
      f.length = n;
    }
  }
  return f;
}

// True when `body` holds every chunk up to the last, empty one and the
// blank line after its trailers.
bool chunks_complete(std::string_view body) {
  size_t pos = 0;
  for (;;) {
    const size_t line_end = body.find("\r\n", pos);
    if (line_end == std::string_view::npos) return false;
    // The size stops at a ';' extension or at the line end. When there is no ';', npos minus pos
    // is clamped by substr to the whole line.
    const std::string_view size_text = trim_view(body.substr(pos, line_end - pos).substr(0, body.find(';', pos) - pos));
    // More than fifteen hex digits is refused before parsing. The chunk is also refused when
    // parse_whole_hex yields no value.
    if (size_text.size() > 15) return false;
    const std::optional<uint64_t> parsed = parse_whole_hex(size_text);
    if (!parsed) return false;
    const uint64_t size = *parsed;
    pos = line_end + 2;
    // The last chunk is complete when CRLF follows it directly (no trailers) or when a blank line
    // ends its trailers.
    if (size == 0) return body.compare(pos, 2, "\r\n") == 0 || body.find("\r\n\r\n", pos) != std::string_view::npos;
    // The size is compared with the remaining bytes first, so the subtraction after it cannot
    // wrap. Example: "5\r\nhello\r\n0\r\n\r\n" passes the 5-byte chunk, reaches size 0 at position
    // 13, finds CRLF there and is complete.
    if (size > body.size() - pos || body.size() - pos - size < 2 || body.compare(pos + size, 2, "\r\n") != 0)
      return false;
    pos += size + 2;
  }
}

}  // namespace

// `response` is taken by value so the head can be erased in place and the rest moved into *body
// without a copy.
bool ok_response_body(std::string response, std::string* body) {
  size_t head_end = response.find("\r\n\r\n");
  // At least 12 bytes guarantees that characters 9 to 11 exist. For "HTTP/1.0 200 OK" they are
  // "200".
  if (head_end == std::string::npos || response.size() < 12) return false;
  if (response.compare(9, 3, "200") != 0) return false;
  const BodyFraming framing = body_framing(std::string_view(response).substr(0, head_end));
  const std::string_view received = std::string_view(response).substr(head_end + 4);
  if (!framing.valid) return false;
  if (framing.chunked) {
    if (!chunks_complete(received)) return false;
  } else if (framing.has_length && received.size() < framing.length) {
    return false;
  }
  response.erase(0, head_end + 4);
  *body = std::move(response);
  return true;
}

bool http_request(const std::string& method, const std::string& url, std::string* out, int timeout_ms,
                  const std::string& extra_headers, const std::string& body) {
  using Clock = std::chrono::steady_clock;
  // The total deadline is twice timeout_ms. A negative timeout counts as 0, which gives every step
  // a zero wait.
  const auto total_deadline = Clock::now() + std::chrono::milliseconds(2LL * std::max(timeout_ms, 0));
  // Each step waits for the smaller of timeout_ms and the time left. Example: with 1000 ms, after
  // 1500 ms have passed the next wait is 500 ms.
  auto wait_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(total_deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::max(timeout_ms, 0)));
  };
  HttpUrl parsed;
  if (!parse_http_url(url, &parsed)) return false;
  Ipv4Endpoint endpoint;
  if (!resolve_ipv4(parsed.host, parsed.port, wait_ms(), &endpoint)) return false;
  UniqueFd conn;
  if (!tcp_connect_ipv4(endpoint, wait_ms(), &conn)) return false;
  // A short send does not fail the request: the server may answer anyway.
  send_with_timeout(conn.get(), build_request_text(method, parsed, extra_headers, body), wait_ms());
  std::string response;
  char piece[kReadPieceBytes];
  for (;;) {
    int left = wait_ms();
    if (left <= 0) break;
    RecvResult r = recv_some(conn.get(), piece, sizeof piece, left);
    // Reading ends on anything but data: a close, a timeout or an error.
    if (r.outcome != RecvOutcome::kData) break;
    // The size is checked before appending. A piece that arrives once the text exceeds
    // kMaxAnswerBytes is not kept, so the text never exceeds kMaxAnswerBytes plus one piece.
    if (response.size() > kMaxAnswerBytes) break;
    response.append(piece, r.bytes);
  }
  std::string answer;
  if (!ok_response_body(std::move(response), &answer)) return false;
  *out = std::move(answer);
  return true;
}

}  // namespace orvel::agent
