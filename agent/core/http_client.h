// orveld's one outgoing HTTP client, used by the peer poller, the peer proxy
// and the tester bridge. HTTP/1.0 over IPv4, one connection per request, no
// state between calls: safe to call from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::agent {

// Answers are read in pieces of this size; once the text holds more than
// kMaxAnswerBytes the piece that crossed the limit is dropped and reading
// stops.
constexpr size_t kReadPieceBytes = 16384;
constexpr size_t kMaxAnswerBytes = 8388607;

struct HttpUrl {
  std::string host_part;  // "10.0.0.7:7878", exactly as in the URL (the Host header)
  std::string host;       // "10.0.0.7"
  uint16_t port = 80;
  std::string target;  // path and query, "/" when the URL has none
};

// Only "http://" in lower case; the host part ends at the first '/', the
// port follows its first ':' (digits only). False for anything else.
bool parse_http_url(std::string_view url, HttpUrl* out);

// The request bytes: the method, the target, HTTP/1.0, Host, "X-Orvel: 1" on
// POST, the extra header lines (each beginning with "\r\n"), the form
// content type when there is a body, Content-Length (also 0), and
// Connection: close.
std::string build_request_text(std::string_view method, const HttpUrl& url,
                               std::string_view extra_headers, std::string_view body);

// True when `response` has a complete head, its status is 200 (characters
// 9 to 11) and its body arrived whole; *body then receives everything after
// the first blank line, byte for byte. A body shorter than the head's
// Content-Length, a chunked body that ends before its last (empty) chunk,
// and a Content-Length that is not a number are answers cut off on the way,
// never a success.
bool ok_response_body(std::string response, std::string* body);

// One request. On success (status 200, body complete) *out is replaced by
// the raw body; otherwise *out stays as it was. An answer cut at
// kMaxAnswerBytes succeeds only when its head names no longer length. Each of resolve, connect, send and each
// receive waits at most timeout_ms, and the whole exchange ends after
// 2 * timeout_ms whatever the server does, so a peer that drips bytes
// cannot hold the caller.
bool http_request(const std::string& method, const std::string& url, std::string* out, int timeout_ms,
                  const std::string& extra_headers = "", const std::string& body = "");

}  // namespace orvel::agent
