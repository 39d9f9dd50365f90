/*
 * Makes one HTTP/1.0 request over IPv4 and returns the raw body of a status-200 answer. The URL is
 * split and the request text built from it. The text is sent on a fresh connection, and the reply
 * is read until close, the size cap or the deadline. Only the status and the end of the head are
 * then checked.
 */
#include "agent/http_client.h"

#include <algorithm>
#include <chrono>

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
    // Five digits keep the value below 100000, so it cannot overflow before the 65535 check.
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

// Content-Length is always sent, 0 when there is no body. POST adds the X-Orvel header.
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

// Any status-200 answer with a complete head is accepted. The body is whatever followed the first
// blank line, of any length.
bool ok_response_body(const std::string& response, std::string* body) {
  size_t head_end = response.find("\r\n\r\n");
  // At least 12 bytes ensures the status digits at 9 to 11 exist.
  if (head_end == std::string::npos || response.size() < 12) return false;
  if (response.compare(9, 3, "200") != 0) return false;
  *body = response.substr(head_end + 4);
  return true;
}

bool http_request(const std::string& method, const std::string& url, std::string* out, int timeout_ms,
                  const std::string& extra_headers, const std::string& body) {
  using Clock = std::chrono::steady_clock;
  // The exchange gets twice timeout_ms in total, and each step waits at most timeout_ms of what
  // remains.
  const auto total_deadline = Clock::now() + std::chrono::milliseconds(2LL * std::max(timeout_ms, 0));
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
    if (r.outcome != RecvOutcome::kData) break;
    // The size is tested before appending, so the piece that arrives once the text is past
    // kMaxAnswerBytes is dropped.
    if (response.size() > kMaxAnswerBytes) break;
    response.append(piece, r.bytes);
  }
  std::string answer;
  // On failure *out keeps its previous contents.
  if (!ok_response_body(response, &answer)) return false;
  *out = std::move(answer);
  return true;
}

}  // namespace orvel::agent
